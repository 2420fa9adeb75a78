#include "ui/chart_view.h"

#include <QActionGroup>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPdfWriter>
#if defined(ORVANEL_HAVE_SVG)
#include <QSvgGenerator>
#endif
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/session.h"
#include "decoder/time_text.h"
#include "output/file_output.h"
#include "telemetry/channel_table.h"
#include "ui/form_layout.h"
#include "ui/path_text.h"

namespace orvanel {
namespace {

// The points for a plottable of QCustomPlot (QCPGraphData or QCPBarsData).
template <class Data>
QVector<Data> DataOf(const LinePoints& points) {
  QVector<Data> data(static_cast<qsizetype>(points.keys.size()));
  for (std::size_t k = 0; k < points.keys.size(); ++k)
    data[static_cast<qsizetype>(k)] = Data(points.keys[k], points.values[k]);
  return data;
}

// Room beside the plot: the value labels on the left, a little air on the right. Fixed, so that
// the plot does not jump sideways from channel to channel and the row spacing is known up front.
constexpr int kLeftMargin = 52;
constexpr int kRightMargin = 14;
constexpr int kTopMargin = 10;
// A value axis named by its unit needs room for the name beside its numbers.
constexpr int kNamedAxisMargin = 70;
// The "T" and "B" boxes lie over the chart's lower right corner; row labels keep out of them.
constexpr int kCornerWidth =
    (layout::kChart.rect.left + layout::kChart.rect.width - layout::kTimeCheck.rect.left) /
    layout::kTwipsPerPixel;
// Free space between two neighbouring row labels.
constexpr double kGapAcross = 8;
constexpr double kGapUpright = 3;
// The smallest stretch of rows that zooming in keeps in view.
constexpr double kFewestRowsInView = 6;
// Points get a dot of their own once rows are this far apart.
constexpr double kDotsFromPixelsPerRow = 10;
constexpr double kBarWidth = 0.72;  // of a row
constexpr double kLineWidth = 3;    // pixels: a clearly thick line
// A moment after a plot is drawn, when the pyramids of its series are made.
constexpr int kPyramidsAfterMs = 150;
// Segments of a line whose points lie at least this many pixels apart have round ends.
constexpr double kRoundEndsPixels = 4;
constexpr double kThinLineWidth =
    2;  // several series: thick enough, and the crossings stay legible
constexpr int kLargestStep = 1 << 20;
// The smallest stretch of time that zooming in keeps in view, and the air around a time view.
constexpr double kFewestSecondsInView = 60;
constexpr double kTimeAir = 30;

// One series on a light background keeps these blues.
const QColor kBarFill(140, 182, 228);
const QColor kBarOutline(50, 106, 176);
const QColor kLine(26, 92, 170);
// Axis, labels and grid lie between the palette's text and its background, this far towards the
// background (of 255); on the default white they come out as grey 110, 60, 226 and 170.
constexpr int kAxisShade = 110;
constexpr int kTextShade = 60;
constexpr int kGridShade = 226;
constexpr int kZeroLineShade = 170;
constexpr int kNoteShade = 150;

// Okabe and Ito's colours, told apart under the common colour-vision deficiencies; on a dark
// background the lighter ones come first and the dark blue is brightened.
const std::array<QColor, 6> kLightBackgroundColours = {QColor(0, 114, 178), QColor(213, 94, 0),
                                                       QColor(0, 158, 115), QColor(204, 121, 167),
                                                       QColor(230, 159, 0), QColor(86, 180, 233)};
const std::array<QColor, 6> kDarkBackgroundColours = {QColor(86, 180, 233), QColor(230, 159, 0),
                                                      QColor(0, 158, 115),  QColor(204, 121, 167),
                                                      QColor(240, 228, 66), QColor(255, 120, 60)};

QColor Between(const QColor& from, const QColor& to, int shade) {
  const auto mix = [shade](int a, int b) { return a + (b - a) * shade / 255; };
  return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                mix(from.blue(), to.blue()));
}

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The smallest step of rows at which labels `extent` pixels long stay apart.
int SmallestFittingStep(int every, double pixelsPerRow, double extent, bool zoomed) {
  if (!(pixelsPerRow > 0)) return kLargestStep;
  if (zoomed) {
    for (int d = 1; d < every; ++d) {
      if (every % d == 0 && d * pixelsPerRow >= extent) return d;
    }
  }
  const double multiple = std::ceil(extent / (every * pixelsPerRow) - 1e-9);
  if (multiple * every >= kLargestStep) return kLargestStep;
  return std::max(1, static_cast<int>(multiple)) * every;
}

// Value-axis numbers with the program's decimal mark, the one the grid, the hover text and the
// files use, rather than whatever mark Qt's locale has.
class MarkedTicker final : public QCPAxisTicker {
 public:
  explicit MarkedTicker(int tickCount) : preferred_(tickCount) { setTickCount(tickCount); }
  void SetDecimalMark(char mark) { mark_ = mark; }
  // Fewer ticks than preferred where the axis is too short for their labels; true on a change.
  bool FitLength(double pixels, double labelHeight) {
    const int fitting = std::clamp(static_cast<int>(pixels / (1.3 * labelHeight)), 1, preferred_);
    if (fitting == tickCount()) return false;
    setTickCount(fitting);
    // Room for one label only: readable steps might give a tick more.
    setTickStepStrategy(fitting == 1 ? tssMeetTickCount : tssReadability);
    return true;
  }

 protected:
  QString getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                       int precision) override {
    QString label = QCPAxisTicker::getTickLabel(tick, locale, formatChar, precision);
    label.replace(QLatin1Char('.'), QLatin1Char(mark_));
    return label;
  }

 private:
  int preferred_;
  char mark_ = '.';
};

// The first and last key of any point of `series`; nullopt when none has a point.
std::optional<std::pair<double, double>> KeySpan(const std::vector<ChartSeries>& series) {
  double first = std::numeric_limits<double>::infinity();
  double last = -first;
  for (const ChartSeries& s : series) {
    if (s.keys().empty()) continue;
    first = std::min(first, s.keys().front());
    last = std::max(last, s.keys().back());
  }
  if (first > last) return std::nullopt;
  return std::pair(first, last);
}

}  // namespace

CategoryTicks PlanCategoryTicks(int every, double pixelsPerRow, double labelWidth,
                                double labelHeight, bool zoomed) {
  every = std::max(1, every);
  const int across = SmallestFittingStep(every, pixelsPerRow, labelWidth, zoomed);
  const int upright = SmallestFittingStep(every, pixelsPerRow, labelHeight, zoomed);
  CategoryTicks ticks;
  // Upright labels cost height, so they are used only when they keep more labels.
  ticks.turned = upright < across;
  ticks.labelEvery = ticks.turned ? upright : across;
  ticks.tickEvery = std::min(ticks.labelEvery, every);
  return ticks;
}

QColor SeriesColour(int index, bool darkBackground) {
  const auto& colours = darkBackground ? kDarkBackgroundColours : kLightBackgroundColours;
  return colours[static_cast<std::size_t>(index) % colours.size()];
}

ChartView::ChartView(QWidget* parent) : QCustomPlot(parent) {
  // Numbers and times in Latin digits without grouping (1318, not 1.318), as in the grid; the
  // value axes put in the program's decimal mark themselves.
  QLocale numbers = QLocale::c();
  numbers.setNumberOptions(QLocale::OmitGroupSeparator);
  setLocale(numbers);
  setAutoAddPlottableToLegend(false);
  SetUpLook();
  setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  axisRect()->setRangeDrag(Qt::Horizontal);
  axisRect()->setRangeZoom(Qt::Horizontal);
  axisRect()->setRangeZoomFactor(0.85);
  setNoAntialiasingOnDrag(true);
  // The line is solid, so it can go to the painter segment by segment rather than as one path:
  // the thick line of 2000 records then draws in a fraction of the time.
  setPlottingHint(QCP::phFastPolylines, true);
  setMouseTracking(true);
  setContextMenuPolicy(Qt::CustomContextMenu);

  connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
          &ChartView::KeepRangeInRun);
  connect(this, &QCustomPlot::mouseDoubleClick, this, [this] {
    ResetView();
    replot();
  });
  connect(this, &QWidget::customContextMenuRequested, this, &ChartView::OpenContextMenu);
  // Stacked plots are short: their value axes take as many ticks as their height has room for.
  connect(this, &QCustomPlot::afterLayout, this, [this] {
    const double labelHeight = QFontMetricsF(yAxis->tickLabelFont()).height();
    bool changed = false;
    for (QCPAxis* axis : valueAxes_) {
      if (auto ticker = axis->ticker().dynamicCast<MarkedTicker>())
        changed = ticker->FitLength(axis->axisRect()->height(), labelHeight) || changed;
    }
    if (changed) replot(rpQueuedReplot);  // the ticks were laid out already
  });
  series_ = {barSeries_};
  valueAxes_ = {yAxis};
  MeasureLabels();
  ResetView();
}

void ChartView::SetUpLook() {
  axisRect()->setAutoMargins(QCP::msBottom);
  axisRect()->setMargins(QMargins(kLeftMargin, kTopMargin, kRightMargin, 0));
  marginGroup_ = new QCPMarginGroup(this);

  rowTicker_ = QSharedPointer<QCPAxisTickerText>::create();
  timeTicker_ = QSharedPointer<QCPAxisTickerDateTime>::create();
  timeTicker_->setDateTimeSpec(Qt::UTC);
  xAxis->setTicker(rowTicker_);
  for (QCPAxis* axis : {xAxis, yAxis, yAxis2}) {
    axis->setTickLengthIn(0);
    axis->setTickLengthOut(4);
    axis->setSubTicks(false);
    axis->setTickLabelPadding(3);
  }
  xAxis->grid()->setVisible(false);
  yAxis->setTicker(QSharedPointer<MarkedTicker>::create(5));
  yAxis2->setTicker(QSharedPointer<MarkedTicker>::create(5));

  barSeries_ = new QCPBars(xAxis, yAxis);
  barSeries_->setWidth(kBarWidth);
  barSeries_->setAntialiased(false);
  barSeries_->setSelectable(QCP::stNone);

  lineSeries_ = addGraph();
  lineSeries_->setSelectable(QCP::stNone);
  lineSeries_->setVisible(false);

  emptyNote_ = new QCPItemText(this);
  emptyNote_->position->setType(QCPItemPosition::ptAxisRectRatio);
  emptyNote_->position->setCoords(0.5, 0.5);
  emptyNote_->setText(QStringLiteral("No records"));

  timeNote_ = new QCPItemText(this);
  timeNote_->position->setType(QCPItemPosition::ptAxisRectRatio);
  timeNote_->position->setCoords(0.01, 0.02);
  timeNote_->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
  timeNote_->setVisible(false);

  legend->setVisible(false);
  legend->setRowSpacing(0);
  // Two entries a row: the legend takes half the height it would as a column.
  legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
  legend->setWrap(2);
  axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);

  // The hover marker lives on the buffered overlay, so moving it redraws nothing else.
  marker_ = new QCPItemTracer(this);
  marker_->setLayer(QStringLiteral("overlay"));
  marker_->setStyle(QCPItemTracer::tsCircle);
  marker_->setSize(9);
  marker_->setPen(QPen(QColor(200, 70, 30), 2));
  marker_->setBrush(QColor(255, 255, 255, 160));
  marker_->position->setType(QCPItemPosition::ptPlotCoords);
  marker_->setVisible(false);
  ApplyPalette();
}

void ChartView::ApplyPalette() {
  // The chart follows the application's palette, light or dark.
  background_ = palette().color(QPalette::Base);
  const QColor text = palette().color(QPalette::Text);
  dark_ = background_.lightness() < 128;
  text_ = Between(text, background_, kTextShade);
  axis_ = Between(text, background_, kAxisShade);
  grid_ = Between(text, background_, kGridShade);
  zeroLine_ = Between(text, background_, kZeroLineShade);
  setBackground(background_);
  QList<QCPAxis*> axes = axisRect()->axes();
  for (QCPAxisRect* rect : extraRects_)
    axes += rect->axes();
  for (QCPAxis* axis : axes) {
    axis->setBasePen(QPen(axis_, 1));
    axis->setTickPen(QPen(axis_, 1));
    axis->setTickLabelColor(text_);
    axis->setLabelColor(text_);
    axis->grid()->setPen(QPen(grid_, 1));
    axis->grid()->setZeroLinePen(QPen(zeroLine_, 1));
  }
  const QColor note = Between(text, background_, kNoteShade);
  emptyNote_->setColor(note);
  timeNote_->setColor(note);
  QColor legendBackground = background_;
  legendBackground.setAlpha(220);
  legend->setBrush(legendBackground);
  legend->setBorderPen(QPen(grid_, 1));
  legend->setTextColor(text_);

  // One series keeps its blues on a light background; several take the palette's colours. A
  // satellite keeps its colour when the other is not shown.
  const bool ownBlues = series_.size() == 1 && !dark_ && !plan_->bothSatellites;
  for (std::size_t i = 0; i < series_.size(); ++i) {
    const QColor colour = SeriesColour(SeriesColourIndex(*plan_, i), dark_);
    if (auto* bars = qobject_cast<QCPBars*>(series_[i])) {
      const QColor outline = ownBlues ? kBarOutline : colour;
      QColor fill = ownBlues ? kBarFill : colour;
      if (!ownBlues) fill.setAlpha(150);
      bars->setPen(QPen(outline, 1));  // a thin outline around each bar
      bars->setBrush(fill);
      if (i < envelopes_.size()) {
        envelopes_[i].first->setPen(QPen(outline, 1));
        envelopes_[i].first->setBrush(fill);
        envelopes_[i].second->setPen(QPen(outline, 1));
      }
    } else if (auto* graph = qobject_cast<QCPGraph*>(series_[i])) {
      const double width = series_.size() == 1 ? kLineWidth : kThinLineWidth;
      // The ends of the segments follow the density of the line in view (UpdateEnvelope).
      graph->setPen(QPen(ownBlues ? kLine : colour, width, Qt::SolidLine, graph->pen().capStyle(),
                         Qt::RoundJoin));
    }
  }
}

QCPAbstractPlottable* ChartView::SeriesPlottable(int i) const {
  return i >= 0 && static_cast<std::size_t>(i) < series_.size()
             ? series_[static_cast<std::size_t>(i)]
             : nullptr;
}

QCPAxis* ChartView::ValueAxis(int unit) const {
  return unit >= 0 && static_cast<std::size_t>(unit) < valueAxes_.size()
             ? valueAxes_[static_cast<std::size_t>(unit)]
             : nullptr;
}

QCPAxis* ChartView::KeyAxisOf(int series) const {
  const QCPAbstractPlottable* plottable = SeriesPlottable(series);
  return plottable ? plottable->keyAxis() : xAxis;
}

void ChartView::Show(const ChartData& plot) {
  showing_ = true;
  plan_ = plot.plan ? plot.plan : std::make_shared<ChartPlan>();
  // The labels of a run stay while its channels change; their width is measured once (and again
  // when the font changes).
  const bool newLabels = !plot.labels || plot.labels != labels_;
  labels_ = plot.labels ? plot.labels : std::make_shared<orvanel::ChartRowLabels>();
  decimalMark_ = plot.decimalMark;
  // The style first, then the axes, then the series with their labels.
  bars_ = plot.bars;
  every_ = std::max(1, plot.labelEvery);
  hovered_.reset();
  marker_->setVisible(false);

  limitItems_.Remove(*this);  // before their axes go
  BuildAxes();
  BuildSeries();
  ApplyPalette();
  if (limits_) {
    for (const ChartSeries& s : plan_->series) {
      if (const ChannelLimit* limit = limits_->For(s.channel))
        DrawSeriesLimits(*this, s, ValueAxis(s.axis), *limit, dark_, limitItems_);
    }
  }

  fullLower_ = 0.5;
  fullUpper_ = std::max(RowCount(), 1) + 0.5;
  bool anyPoint = false;
  if (plan_->timeAxis) {
    const auto span = KeySpan(plan_->series);
    anyPoint = span.has_value();
    if (span) {
      const auto [first, last] = *span;
      const double air = std::max(kTimeAir, (last - first) * 0.02);
      fullLower_ = first - air;
      fullUpper_ = last + air;
    } else {
      fullLower_ = 0;
      fullUpper_ = kFewestSecondsInView;
    }
    xAxis->setTicker(timeTicker_);
    xAxis->setTickLabelRotation(0);
    xAxis->setLabel(QStringLiteral("UTC"));
  } else {
    anyPoint = RowCount() > 0;
    xAxis->setTicker(rowTicker_);
    xAxis->setLabel(QString());
    // One satellite of two: the axis spans its records, not the run's.
    if (plan_->bothSatellites && plan_->satellites != SatelliteFilter::Both) {
      const auto span = KeySpan(plan_->series);
      anyPoint = span.has_value();
      if (span) {
        fullLower_ = span->first - 0.5;
        fullUpper_ = span->second + 0.5;
      }
    }
  }
  for (QCPAxisRect* rect : extraRects_)
    rect->axis(QCPAxis::atBottom)->setTicker(xAxis->ticker());

  if (newLabels) MeasureLabels();
  SetValueRanges();
  // An empty chart shows its frame and grid but no numbers of a run that is not there.
  anyPoint_ = anyPoint;
  emptyNote_->setText(EmptyNote());
  emptyNote_->setVisible(!anyPoint);
  const std::string note = TimeViewNote(*plan_);
  timeNote_->setText(Latin1(note));
  timeNote_->setVisible(!note.empty());
  for (QCPAxis* axis : valueAxes_)
    axis->setTickLabels(anyPoint);
  ResetView();
  showing_ = false;
  // Drawn on the next turn of the event loop: the grid shows a new record first, and a burst of
  // plots (a run's end steps, quick clicks) is drawn once.
  replot(rpQueuedReplot);
  // The pyramids that pans and zooms draw from, made out of the way of the plot.
  QTimer::singleShot(kPyramidsAfterMs, this, [this, plan = std::weak_ptr<const ChartPlan>(plan_)] {
    if (plan.lock() != plan_) return;
    for (const ChartSeries& s : plan_->series)
      s.Extremes();
  });
}

void ChartView::SetLimits(const LimitSet* limits) {
  if (limits != nullptr) {
    limits_ = *limits;
  } else {
    limits_.reset();
  }
}

void ChartView::BuildAxes() {
  for (QCPAbstractPlottable* plottable : extraPlottables_)
    removePlottable(plottable);
  extraPlottables_.clear();
  envelopes_.clear();
  for (QCPAxisRect* rect : extraRects_)
    plotLayout()->remove(rect);
  extraRects_.clear();
  plotLayout()->simplify();

  const std::size_t units = std::max<std::size_t>(plan_->units.size(), 1);
  const std::vector<AxisPlace> places = PlaceValueAxes(units);
  const bool named = plan_->units.size() > 1 || plan_->series.size() > 1;
  const bool right = units == 2;
  const QMargins margins(named ? kNamedAxisMargin : kLeftMargin, kTopMargin,
                         right ? kNamedAxisMargin : kRightMargin, 0);
  axisRect()->setMargins(margins);
  axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, units > 2 ? marginGroup_ : nullptr);
  yAxis2->setVisible(right);
  yAxis2->grid()->setVisible(false);

  // Three units or more: one plot per unit, stacked above the main one, which keeps the key axis
  // with its labels; all follow its range.
  const int stacked = units > 2 ? static_cast<int>(units) - 1 : 0;
  for (int p = 0; p < stacked; ++p) {
    auto* rect = new QCPAxisRect(this);
    plotLayout()->insertRow(p);
    plotLayout()->addElement(p, 0, rect);
    rect->setAutoMargins(QCP::msNone);
    rect->setMargins(QMargins(margins.left(), kTopMargin, margins.right(), 2));
    rect->setMarginGroup(QCP::msLeft | QCP::msRight, marginGroup_);
    rect->setRangeDrag(Qt::Horizontal);
    rect->setRangeZoom(Qt::Horizontal);
    rect->setRangeZoomFactor(0.85);
    rect->setRangeDragAxes(QList<QCPAxis*>{xAxis}, QList<QCPAxis*>{});
    rect->setRangeZoomAxes(QList<QCPAxis*>{xAxis}, QList<QCPAxis*>{});
    for (QCPAxis* axis : rect->axes()) {
      axis->setTickLengthIn(0);
      axis->setTickLengthOut(4);
      axis->setSubTicks(false);
      axis->setTickLabelPadding(3);
    }
    QCPAxis* keys = rect->axis(QCPAxis::atBottom);
    keys->setTickLabels(false);
    keys->grid()->setVisible(false);
    keys->setRange(xAxis->range());
    rect->axis(QCPAxis::atLeft)->setTicker(QSharedPointer<MarkedTicker>::create(4));
    extraRects_.push_back(rect);
  }
  valueAxes_.assign(units, yAxis);
  for (std::size_t u = 0; u < units; ++u) {
    const AxisPlace& place = places[u];
    QCPAxis* axis = nullptr;
    if (stacked == 0) {
      axis = place.right ? yAxis2 : yAxis;
    } else {
      axis = place.plot < stacked
                 ? extraRects_[static_cast<std::size_t>(place.plot)]->axis(QCPAxis::atLeft)
                 : yAxis;
    }
    axis->setLabel(named && u < plan_->units.size() ? Latin1(plan_->units[u]) : QString());
    if (auto ticker = axis->ticker().dynamicCast<MarkedTicker>())
      ticker->SetDecimalMark(decimalMark_);
    valueAxes_[u] = axis;
  }
  if (!named) yAxis->setLabel(QString());
}

void ChartView::BuildSeries() {
  series_.clear();
  legend->clearItems();
  barSeries_->data()->clear();
  lineSeries_->data()->clear();
  barSeries_->setVisible(false);
  lineSeries_->setVisible(false);
  for (std::size_t i = 0; i < plan_->series.size(); ++i) {
    const ChartSeries& s = plan_->series[i];
    QCPAxis* valueAxis = ValueAxis(s.axis);
    QCPAxis* keyAxis = valueAxis->axisRect()->axis(QCPAxis::atBottom);
    QCPAbstractPlottable* plottable = nullptr;
    if (bars_) {
      QCPBars* bars = i == 0 ? barSeries_ : new QCPBars(keyAxis, valueAxis);
      bars->setKeyAxis(keyAxis);
      bars->setValueAxis(valueAxis);
      bars->setAntialiased(false);
      bars->setSelectable(QCP::stNone);
      double width = kBarWidth;
      if (plan_->timeAxis) {
        // Bars over time are as wide as most of the closest spacing of their records.
        double closest = std::numeric_limits<double>::infinity();
        const std::vector<double>& keys = s.keys();
        for (std::size_t k = 1; k < keys.size(); ++k) {
          const double step = keys[k] - keys[k - 1];
          if (step > 0) closest = std::min(closest, step);
        }
        width = std::isfinite(closest) ? closest * kBarWidth : kBarWidth;
      }
      bars->setWidth(width);
      plottable = bars;  // its bars come with the view's range (UpdateEnvelope)
      auto* high = new QCPGraph(keyAxis, valueAxis);
      auto* low = new QCPGraph(keyAxis, valueAxis);
      for (QCPGraph* edge : {high, low}) {
        edge->setLineStyle(QCPGraph::lsStepCenter);
        edge->setAdaptiveSampling(false);
        edge->setSelectable(QCP::stNone);
        edge->setVisible(false);
        extraPlottables_.push_back(edge);
      }
      high->setChannelFillGraph(low);
      envelopes_.emplace_back(high, low);
    } else {
      QCPGraph* graph = i == 0 ? lineSeries_ : new QCPGraph(keyAxis, valueAxis);
      graph->setKeyAxis(keyAxis);
      graph->setValueAxis(valueAxis);
      graph->setSelectable(QCP::stNone);
      graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
      // Breaks (NaN) end the line. Its points come with the view's range (UpdateEnvelope).
      graph->setAdaptiveSampling(true);
      plottable = graph;
    }
    if (i > 0) extraPlottables_.push_back(plottable);
    plottable->setName(Latin1(SeriesName(s)));
    plottable->setVisible(true);
    series_.push_back(plottable);
  }
  if (series_.empty()) {
    series_.push_back(bars_ ? static_cast<QCPAbstractPlottable*>(barSeries_) : lineSeries_);
    series_.front()->setVisible(true);
  }
  // A run of both satellites keeps its legend when one is filtered out: it names the one shown.
  const bool shown = series_.size() > 1 || (plan_->bothSatellites && !plan_->series.empty());
  for (QCPAbstractPlottable* plottable : series_)
    if (shown) plottable->addToLegend();
  // The legend has a row of its own below the plots, so it never covers a point, however many
  // plots are stacked; without it the plots take the whole height again.
  legend->setVisible(shown);
  if (shown && legend->layout() != plotLayout()) {
    plotLayout()->addElement(plotLayout()->rowCount(), 0, legend);
    plotLayout()->setRowStretchFactor(plotLayout()->rowCount() - 1, 0.001);
  } else if (!shown && legend->layout() == plotLayout()) {
    axisRect()->insetLayout()->addElement(legend, Qt::AlignTop | Qt::AlignRight);
    plotLayout()->simplify();
  }
}

QStringList ChartView::RowLabels() const {
  QStringList labels;
  labels.reserve(RowCount());
  for (std::size_t row = 0; row < labels_->size(); ++row)
    labels.append(Latin1((*labels_)[row]));
  return labels;
}

void ChartView::MeasureLabels() {
  // Labels are Latin-1 text of up to eight characters. Adding up the advances of their characters
  // measures 2000 of them in microseconds, where the font would take milliseconds; the gap kept
  // between labels covers any kerning.
  const QFontMetricsF metrics(xAxis->tickLabelFont());
  std::array<double, 256> advance{};
  for (int c = 0; c < 256; ++c)
    advance[static_cast<std::size_t>(c)] = metrics.horizontalAdvance(QChar(c));
  const double widest = labels_->Widest(advance);
  labelWidth_ = widest;
  labelHeight_ = metrics.height();
}

void ChartView::SetValueRanges() {
  for (std::size_t u = 0; u < valueAxes_.size(); ++u) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const ChartSeries& s : plan_->series) {
      if (static_cast<std::size_t>(s.axis) != u) continue;
      // The top of the series' pyramid where it is made; a new plan is read once.
      if (s.HasExtremes()) {
        if (const auto found = s.Extremes().Find(s.values, 0, s.values.size())) {
          low = std::min(low, s.values[found->low]);
          high = std::max(high, s.values[found->high]);
        }
        continue;
      }
      for (double v : s.values) {
        if (!std::isfinite(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
      }
    }
    QCPAxis* axis = valueAxes_[u];
    if (low > high) {
      axis->setRange(0, 1);
      continue;
    }
    // Bars stand on zero, so zero is always in view for them.
    if (bars_) {
      low = std::min(low, 0.0);
      high = std::max(high, 0.0);
    }
    const double span = high - low;
    if (span == 0) {
      const double pad = high == 0 ? 1 : std::abs(high) * 0.1;
      axis->setRange(bars_ && low == 0 ? 0 : low - pad, high + pad);
      continue;
    }
    const double pad = span * 0.08;
    axis->setRange(bars_ && low == 0 ? 0 : low - pad, high == 0 && bars_ ? 0 : high + pad);
  }
}

void ChartView::ResetView() {
  clamping_ = true;
  xAxis->setRange(fullLower_, fullUpper_);
  clamping_ = false;
  UpdateKeyAxis();
}

void ChartView::KeepRangeInRun(const QCPRange& range) {
  if (clamping_) return;
  const double full = fullUpper_ - fullLower_;
  const double fewest = plan_->timeAxis ? kFewestSecondsInView : kFewestRowsInView;
  const double size = std::clamp(range.size(), std::min(fewest, full), full);
  double lower = range.center() - size / 2;
  lower = std::clamp(lower, fullLower_, fullUpper_ - size);
  const QCPRange kept(lower, lower + size);
  if (kept != range) {
    clamping_ = true;
    xAxis->setRange(kept);
    clamping_ = false;
  }
  UpdateKeyAxis();
}

double ChartView::AxisLength() const {
  const QMargins margins = axisRect()->margins();
  return viewport().width() - margins.left() - margins.right();
}

void ChartView::UpdateKeyAxis() {
  for (QCPAxisRect* rect : extraRects_)
    rect->axis(QCPAxis::atBottom)->setRange(xAxis->range());
  if (plan_->timeAxis) {
    UpdateTimeAxis();
  } else {
    UpdateCategoryAxis();
  }
  UpdateEnvelope();
}

void ChartView::UpdateTimeAxis() {
  // Readable times at every zoom: seconds for a pass, the day with the hour over a few days,
  // dates beyond.
  const double span = xAxis->range().size();
  QString format = QStringLiteral("yyyy-MM-dd");
  if (span <= 2 * 3600) {
    format = QStringLiteral("hh:mm:ss");
  } else if (span <= 3 * 86400) {
    format = QStringLiteral("MM-dd hh:mm");
  }
  timeTicker_->setDateTimeFormat(format);
  const QFontMetricsF metrics(xAxis->tickLabelFont());
  const double labelWidth =
      metrics.horizontalAdvance(QStringLiteral("00-00 00:00")) + 3 * kGapAcross;
  timeTicker_->setTickCount(std::max(2, static_cast<int>(AxisLength() / labelWidth)));
}

void ChartView::UpdateCategoryAxis() {
  rowTicker_->clear();
  const int rows = RowCount();
  if (rows == 0) return;
  const QCPRange view = xAxis->range();
  const double pixelsPerRow = AxisLength() / view.size();
  const bool zoomed = view.size() < rows - 1e-9;
  ticks_ = PlanCategoryTicks(every_, pixelsPerRow, labelWidth_ + kGapAcross,
                             labelHeight_ + kGapUpright, zoomed);
  xAxis->setTickLabelRotation(ticks_.turned ? -90 : 0);
  const QCPScatterStyle dots = pixelsPerRow >= kDotsFromPixelsPerRow
                                   ? QCPScatterStyle(QCPScatterStyle::ssDisc, 6)
                                   : QCPScatterStyle(QCPScatterStyle::ssNone);
  for (QCPAbstractPlottable* plottable : series_) {
    if (auto* graph = qobject_cast<QCPGraph*>(plottable)) graph->setScatterStyle(dots);
  }

  const double halfExtent = (ticks_.turned ? labelHeight_ : labelWidth_) / 2;
  const double cornerLeft = viewport().width() - kCornerWidth;
  const int left = axisRect()->margins().left();
  const int step = ticks_.tickEvery;
  const int first = std::max(1, static_cast<int>(std::ceil(view.lower)));
  const int last = std::min(rows, static_cast<int>(std::floor(view.upper)));
  for (int r = 1 + (first - 1 + step - 1) / step * step; r <= last; r += step) {
    QString label;
    if ((r - 1) % ticks_.labelEvery == 0) {
      const double centre = left + (r - view.lower) * pixelsPerRow;
      if (centre + halfExtent < cornerLeft) {
        label = Latin1((*labels_)[static_cast<std::size_t>(r - 1)]);
      }
    }
    rowTicker_->addTick(r, label);
  }
}

const ValuePyramid& ChartView::ExtremesOf(const ChartSeries& series) const {
  // A new plan is drawn without the pyramids (reading every point once costs less than making
  // them); they are made a moment later, or at once when the view moves before that.
  static const ValuePyramid kNone;
  return series.HasExtremes() || !showing_ ? series.Extremes() : kNone;
}

void ChartView::UpdateEnvelope() {
  // More bars than pixel columns: each column shows the span its bars cover, which draws in the
  // same time at a thousand records or a million.
  const QCPRange view = xAxis->range();
  const double columns = std::max(1.0, std::floor(AxisLength()));
  std::size_t inView = 0;
  if (bars_) {
    for (const ChartSeries& s : plan_->series) {
      const std::vector<double>& keys = s.keys();
      const auto from = std::lower_bound(keys.begin(), keys.end(), view.lower);
      const auto to = std::upper_bound(keys.begin(), keys.end(), view.upper);
      inView += static_cast<std::size_t>(to - from);
    }
  }
  envelopeShown_ = bars_ && static_cast<double>(inView) > columns;
  // The widget holds only the points of the range in view, at most a few for each pixel column,
  // so that a run of a million records costs it no copy. A line with more points than pixel
  // columns is a dense scribble that looks the same without antialiasing, which costs most of the
  // drawing time of a thick line.
  for (std::size_t i = 0; i < series_.size() && i < plan_->series.size(); ++i) {
    const ChartSeries& s = plan_->series[i];
    if (auto* graph = qobject_cast<QCPGraph*>(series_[i])) {
      const std::vector<double>& keys = s.keys();
      const auto from = std::lower_bound(keys.begin(), keys.end(), view.lower);
      const auto to = std::upper_bound(keys.begin(), keys.end(), view.upper);
      const double points = static_cast<double>(to - from);
      const bool dense = points > columns;
      graph->setAntialiased(!dense);
      // Nor do the ends of its segments need to be round, which costs the rest of it: each segment
      // is drawn on its own, and its round ends show only where points lie some pixels apart.
      QPen pen = graph->pen();
      pen.setCapStyle(points * kRoundEndsPixels > columns ? Qt::SquareCap : Qt::RoundCap);
      graph->setPen(pen);
      // A column per pixel of the screen: QCustomPlot samples a dense line per pixel column of
      // the chart anyway, whatever the pixels of the picture.
      graph->data()->set(DataOf<QCPGraphData>(PointsToDraw(
                             keys, s.values, ExtremesOf(s), view.lower, view.upper,
                             static_cast<int>(columns * std::max(1.0, devicePixelRatioF())))),
                         true);
    } else if (auto* bars = qobject_cast<QCPBars*>(series_[i])) {
      // The bars in view and one on either side, which may reach into it.
      bars->data()->set(envelopeShown_ ? QVector<QCPBarsData>()
                                       : DataOf<QCPBarsData>(PointsToDraw(
                                             s.keys(), s.values, view.lower, view.upper, 0)),
                        true);
    }
  }
  for (std::size_t i = 0; i < envelopes_.size() && i < plan_->series.size(); ++i) {
    auto [high, low] = envelopes_[i];
    high->setVisible(envelopeShown_);
    low->setVisible(envelopeShown_);
    series_[i]->setVisible(!envelopeShown_);
    if (!envelopeShown_) continue;
    const ChartSeries& s = plan_->series[i];
    const Envelope envelope = ColumnEnvelope(s.keys(), s.values, ExtremesOf(s), view.lower,
                                             view.upper, static_cast<int>(columns), true);
    const QVector<double> keys(envelope.keys.begin(), envelope.keys.end());
    high->setData(keys, QVector<double>(envelope.high.begin(), envelope.high.end()), true);
    low->setData(keys, QVector<double>(envelope.low.begin(), envelope.low.end()), true);
  }
}

std::optional<ChartView::PointRef> ChartView::PointAt(const QPointF& pos) const {
  std::optional<PointRef> best;
  const double reach = bars_ ? 3 : 7;  // pixels of slack around a bar or a point
  double bestDistance = reach;
  for (std::size_t i = 0; i < plan_->series.size() && i < series_.size(); ++i) {
    const ChartSeries& s = plan_->series[i];
    QCPAxis* keyAxis = series_[i]->keyAxis();
    QCPAxis* valueAxis = series_[i]->valueAxis();
    const std::vector<double>& keys = s.keys();
    if (keys.empty() || !valueAxis->axisRect()->rect().contains(pos.toPoint())) continue;
    double halfBar = 0;
    if (auto* bars = qobject_cast<QCPBars*>(series_[i])) {
      halfBar = std::max(
          std::abs(keyAxis->coordToPixel(bars->width()) - keyAxis->coordToPixel(0)) / 2, 1.0);
    }
    const double from = keyAxis->pixelToCoord(pos.x() - reach - halfBar - 1);
    const double to = keyAxis->pixelToCoord(pos.x() + reach + halfBar + 1);
    auto k = static_cast<std::size_t>(
        std::lower_bound(keys.begin(), keys.end(), std::min(from, to)) - keys.begin());
    for (; k < keys.size() && keys[k] <= std::max(from, to); ++k) {
      const double value = s.values[k];
      if (!std::isfinite(value) || s.records()[k] == 0) continue;
      double dx = std::abs(keyAxis->coordToPixel(keys[k]) - pos.x());
      double dy = 0;
      const double top = valueAxis->coordToPixel(value);
      if (halfBar > 0) {
        dx = std::max(0.0, dx - halfBar);
        const double base = valueAxis->coordToPixel(0);
        const double y0 = std::min(base, top);
        const double y1 = std::max(base, top);
        dy = pos.y() < y0 ? y0 - pos.y() : pos.y() > y1 ? pos.y() - y1 : 0;
      } else {
        dy = std::abs(top - pos.y());
      }
      const double distance = std::hypot(dx, dy);
      if (distance <= bestDistance) {
        bestDistance = distance;
        best = PointRef(static_cast<int>(i), k);
      }
    }
  }
  return best;
}

std::optional<int> ChartView::RowAt(const QPointF& pos) const {
  const std::optional<PointRef> point = PointAt(pos);
  if (!point) return std::nullopt;
  return plan_->series[static_cast<std::size_t>(point->first)].records()[point->second];
}

QString ChartView::PointText(const PointRef& point) const {
  const ChartSeries& s = plan_->series[static_cast<std::size_t>(point.first)];
  const int record = s.records()[point.second];
  std::string time;
  if (plan_->timeAxis) {
    time = UtcTimeText(static_cast<std::int64_t>(s.keys()[point.second])) + " UTC";
  } else if (record >= 1 && record <= RowCount()) {
    time = std::string((*labels_)[static_cast<std::size_t>(record - 1)]);
  }
  return Latin1(orvanel::HoverText(*plan_, point.first, point.second, time, decimalMark_));
}

QString ChartView::HoverText(int row) const {
  for (std::size_t i = 0; i < plan_->series.size(); ++i) {
    const std::vector<int>& records = plan_->series[i].records();
    const auto it = std::find(records.begin(), records.end(), row);
    if (row >= 1 && it != records.end()) {
      return PointText(
          PointRef(static_cast<int>(i), static_cast<std::size_t>(it - records.begin())));
    }
  }
  return {};
}

void ChartView::ShowHover(std::optional<PointRef> point, const QPoint& globalPos) {
  if (point) QToolTip::showText(globalPos, PointText(*point), this);
  if (point == hovered_) return;
  if (!point) QToolTip::hideText();
  hovered_ = point;
  marker_->setVisible(point.has_value());
  if (point) {
    const ChartSeries& s = plan_->series[static_cast<std::size_t>(point->first)];
    QCPAbstractPlottable* plottable = series_[static_cast<std::size_t>(point->first)];
    marker_->position->setAxes(plottable->keyAxis(), plottable->valueAxis());
    marker_->setClipAxisRect(plottable->valueAxis()->axisRect());
    marker_->position->setCoords(s.keys()[point->second], s.values[point->second]);
  }
  layer(QStringLiteral("overlay"))->replot();
}

bool ChartView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // Over a bar or a point the tip tells its value; elsewhere the chart's own tip shows.
    auto* help = static_cast<QHelpEvent*>(event);
    if (const std::optional<PointRef> point = PointAt(help->pos())) {
      ShowHover(point, help->globalPos());
      return true;
    }
  }
  if (event->type() == QEvent::FontChange) {
    for (QCPAxis* axis : {xAxis, yAxis, yAxis2}) {
      axis->setTickLabelFont(font());
      axis->setLabelFont(font());
    }
    emptyNote_->setFont(font());
    timeNote_->setFont(font());
    legend->setFont(font());
    MeasureLabels();
    UpdateKeyAxis();
    replot(rpQueuedReplot);
  }
  if (event->type() == QEvent::PaletteChange) {
    ApplyPalette();
    replot(rpQueuedReplot);
  }
  return QCustomPlot::event(event);
}

void ChartView::SetIdleHint(const QString& hint) {
  if (hint == idleHint_) return;
  idleHint_ = hint;
  emptyNote_->setText(EmptyNote());
  replot(rpQueuedReplot);
}

QString ChartView::EmptyNote() const {
  if (plan_->timeAxis && RowCount() > 0) return QStringLiteral("No records with a date and time");
  if (!idleHint_.isEmpty() && RowCount() == 0) return idleHint_;
  return plan_->timeAxis ? QStringLiteral("No records with a date and time")
                         : QStringLiteral("No records");
}

bool ChartView::BarsApply() const {
  for (const ChartSeries& s : plan_->series)
    if (s.channel != plan_->series.front().channel) return false;
  return true;
}

void ChartView::mousePressEvent(QMouseEvent* event) {
  pressedAt_ = event->position();
  QCustomPlot::mousePressEvent(event);
}

void ChartView::mouseReleaseEvent(QMouseEvent* event) {
  QCustomPlot::mouseReleaseEvent(event);
  // A click, not the end of a drag: the record of the point clicked is shown in the grid.
  const QPointF moved = event->position() - pressedAt_;
  if (event->button() == Qt::LeftButton && std::abs(moved.x()) + std::abs(moved.y()) <= 3) {
    if (const std::optional<int> record = RowAt(event->position()); record && *record >= 1) {
      emit recordClicked(*record);
    }
  }
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
  QCustomPlot::mouseMoveEvent(event);
  if (event->buttons() == Qt::NoButton) {
    ShowHover(PointAt(event->position()), event->globalPosition().toPoint());
  } else if (hovered_) {
    ShowHover(std::nullopt, {});
  }
}

void ChartView::leaveEvent(QEvent* event) {
  QCustomPlot::leaveEvent(event);
  if (hovered_) ShowHover(std::nullopt, {});
}

void ChartView::resizeEvent(QResizeEvent* event) {
  QCustomPlot::resizeEvent(event);
  UpdateKeyAxis();
  replot(rpQueuedReplot);
}

QString ChartView::ValuesInView() const {
  const QCPRange view = xAxis->range();
  return Latin1(ValuesText(*plan_, view.lower, view.upper, decimalMark_));
}

void ChartView::OpenContextMenu(const QPoint& pos) {
  if (hovered_) ShowHover(std::nullopt, {});
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(QStringLiteral("Save Chart As..."), this, &ChartView::AskAndSave);
  menu->addAction(QStringLiteral("Copy Values"), this,
                  [this] { QGuiApplication::clipboard()->setText(ValuesInView()); });
  QAction* reset = menu->addAction(QStringLiteral("Show All Records"), this, [this] {
    ResetView();
    replot();
  });
  reset->setEnabled(xAxis->range().size() < fullUpper_ - fullLower_ - 1e-9);
  menu->addSeparator();
  // T and B are the window's keys for these; the menu shows them.
  QAction* time = menu->addAction(QStringLiteral("Time Axis (UTC)"));
  time->setCheckable(true);
  time->setChecked(plan_->timeAxis);
  time->setShortcut(QKeySequence(Qt::Key_T));
  connect(time, &QAction::toggled, this, &ChartView::timeAxisRequested);
  QAction* bars = menu->addAction(QStringLiteral("Bars"));
  bars->setCheckable(true);
  bars->setChecked(bars_);
  bars->setShortcut(QKeySequence(Qt::Key_B));
  bars->setEnabled(BarsApply());
  connect(bars, &QAction::toggled, this, &ChartView::barsRequested);

  QMenu* satellites = menu->addMenu(QStringLiteral("Satellites"));
  auto* group = new QActionGroup(satellites);
  const std::pair<const char*, SatelliteFilter> choices[] = {{"Both", SatelliteFilter::Both},
                                                             {"XW-2E Only", SatelliteFilter::Xw2E},
                                                             {"XW-2F Only", SatelliteFilter::Xw2F}};
  for (const auto& [name, filter] : choices) {
    QAction* action = satellites->addAction(QString::fromLatin1(name));
    action->setCheckable(true);
    group->addAction(action);
    action->setChecked(filter == plan_->satellites);
    connect(action, &QAction::triggered, this,
            [this, value = filter] { emit satellitesRequested(value); });
  }
  // With one satellite in the run there is nothing to choose between.
  satellites->setEnabled(plan_->bothSatellites);
  menu->popup(mapToGlobal(pos));
}

void ChartView::AskAndSave() {
  const QString png = QStringLiteral("PNG image (*.png)");
  const QString pdf = QStringLiteral("PDF document (*.pdf)");
  const QString svg = QStringLiteral("SVG drawing (*.svg)");
  QString filters = png + ";;" + pdf;
#if defined(ORVANEL_HAVE_SVG)
  filters += ";;" + svg;
#endif
  QString filter = png;
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Chart"),
                                              QStringLiteral("chart.png"), filters, &filter);
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) {
    path += filter == pdf ? ".pdf" : filter == svg ? ".svg" : ".png";
  }
  SaveChart(path);
}

QByteArray ChartView::Picture(const QString& format) {
  const bool hoverShown = marker_->visible();
  marker_->setVisible(false);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const int w = width();
  const int h = height();
  bool made = false;
  if (format == QLatin1String("pdf") || format == QLatin1String("svg")) {
    std::unique_ptr<QPaintDevice> device;
    if (format == QLatin1String("pdf")) {
      auto pdf = std::make_unique<QPdfWriter>(&buffer);
      pdf->setPageSize(QPageSize(QSizeF(w, h), QPageSize::Point));
      pdf->setPageMargins(QMarginsF(0, 0, 0, 0));
      pdf->setCreator(QStringLiteral("Orvanel"));
      device = std::move(pdf);
    } else {
#if defined(ORVANEL_HAVE_SVG)
      auto svg = std::make_unique<QSvgGenerator>();
      svg->setOutputDevice(&buffer);
      svg->setSize(QSize(w, h));
      svg->setViewBox(QRect(0, 0, w, h));
      svg->setTitle(QStringLiteral("Orvanel chart"));
      device = std::move(svg);
#endif
    }
    QCPPainter painter;
    if (device && painter.begin(device.get())) {
      painter.setMode(QCPPainter::pmVectorized);
      painter.setMode(QCPPainter::pmNoCaching);
      painter.setWindow(0, 0, w, h);
      toPainter(&painter, w, h);
      made = painter.end();
    }
  } else {
    // Twice the pixels, so that the picture stays sharp when it is enlarged.
    const QPixmap pixmap = toPixmap(0, 0, 2.0);
    made = !pixmap.isNull() && pixmap.save(&buffer, "PNG");
  }
  marker_->setVisible(hoverShown);
  if (hoverShown) layer(QStringLiteral("overlay"))->replot();
  return made ? bytes : QByteArray();
}

bool ChartView::SaveChart(const QString& path) {
  const QString shown = QDir::toNativeSeparators(path);
  const QString suffix = QFileInfo(path).suffix().toLower();
  const QByteArray picture = Picture(
      suffix == QLatin1String("pdf") || suffix == QLatin1String("svg") ? suffix
                                                                       : QStringLiteral("png"));
  // The picture is whole in memory before the file is touched, and replaces it whole: a failure
  // leaves the previous file as it was.
  const std::string error =
      picture.isEmpty()
          ? std::string("the picture could not be made")
          : WriteFileBytes(
                CorePath(path),
                std::string_view(picture.constData(), static_cast<std::size_t>(picture.size())));
  if (!error.empty()) {
    emit statusMessage(shown + " could not be written: " + QtPath(error));
    return false;
  }
  emit statusMessage(shown + " saved");
  return true;
}

}  // namespace orvanel
