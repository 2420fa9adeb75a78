// The limits on the history chart: shaded bands and lines on a limited channel's value axis, and
// the points beyond a red limit drawn in red over the series.
#pragma once

#include <qcustomplot.h>

#include <vector>

#include "app/chart_model.h"
#include "telemetry/limits.h"

namespace orvanel {

// What DrawSeriesLimits added, so that the next plot can take it away again.
struct ChartLimitItems {
  std::vector<QCPAbstractItem*> items;
  std::vector<QCPAbstractPlottable*> plottables;
  void Remove(QCustomPlot& plot);
};

// Bands beyond the yellow and the red bounds and a line at each bound, across `valueAxis`'s plot,
// and a red mark on every point of `series` beyond a red limit. `dark`: shades for a dark
// background.
void DrawSeriesLimits(QCustomPlot& plot, const ChartSeries& series, QCPAxis* valueAxis,
                      const ChannelLimit& limit, bool dark, ChartLimitItems& added);

// The colours of the levels, as the grid and the Limits view show them too.
QColor LimitFill(LimitLevel level);
QColor LimitFrame(LimitLevel level);

}  // namespace orvanel
