#include "ui/chart_limits.h"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace orvanel {
namespace {

// Far beyond any value of a channel, so that a band without an outer bound reaches the edge at
// any zoom.
constexpr double kFar = 1e12;

QCPItemRect* Band(QCustomPlot& plot, QCPAxis* valueAxis, double from, double to,
                  const QColor& fill) {
  auto* band = new QCPItemRect(&plot);
  band->setClipAxisRect(valueAxis->axisRect());
  band->setLayer(QStringLiteral("grid"));  // under the series
  for (QCPItemPosition* corner : {band->topLeft, band->bottomRight}) {
    corner->setAxes(valueAxis->axisRect()->axis(QCPAxis::atBottom), valueAxis);
    corner->setAxisRect(valueAxis->axisRect());
    corner->setTypeX(QCPItemPosition::ptAxisRectRatio);
    corner->setTypeY(QCPItemPosition::ptPlotCoords);
  }
  band->topLeft->setCoords(0, to);
  band->bottomRight->setCoords(1, from);
  band->setPen(Qt::NoPen);
  band->setBrush(fill);
  band->setSelectable(false);
  return band;
}

QCPItemStraightLine* BoundLine(QCustomPlot& plot, QCPAxis* valueAxis, double at,
                               const QColor& colour, Qt::PenStyle style) {
  auto* line = new QCPItemStraightLine(&plot);
  line->setClipAxisRect(valueAxis->axisRect());
  line->setLayer(QStringLiteral("grid"));
  for (QCPItemPosition* point : {line->point1, line->point2}) {
    point->setAxes(valueAxis->axisRect()->axis(QCPAxis::atBottom), valueAxis);
    point->setAxisRect(valueAxis->axisRect());
    point->setTypeX(QCPItemPosition::ptAxisRectRatio);
    point->setTypeY(QCPItemPosition::ptPlotCoords);
  }
  line->point1->setCoords(0, at);
  line->point2->setCoords(1, at);
  line->setPen(QPen(colour, 1.5, style));
  line->setSelectable(false);
  return line;
}

}  // namespace

QColor LimitFill(LimitLevel level) {
  switch (level) {
    case LimitLevel::Yellow:
      return QColor(255, 214, 64);
    case LimitLevel::Red:
      return QColor(255, 128, 128);
    case LimitLevel::Ok:
      break;
  }
  return Qt::white;
}

QColor LimitFrame(LimitLevel level) {
  switch (level) {
    case LimitLevel::Yellow:
      return QColor(120, 90, 0);
    case LimitLevel::Red:
      return QColor(170, 0, 0);
    case LimitLevel::Ok:
      break;
  }
  return Qt::black;
}

void ChartLimitItems::Remove(QCustomPlot& plot) {
  for (QCPAbstractItem* item : items)
    plot.removeItem(item);
  for (QCPAbstractPlottable* plottable : plottables)
    plot.removePlottable(plottable);
  items.clear();
  plottables.clear();
}

void DrawSeriesLimits(QCustomPlot& plot, const ChartSeries& series, QCPAxis* valueAxis,
                      const ChannelLimit& limit, bool dark, ChartLimitItems& added) {
  if (valueAxis == nullptr) return;
  // Translucent, so the grid shows through on a light and on a dark background alike.
  const QColor yellowBand(230, 180, 0, dark ? 60 : 45);
  const QColor redBand(220, 40, 40, dark ? 70 : 45);
  const QColor yellowLine = dark ? QColor(240, 200, 60) : QColor(160, 120, 0);
  const QColor redLine = dark ? QColor(255, 100, 100) : QColor(200, 0, 0);
  if (!limit.HasStates()) {
    const double low = limit.redLow.value_or(-kFar);
    const double high = limit.redHigh.value_or(kFar);
    if (limit.redLow) added.items.push_back(Band(plot, valueAxis, -kFar, *limit.redLow, redBand));
    if (limit.yellowLow)
      added.items.push_back(Band(plot, valueAxis, low, *limit.yellowLow, yellowBand));
    if (limit.yellowHigh)
      added.items.push_back(Band(plot, valueAxis, *limit.yellowHigh, high, yellowBand));
    if (limit.redHigh) added.items.push_back(Band(plot, valueAxis, *limit.redHigh, kFar, redBand));
    for (const auto& [bound, colour, style] :
         {std::tuple{limit.redLow, redLine, Qt::SolidLine},
          std::tuple{limit.yellowLow, yellowLine, Qt::DashLine},
          std::tuple{limit.yellowHigh, yellowLine, Qt::DashLine},
          std::tuple{limit.redHigh, redLine, Qt::SolidLine}}) {
      if (bound) added.items.push_back(BoundLine(plot, valueAxis, *bound, colour, style));
    }
  }

  // The points beyond red, as marks over the bars or the line.
  QVector<QCPGraphData> red;
  std::unordered_map<double, LimitLevel> levels;  // few distinct values per channel
  const std::vector<double>& keys = series.keys();
  for (std::size_t k = 0; k < keys.size() && k < series.values.size(); ++k) {
    const double value = series.values[k];
    if (std::isnan(value)) continue;
    auto [at, fresh] = levels.try_emplace(value, LimitLevel::Ok);
    if (fresh) at->second = ValueLevel(limit, value);
    if (at->second == LimitLevel::Red) red.append(QCPGraphData(keys[k], value));
  }
  if (red.isEmpty()) return;
  auto* marks = new QCPGraph(valueAxis->axisRect()->axis(QCPAxis::atBottom), valueAxis);
  marks->setLineStyle(QCPGraph::lsNone);
  marks->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, redLine, redLine, 6));
  marks->setSelectable(QCP::stNone);
  marks->removeFromLegend();
  marks->setName(QStringLiteral("beyond red"));
  marks->data()->set(red, true);
  added.plottables.push_back(marks);
}

}  // namespace orvanel
