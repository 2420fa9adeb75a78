#include "app/chart_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/profile_set.h"
#include "telemetry/value_text.h"

namespace orvanel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string TwoDigits(std::int64_t n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

std::string ChannelLabel(int channel) {
  const Channel& row = ChannelAt(channel);
  std::string label(row.Caption());
  if (!row.unit.empty()) label += " (" + std::string(row.unit) + ")";
  return label;
}

std::string KeyText(const ChartPlan& plan, double key) {
  return plan.timeAxis ? UtcTimeText(static_cast<std::int64_t>(key))
                       : std::to_string(static_cast<std::int64_t>(key));
}

// The positions of a satellite's points (breaks left out) in the order of their keys. Keys come as
// ascending runs, one per log mostly, which are merged; points of the same key keep the run's
// order.
std::vector<std::uint32_t> MergedOrder(const std::vector<double>& keys,
                                       const std::vector<int>& records) {
  struct Head {
    double key;
    std::uint32_t at, end;  // the run's next point and its end
  };
  const auto point = [&](std::uint32_t k) { return records[k] != 0; };
  const auto next = [&](std::uint32_t k, std::uint32_t end) {
    while (k < end && !point(k))
      ++k;
    return k;
  };
  std::vector<Head> heads;
  const auto size = static_cast<std::uint32_t>(keys.size());
  std::uint32_t start = next(0, size);
  double last = 0;
  for (std::uint32_t k = start; k < size; ++k) {
    if (!point(k)) continue;
    if (k > start && keys[k] < last) {
      heads.push_back({keys[start], start, k});
      start = k;
    }
    last = keys[k];
  }
  if (start < size) heads.push_back({keys[start], start, size});
  // A min-heap by key, then by position.
  const auto later = [](const Head& a, const Head& b) {
    return a.key > b.key || (a.key == b.key && a.at > b.at);
  };
  std::vector<std::uint32_t> order;
  order.reserve(keys.size());
  if (heads.size() == 2) {
    // Two logs, the usual case: a plain merge.
    Head& a = heads[0];
    Head& b = heads[1];
    while (a.at < a.end && b.at < b.end) {
      Head& from = later(a, b) ? b : a;
      order.push_back(from.at);
      from.at = next(from.at + 1, from.end);
      if (from.at < from.end) from.key = keys[from.at];
    }
    for (const Head& rest : {a, b})
      for (std::uint32_t k = rest.at; k < rest.end; k = next(k + 1, rest.end))
        order.push_back(k);
    return order;
  }
  std::make_heap(heads.begin(), heads.end(), later);
  while (!heads.empty()) {
    std::pop_heap(heads.begin(), heads.end(), later);
    Head& head = heads.back();
    order.push_back(head.at);
    head.at = next(head.at + 1, head.end);
    if (head.at < head.end) {
      head.key = keys[head.at];
      std::push_heap(heads.begin(), heads.end(), later);
    } else {
      heads.pop_back();
    }
  }
  return order;
}

// The chart takes each value through its 15-digit text, as it is shown in the grid. A whole number
// below 10^15 (a counter, an index) comes back from it as it is.
double ChartValue(double value) {
  if (std::trunc(value) == value && std::abs(value) < 1e15) return value;
  const std::string text = GeneralNumberText(value, '.');
  double parsed = 0;
  std::from_chars(text.data(), text.data() + text.size(), parsed);
  return parsed;
}

// The day (since 1970-01-01) of UTC seconds.
std::int64_t DayOf(std::int64_t seconds) {
  return seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
}

// One value axis per unit, in the order of the channels: the axis of each channel.
std::vector<int> PlaceUnits(ChartPlan& plan, const std::vector<int>& channels) {
  std::vector<int> axisOf;
  for (int channel : channels) {
    const std::string unit(ChannelAt(channel).unit);
    auto it = std::find(plan.units.begin(), plan.units.end(), unit);
    if (it == plan.units.end()) it = plan.units.insert(plan.units.end(), unit);
    axisOf.push_back(static_cast<int>(it - plan.units.begin()));
  }
  return axisOf;
}

// The series of the plan's points: per channel, those of XW-2E then of XW-2F. `values` holds, per
// satellite, the values of each channel at its points.
void PutSeries(ChartPlan& plan, const std::vector<int>& channels, const std::vector<int>& axisOf,
               std::array<std::vector<std::vector<double>>, 2> values) {
  for (std::size_t i = 0; i < channels.size(); ++i) {
    for (std::size_t index = 0; index < 2; ++index) {
      if (!plan.points[index]) continue;
      ChartSeries series;
      series.channel = channels[i];
      series.axis = axisOf[i];
      if (plan.bothSatellites) series.satellite = index == 0 ? Satellite::Xw2E : Satellite::Xw2F;
      series.points = plan.points[index];
      series.values = std::move(values[index][i]);
      plan.series.push_back(std::move(series));
    }
  }
}

}  // namespace

std::string_view SatelliteLabel(Satellite satellite) {
  return satellite == Satellite::Xw2E ? "XW-2E" : "XW-2F";
}

std::vector<AxisPlace> PlaceValueAxes(std::size_t unitCount) {
  std::vector<AxisPlace> places(unitCount);
  for (std::size_t i = 0; i < unitCount; ++i) {
    if (unitCount <= 2) {
      places[i] = {0, i == 1};
    } else {
      places[i] = {static_cast<int>(i), false};
    }
  }
  return places;
}

const ChartPoints& ChartSeries::Points() const {
  static const ChartPoints kNone;
  return points ? *points : kNone;
}

const ValuePyramid& ChartSeries::Extremes() const {
  if (!extremes_) extremes_ = std::make_shared<const ValuePyramid>(keys(), values);
  return *extremes_;
}

ChartValueLookup::ChartValueLookup(int channel)
    : channel_(channel),
      input_(InputOf(channel)),
      values_(std::size_t{1} << (8 * input_.bytes), kNaN) {}

double ChartValueLookup::Compute(unsigned input) const {
  return ChartValue(ChannelValueOfInput(channel_, input));
}

ChartPlanner::ChartPlanner(ChartRequest request) : request_(std::move(request)) {
  plan_.timeAxis = request_.timeAxis;
  plan_.satellites = request_.satellites;
  axisOf_ = PlaceUnits(plan_, request_.channels);
  for (Side& side : sides_)
    side.values.resize(request_.channels.size());
}

void ChartPlanner::Reserve(std::size_t records) {
  expected_ = records;
}

std::optional<std::int64_t> ChartPlanner::Seconds(std::string_view timeText) {
  return request_.timeAxis ? reader_(timeText) : std::nullopt;
}

ChartPlanner::Side* ChartPlanner::Place(int recordNumber, std::optional<std::int64_t> seconds,
                                        Satellite satellite) {
  ++added_;
  // The chart plots the XW-2E/F channels: records of an added profile's family are not its points.
  if (!IsBuiltInSatellite(satellite)) return nullptr;
  const int index = satellite == Satellite::Xw2E ? 0 : 1;
  seen_[index] = true;
  if ((request_.satellites == SatelliteFilter::Xw2E && index != 0) ||
      (request_.satellites == SatelliteFilter::Xw2F && index != 1)) {
    return nullptr;
  }
  double key = recordNumber;
  if (request_.timeAxis) {
    if (!seconds) {
      ++plan_.recordsWithoutTime;
      return nullptr;
    }
    key = static_cast<double>(*seconds);
  }
  Side& side = sides_[static_cast<std::size_t>(index)];
  std::vector<double>& keys = side.points.keys;
  if (keys.empty() && expected_ >= added_) {
    // A satellite's records are at most those still to come, this one included.
    const std::size_t room = expected_ - added_ + 1;
    keys.reserve(room);
    side.points.records.reserve(room);
    for (std::vector<double>& values : side.values)
      values.reserve(room);
  }
  if (request_.timeAxis && !keys.empty()) {
    const double previous = keys.back();
    if (key < previous) side.inOrder = false;
    if (side.inOrder && key - previous > kChartGapSeconds) {
      keys.push_back((key + previous) / 2);
      side.points.records.push_back(0);
      for (std::vector<double>& values : side.values)
        values.push_back(kNaN);
    }
  }
  keys.push_back(key);
  side.points.records.push_back(recordNumber);
  return &side;
}

void ChartPlanner::Add(int recordNumber, const TelemetryRecord& record) {
  if (!IsBuiltInSatellite(record.satellite)) return;
  std::vector<double> values;
  values.reserve(request_.channels.size());
  for (int channel : request_.channels)
    values.push_back(record.values[static_cast<std::size_t>(channel)]);
  Add(recordNumber, record.timeText, record.satellite, values);
}

void ChartPlanner::Add(int recordNumber, std::string_view timeText, Satellite satellite,
                       std::span<const double> channelValues) {
  Side* side = Place(recordNumber, Seconds(timeText), satellite);
  if (!side) return;
  for (std::size_t i = 0; i < request_.channels.size(); ++i)
    side->values[i].push_back(ChartValue(channelValues[i]));
}

void ChartPlanner::Add(int recordNumber, std::optional<std::int64_t> seconds, Satellite satellite,
                       const std::uint8_t* telemetry) {
  if (lookups_.empty()) {
    for (int channel : request_.channels)
      lookups_.emplace_back(channel);
  }
  Side* side = Place(recordNumber, seconds, satellite);
  if (!side) return;
  for (std::size_t i = 0; i < lookups_.size(); ++i)
    side->values[i].push_back(lookups_[i](telemetry));
}

ChartPlan ChartPlanner::Finish() {
  plan_.bothSatellites = seen_[0] && seen_[1];
  for (std::size_t index = 0; index < 2; ++index) {
    Side& side = sides_[index];
    const bool shown = request_.satellites == SatelliteFilter::Both ||
                       (request_.satellites == SatelliteFilter::Xw2E) == (index == 0);
    // One series per satellite the run holds; a run of one satellite (or none) has one series,
    // of the satellite it holds.
    const std::size_t heard = seen_[1] ? 1 : 0;
    if (plan_.bothSatellites ? !shown : index != heard) continue;
    if (request_.timeAxis && !side.inOrder) PutInTimeOrder(side);
    plan_.points[index] = std::make_shared<const ChartPoints>(std::move(side.points));
  }
  PutSeries(plan_, request_.channels, axisOf_,
            {std::move(sides_[0].values), std::move(sides_[1].values)});
  sides_ = {};
  lookups_.clear();
  return std::move(plan_);
}

void ChartPlanner::PutInTimeOrder(Side& side) {
  // Logs of a run need not be in time order; the line goes along the time (records of the same
  // second in the run's order). The breaks made so far go; they are made anew.
  const std::vector<double>& keys = side.points.keys;
  const std::vector<std::uint32_t> order = MergedOrder(keys, side.points.records);
  constexpr std::uint32_t kBreak = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> from;  // the point each point in time order is, or a break
  from.reserve(order.size() + order.size() / 64);
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && keys[order[k]] - keys[order[k - 1]] > kChartGapSeconds) from.push_back(kBreak);
    from.push_back(order[k]);
  }
  ChartPoints ordered;
  ordered.keys.resize(from.size());
  ordered.records.resize(from.size());
  for (std::size_t k = 0; k < from.size(); ++k) {
    if (from[k] != kBreak) {
      ordered.keys[k] = keys[from[k]];
      ordered.records[k] = side.points.records[from[k]];
    } else {
      // Halfway between its neighbours: a break lies between two points.
      ordered.keys[k] = (keys[from[k - 1]] + keys[from[k + 1]]) / 2;
      ordered.records[k] = 0;
    }
  }
  side.points = std::move(ordered);
  for (std::vector<double>& values : side.values) {
    std::vector<double> inOrder(from.size());
    for (std::size_t k = 0; k < from.size(); ++k)
      inOrder[k] = from[k] != kBreak ? values[from[k]] : kNaN;
    values = std::move(inOrder);
  }
}

void ChartRowLabels::Resize(std::size_t rows) {
  others_.assign(1, std::string());
  rows_.assign(rows, kOther);  // others_[0]: no label
  dayFrom_.assign(1, 0);
  dayOf_.assign(1, kNoDay);
  reader_ = {};
}

std::optional<std::int64_t> ChartRowLabels::Seconds(std::size_t row, std::size_t& cursor) const {
  if (row >= rows_.size() || dayOf_.empty()) return std::nullopt;
  while (cursor + 1 < dayFrom_.size() && dayFrom_[cursor + 1] <= row)
    ++cursor;
  const std::uint32_t code = rows_[row];
  if (dayOf_[cursor] == kNoDay || (code & kOther)) return std::nullopt;
  return dayOf_[cursor] * 86400 + code;
}

void ChartRowLabels::SetFromTimeText(std::size_t row, std::string_view timeText) {
  // A text with a date and time has its time of day in the label: the day is all to keep.
  const std::optional<std::int64_t> seconds = reader_(timeText);
  const std::int64_t day = seconds ? DayOf(*seconds) : kNoDay;
  if (day != dayOf_.back()) {
    if (dayFrom_.back() == row) {
      dayOf_.back() = day;
    } else {
      dayFrom_.push_back(static_cast<std::uint32_t>(row));
      dayOf_.push_back(day);
    }
  }
  constexpr std::size_t kFrom = 11;
  const std::string_view label =
      timeText.size() > kFrom ? timeText.substr(kFrom, kWidth) : std::string_view{};
  if (const std::optional<int> clock = ClockSeconds(label)) {
    rows_[row] = static_cast<std::uint32_t>(*clock);
    return;
  }
  if (label.empty()) {
    rows_[row] = kOther;
    return;
  }
  rows_[row] = kOther | static_cast<std::uint32_t>(others_.size());
  others_.emplace_back(label);
}

double ChartRowLabels::Widest(const std::array<double, 256>& advance) const {
  const auto width = [&](std::string_view text) {
    double sum = 0;
    for (char c : text)
      sum += advance[static_cast<unsigned char>(c)];
    return sum;
  };
  // Widths of "00".."59", so that a "hh:mm:ss" label is measured in three steps.
  std::array<double, 60> pairs{};
  for (std::size_t n = 0; n < pairs.size(); ++n)
    pairs[n] = width(TwoDigits(static_cast<std::int64_t>(n)));
  const double colons = 2 * advance[':'];
  double widest = 0;
  for (const std::uint32_t code : rows_) {
    if (code & kOther) continue;
    widest =
        std::max(widest, pairs[code / 3600] + pairs[code / 60 % 60] + pairs[code % 60] + colons);
  }
  for (const std::string& label : others_)
    widest = std::max(widest, width(label));
  return widest;
}

std::string ChartRowLabels::operator[](std::size_t row) const {
  const std::uint32_t code = rows_[row];
  if (code & kOther) return others_[code & ~kOther];
  return TwoDigits(code / 3600) + ":" + TwoDigits(code / 60 % 60) + ":" + TwoDigits(code % 60);
}

ChartRowLabels RowLabels(const RecordStore& store) {
  ChartRowLabels labels;
  const int count = store.RecordCount();
  labels.Resize(static_cast<std::size_t>(count));
  for (int n = 1; n <= count; ++n)
    labels.SetFromTimeText(static_cast<std::size_t>(n - 1), store.TimeText(n));
  return labels;
}

ChartPlan PlanChart(const RecordStore& store, const ChartRowLabels& labels,
                    const ChartRequest& request) {
  ChartPlanner planner(request);
  const int count = store.RecordCount();
  planner.Reserve(static_cast<std::size_t>(count));
  std::size_t cursor = 0;
  for (int n = 1; n <= count; ++n) {
    // The record axis reads no time at all.
    const std::optional<std::int64_t> seconds =
        request.timeAxis ? labels.Seconds(static_cast<std::size_t>(n - 1), cursor) : std::nullopt;
    // Only the channels shown are decoded, each from its own bytes.
    planner.Add(n, seconds, store.SatelliteOf(n), store.TelemetryBytes(n));
  }
  return planner.Finish();
}

ChartPlan PlanOverPoints(const ChartPlan& earlier, const ChartRequest& request,
                         const RecordStore& store) {
  ChartPlan plan;
  plan.timeAxis = earlier.timeAxis;
  plan.bothSatellites = earlier.bothSatellites;
  plan.satellites = earlier.satellites;
  plan.recordsWithoutTime = earlier.recordsWithoutTime;
  plan.points = earlier.points;
  const std::vector<int> axisOf = PlaceUnits(plan, request.channels);
  std::vector<ChartValueLookup> lookups(request.channels.begin(), request.channels.end());
  std::array<std::vector<std::vector<double>>, 2> values;
  for (std::size_t index = 0; index < 2; ++index) {
    values[index].resize(request.channels.size());
    if (!plan.points[index]) continue;
    const std::vector<int>& records = plan.points[index]->records;
    std::vector<double*> out;
    for (std::vector<double>& channel : values[index]) {
      channel.resize(records.size());
      out.push_back(channel.data());
    }
    // Record by record, every channel at once: a record's bytes are read from memory once.
    for (std::size_t k = 0; k < records.size(); ++k) {
      if (records[k] == 0) {
        for (double* channel : out)
          channel[k] = kNaN;  // a break
        continue;
      }
      const std::uint8_t* telemetry = store.TelemetryBytes(records[k]);
      for (std::size_t i = 0; i < lookups.size(); ++i)
        out[i][k] = lookups[i](telemetry);
    }
  }
  PutSeries(plan, request.channels, axisOf, std::move(values));
  return plan;
}

std::string SeriesName(const ChartSeries& series) {
  std::string name = ChannelLabel(series.channel);
  if (series.satellite) name = std::string(SatelliteLabel(*series.satellite)) + " " + name;
  return name;
}

int SeriesColourIndex(const ChartPlan& plan, std::size_t index) {
  if (!plan.bothSatellites || index >= plan.series.size()) return static_cast<int>(index);
  const ChartSeries& series = plan.series[index];
  std::vector<int> channels;
  for (const ChartSeries& s : plan.series) {
    if (std::find(channels.begin(), channels.end(), s.channel) == channels.end())
      channels.push_back(s.channel);
  }
  const auto position = std::find(channels.begin(), channels.end(), series.channel);
  return static_cast<int>(position - channels.begin()) * 2 +
         (series.satellite == Satellite::Xw2F ? 1 : 0);
}

std::string ChartCaption(const std::vector<int>& channels) {
  std::string caption;
  for (int channel : channels) {
    if (!caption.empty()) caption += ", ";
    caption += ChannelLabel(channel);
  }
  return caption;
}

std::string ChartValueText(int channel, double value, char decimalMark) {
  // Two decimals for measurements; for the others the number plotted, with the grid's word or
  // hexadecimal text where that differs.
  std::string shown;
  if (ChannelAt(channel).display == DisplayClass::TwoDecimals) {
    shown = TwoDecimalText(value, decimalMark);
  } else {
    shown = GeneralNumberText(value, decimalMark);
    const std::optional<std::string> words = ValueText(channel, value, decimalMark);
    if (words && *words != shown) shown += " (" + *words + ")";
  }
  const std::string_view unit = ChannelAt(channel).unit;
  if (!unit.empty()) shown += " " + std::string(unit);
  return shown;
}

std::string HoverText(const ChartPlan& plan, int series, std::size_t point, std::string_view time,
                      char decimalMark) {
  if (series < 0 || static_cast<std::size_t>(series) >= plan.series.size()) return {};
  const ChartSeries& s = plan.series[static_cast<std::size_t>(series)];
  if (point >= s.records().size() || s.records()[point] == 0) return {};
  std::string text = "Record " + std::to_string(s.records()[point]);
  if (!time.empty()) text += ", " + std::string(time);
  text += "\n";
  if (plan.series.size() > 1) text += SeriesName(s) + ": ";
  return text + ChartValueText(s.channel, s.values[point], decimalMark);
}

std::string ValuesText(const ChartPlan& plan, double from, double to, char decimalMark) {
  std::string text = plan.timeAxis ? "Time (UTC)" : "Record";
  for (const ChartSeries& series : plan.series)
    text += "\t" + SeriesName(series);
  text += "\n";
  // One line per record, in key order: each series fills its own column where it has the record.
  struct Cell {
    double key;
    int record;
    std::size_t series;
    double value;
  };
  std::vector<Cell> cells;
  for (std::size_t s = 0; s < plan.series.size(); ++s) {
    const std::vector<double>& keys = plan.series[s].keys();
    const std::vector<int>& records = plan.series[s].records();
    const auto begin = std::lower_bound(keys.begin(), keys.end(), from);
    const auto end = std::upper_bound(keys.begin(), keys.end(), to);
    for (auto it = begin; it != end; ++it) {
      const auto k = static_cast<std::size_t>(it - keys.begin());
      if (records[k] != 0) cells.push_back({*it, records[k], s, plan.series[s].values[k]});
    }
  }
  std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
    return a.key != b.key ? a.key < b.key : a.record < b.record;
  });
  std::vector<std::string> columns(plan.series.size());
  for (std::size_t i = 0; i < cells.size();) {
    std::fill(columns.begin(), columns.end(), std::string());
    const Cell& first = cells[i];
    std::size_t j = i;
    for (; j < cells.size() && cells[j].record == first.record; ++j)
      columns[cells[j].series] = GeneralNumberText(cells[j].value, decimalMark);
    text += KeyText(plan, first.key);
    for (const std::string& column : columns)
      text += "\t" + column;
    text += "\n";
    i = j;
  }
  return text;
}

std::string TimeViewNote(const ChartPlan& plan) {
  if (!plan.timeAxis || plan.recordsWithoutTime == 0) return {};
  const int n = plan.recordsWithoutTime;
  return std::to_string(n) + (n == 1 ? " record has" : " records have") + " no date and time and " +
         (n == 1 ? "is" : "are") + " not shown";
}

ValuePyramid::ValuePyramid(const std::vector<double>& keys, const std::vector<double>& values)
    : size_(std::min(keys.size(), values.size())) {
  // The leaves from the points, each level above from pairs of blocks of the one below; a block
  // without a value has no positions. Points after the last whole leaf are left to those who read.
  std::size_t count = size_ / kLeafPoints;
  leaves_.resize(count);
  for (std::size_t b = 0; b < count; ++b) {
    Leaf& leaf = leaves_[b];
    const std::size_t begin = b * kLeafPoints;
    const double* points = values.data() + begin;
    // Most leaves have no break: their extremes without a branch a point, then where they lie.
    double lowest = points[0], highest = points[0];
    bool anyBreak = false;
    for (std::size_t i = 0; i < kLeafPoints; ++i) {
      anyBreak |= std::isnan(points[i]);
      lowest = points[i] < lowest ? points[i] : lowest;
      highest = points[i] > highest ? points[i] : highest;
    }
    leaf.lastKey = keys[begin + kLeafPoints - 1];
    leaf.lastValue = points[kLeafPoints - 1];
    leaf.pieces = static_cast<std::uint32_t>(pieces_.size());
    if (!anyBreak) {
      std::size_t low = 0, high = 0;
      while (points[low] != lowest)
        ++low;
      while (points[high] != highest)
        ++high;
      leaf.lowValue = lowest;
      leaf.highValue = highest;
      leaf.lowKey = keys[begin + low];
      leaf.highKey = keys[begin + high];
      leaf.low = static_cast<std::uint32_t>(begin + low);
      leaf.high = static_cast<std::uint32_t>(begin + high);
      continue;
    }
    for (std::size_t k = b * kLeafPoints; k < (b + 1) * kLeafPoints; ++k) {
      const double v = values[k];
      const auto position = static_cast<std::uint32_t>(k);
      if (std::isnan(v)) {
        ++leaf.breaks;
      } else if (leaf.low == kNone) {
        leaf.lowValue = leaf.highValue = v;
        leaf.lowKey = leaf.highKey = keys[k];
        leaf.low = leaf.high = position;
      } else if (v < leaf.lowValue) {
        leaf.lowValue = v;
        leaf.lowKey = keys[k];
        leaf.low = position;
      } else if (v > leaf.highValue) {
        leaf.highValue = v;
        leaf.highKey = keys[k];
        leaf.high = position;
      }
    }
    bool inRow = false;  // the last piece is a row of values of this leaf
    for (std::size_t k = b * kLeafPoints; k < (b + 1) * kLeafPoints; ++k) {
      const Point point{k, keys[k], values[k]};
      if (std::isnan(point.value)) {
        pieces_.push_back({true, point, point, point, point});
        inRow = false;
      } else if (!inRow) {
        pieces_.push_back({false, point, point, point, point});
        inRow = true;
      } else {
        Piece& row = pieces_.back();
        if (point.value < row.low.value) row.low = point;
        if (point.value > row.high.value) row.high = point;
        row.last = point;
      }
    }
  }
  const auto combine = [](const auto& left, const auto& right) {
    // The left block's points come first: it wins a tie.
    Block block{left.lowValue, left.highValue, left.low, left.high};
    if (left.low == kNone) return Block{right.lowValue, right.highValue, right.low, right.high};
    if (right.low == kNone) return block;
    if (right.lowValue < left.lowValue) {
      block.lowValue = right.lowValue;
      block.low = right.low;
    }
    if (right.highValue > left.highValue) {
      block.highValue = right.highValue;
      block.high = right.high;
    }
    return block;
  };
  blocks_.reserve(count);
  for (std::size_t b = 0; b + 1 < count; b += 2)
    blocks_.push_back(combine(leaves_[b], leaves_[b + 1]));
  levelStart_.push_back(0);
  for (count /= 2; count > 1; count /= 2) {
    const std::size_t below = levelStart_.back();
    levelStart_.push_back(blocks_.size());
    for (std::size_t b = 0; b + 1 < count; b += 2)
      blocks_.push_back(combine(blocks_[below + b], blocks_[below + b + 1]));
  }
}

std::optional<ValuePyramid::Extremes> ValuePyramid::Find(const std::vector<double>& values,
                                                         std::size_t from, std::size_t to) const {
  to = std::min(to, std::min(size_, values.size()));
  if (from >= to) return std::nullopt;
  double lowValue = 0, highValue = 0;
  std::size_t low = kNone, high = kNone;
  // Candidates come in any order: of equal values the first position wins.
  const auto take = [&](const auto& block) {
    if (block.low == kNone) return;
    if (low == kNone || block.lowValue < lowValue ||
        (block.lowValue == lowValue && block.low < low)) {
      lowValue = block.lowValue;
      low = block.low;
    }
    if (high == kNone || block.highValue > highValue ||
        (block.highValue == highValue && block.high < high)) {
      highValue = block.highValue;
      high = block.high;
    }
  };
  const auto scan = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      if (!std::isnan(values[k]))
        take(Block{values[k], values[k], static_cast<std::uint32_t>(k),
                   static_cast<std::uint32_t>(k)});
    }
  };
  // The whole leaves inside the stretch; points at either end outside them are read one by one.
  std::size_t first = (from + kLeafPoints - 1) / kLeafPoints;
  std::size_t last = to / kLeafPoints;
  if (first >= last) {
    scan(from, to);
  } else {
    scan(from, first * kLeafPoints);
    scan(last * kLeafPoints, to);
    // Up the levels: a block at an odd end is taken, the rest are covered by the level above.
    if (first % 2 == 1) take(leaves_[first++]);
    if (last % 2 == 1) take(leaves_[--last]);
    for (std::size_t level = 0; first /= 2, last /= 2, first < last; ++level) {
      const Block* blocks = blocks_.data() + levelStart_[level];
      if (first % 2 == 1) take(blocks[first++]);
      if (last % 2 == 1) take(blocks[--last]);
    }
  }
  if (low == kNone) return std::nullopt;
  return Extremes{low, high};
}

namespace {

using SeriesPoint = ValuePyramid::Point;

// Points of one pixel column in a row without a break: the first, the lowest, the highest (the
// first of equal values) and the last. A break is a run of its one point.
struct Run {
  int column = 0;
  bool isBreak = false;
  SeriesPoint first, low, high, last;
};

// With this many points a column, the runs are read from the pyramid's leaves: a leaf that lies
// in the column of the run before it, without a break, extends that run as a whole.
constexpr std::size_t kLeavesFromPoints = 128;

// Whether `points` in `columns` are read from the leaves of `pyramid`: it must be of these keys and
// values, and the columns hold many points.
bool LeavesServe(const std::vector<double>& keys, const std::vector<double>& values,
                 const ValuePyramid& pyramid, std::size_t points, int columns) {
  return pyramid.size() == values.size() && keys.size() == values.size() &&
         points / static_cast<std::size_t>(columns) >= kLeavesFromPoints;
}

// The pixel columns of a line from..to: the keys before and after make columns of their own (-1
// and `count`).
struct LineColumns {
  double from, to, width;
  int count;

  int Of(double key) const {
    return key < from ? -1
           : key > to ? count
                      : std::min(count - 1, static_cast<int>((key - from) / width));
  }
  // Keys below this, from the first of `column` on, are surely in it; the few keys near its edge
  // are placed as Of places them.
  double Below(int column) const {
    if (column < 0) return from;
    if (column >= count) return std::numeric_limits<double>::infinity();
    if (column == count - 1) return to;
    const double edge = from + (column + 1) * width;
    return edge - (1e-6 * width + 1e-12 * (std::abs(edge) + std::abs(from)));
  }
};

// The pixel columns of an envelope from..to: column c takes the keys from its left edge,
// from + c * width, up to the next edge; the last one takes its right edge too.
struct EnvelopeColumns {
  double from, to, width;
  int count;

  int Of(double key) const {
    int column = std::clamp(static_cast<int>((key - from) / width), 0, count - 1);
    while (column + 1 < count && key >= from + (column + 1) * width)
      ++column;
    while (column > 0 && key < from + column * width)
      --column;
    return column;
  }
  double Below(int column) const {
    return column + 1 < count ? from + (column + 1) * width
                              : std::numeric_limits<double>::infinity();
  }
};

// The runs of the points first..last-1, each in the pixel column of its key. Read from the leaves,
// only the points of leaves where a column begins or a break lies are read, and memory is asked
// for those some leaves ahead, so that the reading need not wait for it.
template <class Columns>
std::vector<Run> RunsOf(const std::vector<double>& keys, const std::vector<double>& values,
                        const ValuePyramid& pyramid, std::size_t first, std::size_t last,
                        bool fromLeaves, const Columns& columns) {
  std::vector<Run> runs;
  Run run;
  bool open = false;
  double below = -std::numeric_limits<double>::infinity();  // keys surely in the run's column
  const auto read = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end;) {
      if (open) {
        // The points surely in the run's column, up to a break: a tight loop over them.
        double low = run.low.value, high = run.high.value;
        std::size_t lowAt = run.low.position, highAt = run.high.position;
        std::size_t j = k;
        for (; j < end; ++j) {
          const double value = values[j];
          if (!(keys[j] < below) || std::isnan(value)) break;
          if (value < low) {
            low = value;
            lowAt = j;
          } else if (value > high) {
            high = value;
            highAt = j;
          }
        }
        if (j > k) {
          if (lowAt != run.low.position) run.low = {lowAt, keys[lowAt], low};
          if (highAt != run.high.position) run.high = {highAt, keys[highAt], high};
          run.last = {j - 1, keys[j - 1], values[j - 1]};
          k = j;
          if (k == end) break;
        }
      }
      const SeriesPoint point{k, keys[k], values[k]};
      ++k;
      const int column = columns.Of(point.key);
      if (std::isnan(point.value)) {
        if (open) runs.push_back(run);
        open = false;
        runs.push_back({column, true, point, point, point, point});
      } else if (open && column == run.column) {
        if (point.value < run.low.value) run.low = point;
        if (point.value > run.high.value) run.high = point;
        run.last = point;
      } else {
        if (open) runs.push_back(run);
        run = {column, false, point, point, point, point};
        open = true;
        below = columns.Below(column);
      }
    }
  };
  const std::span<const ValuePyramid::Leaf> leaves = pyramid.Leaves();
  const std::span<const ValuePyramid::Piece> pieces = pyramid.Pieces();
  constexpr std::size_t kLeaf = ValuePyramid::kLeafPoints;
  if (!fromLeaves || leaves.empty()) {
    read(first, last);
  } else {
    constexpr std::size_t kLeavesAhead = 48;
    std::size_t ahead = std::min(first / kLeaf + 1, leaves.size());  // the next leaf to ask for
    int aheadColumn = columns.Of(leaves[ahead - 1].lastKey);
    for (std::size_t k = first; k < last;) {
      const std::size_t leaf = k / kLeaf;
      const std::size_t leafEnd = std::min(last, (leaf + 1) * kLeaf);
      if (leaf >= leaves.size()) {
        read(k, last);
        break;
      }
      // Asks for the points of leaves ahead that will be read point by point.
      for (; ahead < std::min(leaf + kLeavesAhead, leaves.size()); ++ahead) {
        const int column = columns.Of(leaves[ahead].lastKey);
        if (column != aheadColumn) {
          for (std::size_t line = 0; line < kLeaf; line += 64 / sizeof(double)) {
            __builtin_prefetch(&keys[ahead * kLeaf + line]);
            __builtin_prefetch(&values[ahead * kLeaf + line]);
          }
        }
        aheadColumn = column;
      }
      const ValuePyramid::Leaf& whole = leaves[leaf];
      const bool entire = k == leaf * kLeaf && leafEnd == (leaf + 1) * kLeaf;
      if (entire && whole.breaks > 0) {
        // A leaf with breaks in one column goes piece by piece.
        const ValuePyramid::Piece* piece = &pieces[whole.pieces];
        const ValuePyramid::Piece* end = leaf + 1 < leaves.size() ? &pieces[leaves[leaf + 1].pieces]
                                                                  : pieces.data() + pieces.size();
        const int column = columns.Of(whole.lastKey);
        if (columns.Of(piece->first.key) == column) {
          for (; piece != end; ++piece) {
            if (piece->isBreak) {
              if (open) runs.push_back(run);
              open = false;
              runs.push_back(
                  {column, true, piece->first, piece->first, piece->first, piece->first});
            } else if (open && run.column == column) {
              if (piece->low.value < run.low.value) run.low = piece->low;
              if (piece->high.value > run.high.value) run.high = piece->high;
              run.last = piece->last;
            } else {
              if (open) runs.push_back(run);
              run = {column, false, piece->first, piece->low, piece->high, piece->last};
              open = true;
              below = columns.Below(column);
            }
          }
          k = leafEnd;
          continue;
        }
      }
      if (!open || k != leaf * kLeaf || leafEnd != (leaf + 1) * kLeaf || whole.breaks > 0 ||
          !(whole.lastKey < below || columns.Of(whole.lastKey) == run.column)) {
        read(k, leafEnd);
        k = leafEnd;
        continue;
      }
      // Every point of the leaf lies between the run's last point and the leaf's last one, in the
      // run's column.
      if (whole.lowValue < run.low.value) run.low = {whole.low, whole.lowKey, whole.lowValue};
      if (whole.highValue > run.high.value) run.high = {whole.high, whole.highKey, whole.highValue};
      run.last = {leafEnd - 1, whole.lastKey, whole.lastValue};
      k = leafEnd;
    }
  }
  if (open) runs.push_back(run);
  return runs;
}

}  // namespace

Envelope ColumnEnvelope(const std::vector<double>& keys, const std::vector<double>& values,
                        const ValuePyramid& extremes, double from, double to, int columns,
                        bool withZero) {
  Envelope envelope;
  if (columns <= 0 || !(to > from)) return envelope;
  const double width = (to - from) / columns;
  const auto first =
      static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), from) - keys.begin());
  const auto last =
      static_cast<std::size_t>(std::upper_bound(keys.begin(), keys.end(), to) - keys.begin());
  if (first >= last) return envelope;
  const std::vector<Run> runs = RunsOf(keys, values, extremes, first, last,
                                       LeavesServe(keys, values, extremes, last - first, columns),
                                       EnvelopeColumns{from, to, width, columns});
  for (const Run& run : runs) {
    if (run.isBreak) continue;
    double low = run.low.value;
    double high = run.high.value;
    if (withZero) {
      low = std::min(low, 0.0);
      high = std::max(high, 0.0);
    }
    const double key = from + (run.column + 0.5) * width;
    if (!envelope.keys.empty() && envelope.keys.back() == key) {
      envelope.low.back() = std::min(envelope.low.back(), low);
      envelope.high.back() = std::max(envelope.high.back(), high);
      continue;
    }
    envelope.keys.push_back(key);
    envelope.low.push_back(low);
    envelope.high.push_back(high);
  }
  return envelope;
}

Envelope ColumnEnvelope(const std::vector<double>& keys, const std::vector<double>& values,
                        double from, double to, int columns, bool withZero) {
  return ColumnEnvelope(keys, values, ValuePyramid(keys, values), from, to, columns, withZero);
}

LinePoints PointsToDraw(const std::vector<double>& keys, const std::vector<double>& values,
                        const ValuePyramid& extremes, double from, double to, int columns) {
  LinePoints points;
  auto first =
      static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), from) - keys.begin());
  auto last =
      static_cast<std::size_t>(std::upper_bound(keys.begin(), keys.end(), to) - keys.begin());
  if (first > 0) --first;
  if (last < keys.size()) ++last;
  if (columns <= 0 || !(to > from) || last - first <= 4 * static_cast<std::size_t>(columns)) {
    points.keys.assign(keys.begin() + static_cast<std::ptrdiff_t>(first),
                       keys.begin() + static_cast<std::ptrdiff_t>(last));
    points.values.assign(values.begin() + static_cast<std::ptrdiff_t>(first),
                         values.begin() + static_cast<std::ptrdiff_t>(last));
    return points;
  }
  const double width = (to - from) / columns;
  const std::vector<Run> runs = RunsOf(keys, values, extremes, first, last,
                                       LeavesServe(keys, values, extremes, last - first, columns),
                                       LineColumns{from, to, width, columns});
  points.keys.reserve(4 * runs.size());
  points.values.reserve(4 * runs.size());
  const auto put = [&](const SeriesPoint& point) {
    points.keys.push_back(point.key);
    points.values.push_back(point.value);
  };
  for (const Run& run : runs) {
    // Its first point, its lowest and highest in the order they come, and its last.
    put(run.first);
    if (run.isBreak) continue;
    const bool lowFirst = run.low.position <= run.high.position;
    const SeriesPoint& inner1 = lowFirst ? run.low : run.high;
    const SeriesPoint& inner2 = lowFirst ? run.high : run.low;
    const std::size_t start = run.first.position, end = run.last.position;
    if (inner1.position != start && inner1.position != end) put(inner1);
    if (inner2.position != start && inner2.position != end && inner2.position != inner1.position)
      put(inner2);
    if (end != start) put(run.last);
  }
  return points;
}

LinePoints PointsToDraw(const std::vector<double>& keys, const std::vector<double>& values,
                        double from, double to, int columns) {
  return PointsToDraw(keys, values, ValuePyramid(keys, values), from, to, columns);
}

}  // namespace orvanel
