#include "ui/chart_view.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/session.h"
#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/value_text.h"
#include "ui/form_layout.h"

namespace orvanel {
namespace {

// Room beside the plot: the value labels on the left, a little air on the right. Fixed, so that
// the plot does not jump sideways from channel to channel and the row spacing is known up front.
constexpr int kLeftMargin = 52;
constexpr int kRightMargin = 14;
constexpr int kTopMargin = 10;
// The "B" box lies over the chart's lower right corner; row labels keep out of its width.
constexpr int kCornerWidth =
    (layout::kChart.rect.left + layout::kChart.rect.width - layout::kBarsCheck.rect.left) /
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
constexpr int kLargestStep = 1 << 20;

const QColor kBarFill(140, 182, 228);
const QColor kBarOutline(50, 106, 176);
const QColor kLine(26, 92, 170);
const QColor kAxis(110, 110, 110);
const QColor kAxisText(60, 60, 60);
const QColor kGrid(226, 226, 226);
const QColor kZeroLine(170, 170, 170);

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

char DecimalMark(const QLocale& locale) {
  const QString mark = locale.decimalPoint();
  return mark.size() == 1 && mark[0].toLatin1() != 0 ? mark[0].toLatin1() : '.';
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

ChartView::ChartView(QWidget* parent) : QCustomPlot(parent) {
  // Numbers with the user's decimal mark, as in the grid, but without grouping: 1318, not 1.318.
  QLocale numbers;
  numbers.setNumberOptions(QLocale::OmitGroupSeparator);
  setLocale(numbers);
  SetUpLook();
  setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  axisRect()->setRangeDrag(Qt::Horizontal);
  axisRect()->setRangeZoom(Qt::Horizontal);
  axisRect()->setRangeZoomFactor(0.85);
  setNoAntialiasingOnDrag(true);
  // The line is solid, so it can go to the painter as one polyline: the thick line of 2000
  // records then draws in a fraction of the time.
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
  MeasureLabels();
  ResetView();
}

void ChartView::SetUpLook() {
  setBackground(Qt::white);
  axisRect()->setAutoMargins(QCP::msBottom);
  axisRect()->setMargins(QMargins(kLeftMargin, kTopMargin, kRightMargin, 0));

  rowTicker_ = QSharedPointer<QCPAxisTickerText>::create();
  xAxis->setTicker(rowTicker_);
  for (QCPAxis* axis : {xAxis, yAxis}) {
    axis->setBasePen(QPen(kAxis, 1));
    axis->setTickPen(QPen(kAxis, 1));
    axis->setTickLabelColor(kAxisText);
    axis->setTickLengthIn(0);
    axis->setTickLengthOut(4);
    axis->setSubTicks(false);
    axis->setTickLabelPadding(3);
  }
  xAxis->grid()->setVisible(false);
  yAxis->grid()->setPen(QPen(kGrid, 1));
  yAxis->grid()->setZeroLinePen(QPen(kZeroLine, 1));
  yAxis->ticker()->setTickCount(5);

  barSeries_ = new QCPBars(xAxis, yAxis);
  barSeries_->setWidth(kBarWidth);
  barSeries_->setPen(QPen(kBarOutline, 1));  // a thin outline around each bar
  barSeries_->setBrush(kBarFill);
  barSeries_->setAntialiased(false);
  barSeries_->setSelectable(QCP::stNone);

  lineSeries_ = addGraph();
  lineSeries_->setPen(QPen(kLine, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  lineSeries_->setSelectable(QCP::stNone);

  emptyNote_ = new QCPItemText(this);
  emptyNote_->position->setType(QCPItemPosition::ptAxisRectRatio);
  emptyNote_->position->setCoords(0.5, 0.5);
  emptyNote_->setText(QStringLiteral("No records"));
  emptyNote_->setColor(QColor(150, 150, 150));

  // The hover marker lives on the buffered overlay, so moving it redraws nothing else.
  marker_ = new QCPItemTracer(this);
  marker_->setLayer(QStringLiteral("overlay"));
  marker_->setStyle(QCPItemTracer::tsCircle);
  marker_->setSize(9);
  marker_->setPen(QPen(QColor(200, 70, 30), 2));
  marker_->setBrush(QColor(255, 255, 255, 160));
  marker_->position->setType(QCPItemPosition::ptPlotCoords);
  marker_->setVisible(false);
}

void ChartView::Show(const ChartData& plot) {
  // The style first, then the row axis, then the rows with their labels.
  bars_ = plot.bars;
  barSeries_->setVisible(bars_);
  lineSeries_->setVisible(!bars_);
  every_ = std::max(1, plot.labelEvery);

  const auto rows = static_cast<int>(std::min(plot.values.size(), plot.labels.size()));
  QVector<double> keys(rows);
  values_.resize(rows);
  labels_.clear();
  labels_.reserve(rows);
  for (int r = 0; r < rows; ++r) {
    keys[r] = r + 1;
    values_[r] = plot.values[static_cast<std::size_t>(r)];
    labels_.append(QString::fromLatin1(plot.labels[static_cast<std::size_t>(r)]));
  }
  if (bars_) {
    barSeries_->setData(keys, values_, true);
    lineSeries_->data()->clear();
  } else {
    lineSeries_->setData(keys, values_, true);
    barSeries_->data()->clear();
  }
  channel_ = std::clamp(plot.channel, 0, kChannelCount - 1);
  unit_ = QString::fromLatin1(plot.unit);

  MeasureLabels();
  SetValueRange();
  // An empty chart shows its frame and grid but no numbers of a run that is not there.
  emptyNote_->setVisible(rows == 0);
  yAxis->setTickLabels(rows > 0);
  hovered_.reset();
  marker_->setVisible(false);
  ResetView();
  // Drawn on the next turn of the event loop: the grid shows a new record first, and a burst of
  // plots (a run's end steps, quick clicks) is drawn once.
  replot(rpQueuedReplot);
}

void ChartView::MeasureLabels() {
  // Labels are Latin-1 text of up to eight characters. Adding up the advances of their characters
  // measures 2000 of them in microseconds, where the font would take milliseconds; the gap kept
  // between labels covers any kerning.
  const QFontMetricsF metrics(xAxis->tickLabelFont());
  std::array<double, 256> advance{};
  for (int c = 0; c < 256; ++c)
    advance[static_cast<std::size_t>(c)] = metrics.horizontalAdvance(QChar(c));
  double widest = 0;
  for (const QString& label : labels_) {
    double width = 0;
    for (QChar c : label)
      width += advance[c.unicode() & 0xFF];
    widest = std::max(widest, width);
  }
  labelWidth_ = widest;
  labelHeight_ = metrics.height();
}

void ChartView::SetValueRange() {
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (double v : values_) {
    if (!std::isfinite(v)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  if (low > high) {
    yAxis->setRange(0, 1);
    return;
  }
  // Bars stand on zero, so zero is always in view for them.
  if (bars_) {
    low = std::min(low, 0.0);
    high = std::max(high, 0.0);
  }
  const double span = high - low;
  if (span == 0) {
    const double pad = high == 0 ? 1 : std::abs(high) * 0.1;
    yAxis->setRange(bars_ && low == 0 ? 0 : low - pad, high + pad);
    return;
  }
  const double pad = span * 0.08;
  yAxis->setRange(bars_ && low == 0 ? 0 : low - pad, high == 0 && bars_ ? 0 : high + pad);
}

void ChartView::ResetView() {
  xAxis->setRange(0.5, std::max(RowCount(), 1) + 0.5);
  UpdateCategoryAxis();
}

void ChartView::KeepRangeInRun(const QCPRange& range) {
  if (clamping_) return;
  const double first = 0.5;
  const double last = std::max(RowCount(), 1) + 0.5;
  const double full = last - first;
  const double size = std::clamp(range.size(), std::min(kFewestRowsInView, full), full);
  double lower = range.center() - size / 2;
  lower = std::clamp(lower, first, last - size);
  const QCPRange kept(lower, lower + size);
  if (kept != range) {
    clamping_ = true;
    xAxis->setRange(kept);
    clamping_ = false;
  }
  UpdateCategoryAxis();
}

void ChartView::UpdateCategoryAxis() {
  rowTicker_->clear();
  const int rows = RowCount();
  if (rows == 0) return;
  const QCPRange view = xAxis->range();
  const double axisLength = viewport().width() - kLeftMargin - kRightMargin;
  const double pixelsPerRow = axisLength / view.size();
  const bool zoomed = view.size() < rows - 1e-9;
  ticks_ = PlanCategoryTicks(every_, pixelsPerRow, labelWidth_ + kGapAcross,
                             labelHeight_ + kGapUpright, zoomed);
  xAxis->setTickLabelRotation(ticks_.turned ? -90 : 0);
  lineSeries_->setScatterStyle(pixelsPerRow >= kDotsFromPixelsPerRow
                                   ? QCPScatterStyle(QCPScatterStyle::ssDisc, 6)
                                   : QCPScatterStyle(QCPScatterStyle::ssNone));

  const double halfExtent = (ticks_.turned ? labelHeight_ : labelWidth_) / 2;
  const double cornerLeft = viewport().width() - kCornerWidth;
  const int step = ticks_.tickEvery;
  const int first = std::max(1, static_cast<int>(std::ceil(view.lower)));
  const int last = std::min(rows, static_cast<int>(std::floor(view.upper)));
  for (int r = 1 + (first - 1 + step - 1) / step * step; r <= last; r += step) {
    QString label;
    if ((r - 1) % ticks_.labelEvery == 0) {
      const double centre = kLeftMargin + (r - view.lower) * pixelsPerRow;
      if (centre + halfExtent < cornerLeft) label = labels_[r - 1];
    }
    rowTicker_->addTick(r, label);
  }
}

std::optional<int> ChartView::RowAt(const QPointF& pos) const {
  const int rows = RowCount();
  if (rows == 0 || !axisRect()->rect().contains(pos.toPoint())) return std::nullopt;
  const double pixelsPerRow = std::abs(xAxis->coordToPixel(2) - xAxis->coordToPixel(1));
  const double reach = bars_ ? 3 : 7;  // pixels of slack around a bar or a point
  const double key = xAxis->pixelToCoord(pos.x());
  const double rowsInReach = (reach + pixelsPerRow) / std::max(pixelsPerRow, 1e-9);
  const int from = std::max(1, static_cast<int>(std::floor(key - rowsInReach)));
  const int to = std::min(rows, static_cast<int>(std::ceil(key + rowsInReach)));
  std::optional<int> best;
  double bestDistance = reach;
  for (int r = from; r <= to; ++r) {
    const double value = values_[r - 1];
    double dx = std::abs(xAxis->coordToPixel(r) - pos.x());
    double dy = 0;
    const double top = yAxis->coordToPixel(value);
    if (bars_) {
      dx = std::max(0.0, dx - std::max(pixelsPerRow * kBarWidth / 2, 1.0));
      const double base = yAxis->coordToPixel(0);
      const double y0 = std::min(base, top);
      const double y1 = std::max(base, top);
      dy = pos.y() < y0 ? y0 - pos.y() : pos.y() > y1 ? pos.y() - y1 : 0;
    } else {
      dy = std::abs(top - pos.y());
    }
    const double distance = std::hypot(dx, dy);
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = r;
    }
  }
  return best;
}

QString ChartView::HoverText(int row) const {
  if (row < 1 || row > RowCount()) return {};
  QString text = QStringLiteral("Record %1").arg(row);
  const QString& label = labels_[row - 1];
  if (!label.isEmpty()) text += QStringLiteral(", ") + label;
  // The value as the grid writes it: two decimals for measurements, and the number with the
  // grid's word or hexadecimal text for the others.
  const double value = values_[row - 1];
  const char mark = DecimalMark(locale());
  std::string shown;
  if (ChannelAt(channel_).display == DisplayClass::TwoDecimals) {
    shown = TwoDecimalText(value, mark);
  } else {
    shown = GeneralNumberText(value, mark);
    const std::optional<std::string> words = ValueText(channel_, value, mark);
    if (words && *words != shown) shown += " (" + *words + ")";
  }
  QString line = QString::fromLatin1(shown);
  if (!unit_.isEmpty()) line += QLatin1Char(' ') + unit_;
  return text + QLatin1Char('\n') + line;
}

void ChartView::ShowHover(std::optional<int> row, const QPoint& globalPos) {
  if (row) QToolTip::showText(globalPos, HoverText(*row), this);
  if (row == hovered_) return;
  if (!row) QToolTip::hideText();
  hovered_ = row;
  marker_->setVisible(row.has_value());
  if (row) marker_->position->setCoords(*row, values_[*row - 1]);
  layer(QStringLiteral("overlay"))->replot();
}

bool ChartView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // Over a bar or a point the tip tells its value; elsewhere the chart's own tip shows.
    auto* help = static_cast<QHelpEvent*>(event);
    if (const std::optional<int> row = RowAt(help->pos())) {
      ShowHover(row, help->globalPos());
      return true;
    }
  }
  if (event->type() == QEvent::FontChange) {
    for (QCPAxis* axis : {xAxis, yAxis})
      axis->setTickLabelFont(font());
    emptyNote_->setFont(font());
    MeasureLabels();
    UpdateCategoryAxis();
    replot(rpQueuedReplot);
  }
  return QCustomPlot::event(event);
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
  QCustomPlot::mouseMoveEvent(event);
  if (event->buttons() == Qt::NoButton) {
    ShowHover(RowAt(event->position()), event->globalPosition().toPoint());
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
  UpdateCategoryAxis();
  replot(rpQueuedReplot);
}

void ChartView::OpenContextMenu(const QPoint& pos) {
  if (hovered_) ShowHover(std::nullopt, {});
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(QStringLiteral("Save Chart As..."), this, &ChartView::AskAndSave);
  QAction* reset = menu->addAction(QStringLiteral("Show All Records"), this, [this] {
    ResetView();
    replot();
  });
  reset->setEnabled(xAxis->range().size() < RowCount() - 1e-9);
  menu->popup(mapToGlobal(pos));
}

void ChartView::AskAndSave() {
  const QString png = QStringLiteral("PNG image (*.png)");
  const QString pdf = QStringLiteral("PDF document (*.pdf)");
  QString filter = png;
  QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Save Chart"), QStringLiteral("chart.png"), png + ";;" + pdf, &filter);
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += filter == pdf ? ".pdf" : ".png";
  SaveChart(path);
}

bool ChartView::SaveChart(const QString& path) {
  const QString shown = QDir::toNativeSeparators(path);
  // The chart library only says yes or no; opening the file first names the reason.
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    emit statusMessage(shown + " could not be written: " + file.errorString());
    return false;
  }
  file.close();
  const bool hoverShown = marker_->visible();
  marker_->setVisible(false);
  const bool pdf = QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
  // Twice the pixels, so that the picture stays sharp when it is enlarged.
  const bool saved = pdf ? savePdf(path) : savePng(path, 0, 0, 2.0);
  marker_->setVisible(hoverShown);
  if (!saved) {
    QFile::remove(path);
    emit statusMessage(shown + " could not be written");
    return false;
  }
  emit statusMessage(shown + " saved");
  return true;
}

}  // namespace orvanel
