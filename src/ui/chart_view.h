// The history chart inside the chart frame: shows what the session plotted, one row per record,
// as bars or as a thick line. Beyond that it lets the user read values off it (hover), zoom and
// pan along the records, and save it as a picture.
#pragma once

#include <qcustomplot.h>

#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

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

class ChartView : public QCustomPlot {
  Q_OBJECT

 public:
  explicit ChartView(QWidget* parent = nullptr);

  // Takes the rows, labels and style of a plot and draws them over the whole run.
  void Show(const ChartData& plot);
  // Back to all rows after zooming or panning.
  void ResetView();
  // Writes the chart as a PNG, or as a PDF when the path ends in ".pdf"; tells the outcome
  // through statusMessage.
  bool SaveChart(const QString& path);

  // What the chart holds now.
  int RowCount() const { return static_cast<int>(values_.size()); }
  bool Bars() const { return bars_; }
  const QStringList& RowLabels() const { return labels_; }
  const CategoryTicks& Ticks() const { return ticks_; }
  QCPBars* BarSeries() const { return barSeries_; }
  QCPGraph* LineSeries() const { return lineSeries_; }

  // The row whose bar or point lies under `pos` (widget pixels), if any, and what hovering it
  // tells: record number, time of day and the value as the grid writes it, with the unit.
  std::optional<int> RowAt(const QPointF& pos) const;
  QString HoverText(int row) const;

 signals:
  void statusMessage(const QString& text);

 protected:
  bool event(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SetUpLook();
  void MeasureLabels();
  void KeepRangeInRun(const QCPRange& range);
  void UpdateCategoryAxis();
  void SetValueRange();
  void ShowHover(std::optional<int> row, const QPoint& globalPos);
  void OpenContextMenu(const QPoint& pos);
  void AskAndSave();

  QCPBars* barSeries_ = nullptr;
  QCPGraph* lineSeries_ = nullptr;
  QCPItemText* emptyNote_ = nullptr;
  QCPItemTracer* marker_ = nullptr;
  QSharedPointer<QCPAxisTickerText> rowTicker_;

  QVector<double> values_;
  QStringList labels_;
  int channel_ = 0;
  QString unit_;
  bool bars_ = true;
  int every_ = 1;
  CategoryTicks ticks_;
  double labelWidth_ = 0;
  double labelHeight_ = 0;
  std::optional<int> hovered_;
  bool clamping_ = false;
};

}  // namespace orvanel
