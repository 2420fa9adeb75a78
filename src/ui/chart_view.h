// The history chart inside the chart frame: draws what the session planned (one channel as bars or
// a thick line over the records, or several channels, satellites and units over records or UTC
// time). Beyond that it lets the user read values off it (hover), zoom and pan, copy the values
// in view and save it as a picture.
#pragma once

#include <qcustomplot.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/chart_model.h"

namespace orvanel {

struct ChartData;

// Which rows of the record axis carry a tick and which a label (rows count from 1).
struct CategoryTicks {
  int tickEvery = 1;    // ticks on rows 1, 1 + tickEvery, 1 + 2 * tickEvery, ...
  int labelEvery = 1;   // labels on rows 1, 1 + labelEvery, ...; a multiple of tickEvery
  bool turned = false;  // labels stand upright, so each takes its height along the axis

  bool operator==(const CategoryTicks&) const = default;
};

// A tick and a label every `every` rows, as the session asks, with labels thinned to whole
// multiples of that until no two overlap; labels stand upright when that keeps more of them.
// `pixelsPerRow` is the axis length over the rows in view; labels need `labelWidth` across and
// `labelHeight` upright, gaps included. Zoomed in, steps that divide `every` may refine it.
CategoryTicks PlanCategoryTicks(int every, double pixelsPerRow, double labelWidth,
                                double labelHeight, bool zoomed);

// Colours of the series: told apart by readers with the common colour-vision deficiencies, and
// bright enough on a dark background.
QColor SeriesColour(int index, bool darkBackground);

class ChartView : public QCustomPlot {
  Q_OBJECT

 public:
  explicit ChartView(QWidget* parent = nullptr);

  // Takes the series, labels and style of a plot and draws them over the whole run.
  void Show(const ChartData& plot);
  // Back to all rows after zooming or panning.
  void ResetView();
  // Writes the chart as a PNG, as a PDF or SVG when the path ends so; tells the outcome through
  // statusMessage. The picture is made in memory and then replaces the file whole.
  bool SaveChart(const QString& path);
  // The picture of the chart in a file format ("png", "pdf", "svg"), or empty when it failed.
  QByteArray Picture(const QString& format);
  // "Copy Values": the shown series over the range in view, tab-separated.
  QString ValuesInView() const;

  // What the chart holds now.
  int RowCount() const { return static_cast<int>(labels_->size()); }
  bool Bars() const { return bars_; }
  bool TimeAxis() const { return plan_->timeAxis; }
  QStringList RowLabels() const;
  const CategoryTicks& Ticks() const { return ticks_; }
  const ChartPlan& Plan() const { return *plan_; }
  QCPBars* BarSeries() const { return barSeries_; }
  QCPGraph* LineSeries() const { return lineSeries_; }
  // The plottable drawing series i of the plan, and the value axis it is drawn against.
  QCPAbstractPlottable* SeriesPlottable(int i) const;
  QCPAxis* ValueAxis(int unit) const;
  // Bars denser than the pixels are drawn as their envelope per pixel column.
  bool EnvelopeShown() const { return envelopeShown_; }

  // The row whose bar or point lies under `pos` (widget pixels), if any, and what hovering it
  // tells: record number, time and the value as the grid writes it, with the unit.
  std::optional<int> RowAt(const QPointF& pos) const;
  QString HoverText(int row) const;
  // What an empty chart says when nothing is open (the way to begin), or empty for "No records".
  void SetIdleHint(const QString& hint);
  QString EmptyNote() const;
  // Whether the B choice (bars or a line) applies: only one channel can be drawn as bars.
  bool BarsApply() const;

 signals:
  void statusMessage(const QString& text);
  // A click on a bar or a point: the record it is of.
  void recordClicked(int record);
  void barsRequested(bool on);
  void timeAxisRequested(bool on);
  void satellitesRequested(orvanel::SatelliteFilter filter);

 protected:
  bool event(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  using PointRef = std::pair<int, std::size_t>;  // series, point

  void SetUpLook();
  void ApplyPalette();
  void BuildSeries();
  void BuildAxes();
  void MeasureLabels();
  void KeepRangeInRun(const QCPRange& range);
  void UpdateKeyAxis();
  void UpdateCategoryAxis();
  void UpdateTimeAxis();
  void UpdateEnvelope();
  const ValuePyramid& ExtremesOf(const ChartSeries& series) const;
  void SetValueRanges();
  std::optional<PointRef> PointAt(const QPointF& pos) const;
  QString PointText(const PointRef& point) const;
  void ShowHover(std::optional<PointRef> point, const QPoint& globalPos);
  void OpenContextMenu(const QPoint& pos);
  void AskAndSave();
  double AxisLength() const;
  QCPAxis* KeyAxisOf(int series) const;

  QCPBars* barSeries_ = nullptr;
  QCPGraph* lineSeries_ = nullptr;
  std::vector<QCPAbstractPlottable*> series_;               // one per series of the plan
  std::vector<std::pair<QCPGraph*, QCPGraph*>> envelopes_;  // high and low, per bar series
  std::vector<QCPAbstractPlottable*> extraPlottables_;      // made for this plot only
  std::vector<QCPAxisRect*> extraRects_;                    // stacked plots above the main one
  std::vector<QCPAxis*> valueAxes_;                         // one per unit
  QCPMarginGroup* marginGroup_ = nullptr;
  QCPItemText* emptyNote_ = nullptr;
  QCPItemText* timeNote_ = nullptr;
  QCPItemTracer* marker_ = nullptr;
  QSharedPointer<QCPAxisTickerText> rowTicker_;
  QSharedPointer<QCPAxisTickerDateTime> timeTicker_;

  std::shared_ptr<const ChartPlan> plan_ = std::make_shared<ChartPlan>();
  std::shared_ptr<const orvanel::ChartRowLabels> labels_ =
      std::make_shared<orvanel::ChartRowLabels>();
  char decimalMark_ = '.';
  bool bars_ = true;
  int every_ = 1;
  double fullLower_ = 0.5;
  double fullUpper_ = 1.5;
  CategoryTicks ticks_;
  double labelWidth_ = 0;
  double labelHeight_ = 0;
  std::optional<PointRef> hovered_;
  bool clamping_ = false;
  bool envelopeShown_ = false;
  bool showing_ = false;  // within Show
  bool dark_ = false;
  bool anyPoint_ = false;
  QString idleHint_;
  QPointF pressedAt_{-1, -1};
  QColor text_, axis_, grid_, zeroLine_, background_;
};

}  // namespace orvanel
