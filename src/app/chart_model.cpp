#include "app/chart_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/value_text.h"

namespace orvanel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool Digits(std::string_view text, std::size_t from, std::size_t count, int& out) {
  out = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool LeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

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

// Seconds since midnight of a text that is exactly a time of day "hh:mm:ss".
std::optional<int> ClockSeconds(std::string_view text) {
  int hour = 0, minute = 0, second = 0;
  if (text.size() != 8 || text[2] != ':' || text[5] != ':' || !Digits(text, 0, 2, hour) ||
      !Digits(text, 3, 2, minute) || !Digits(text, 6, 2, second) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  return hour * 3600 + minute * 60 + second;
}

// Seconds since midnight of the "hh:mm:ss" in characters 12..19 of a date-and-time text (not
// followed by another digit); the date itself is not looked at.
std::optional<int> TimeOfDaySeconds(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  if (text.size() > 19 && text[19] >= '0' && text[19] <= '9') return std::nullopt;
  if (text[10] != ' ') return std::nullopt;
  return ClockSeconds(text.substr(11, 8));
}

// The day (since 1970-01-01) of UTC seconds, rounded down also before 1970.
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

std::optional<std::int64_t> TimeTextSeconds(std::string_view text) {
  const std::optional<int> time = TimeOfDaySeconds(text);
  if (!time || text[4] != '-' || text[7] != '-') return std::nullopt;
  int year = 0, month = 0, day = 0;
  if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * 86400 + *time;
}

std::optional<std::int64_t> TimeTextReader::operator()(std::string_view timeText) {
  if (lastDay_ && timeText.size() >= kDateLength &&
      std::memcmp(timeText.data(), lastDate_.data(), kDateLength) == 0) {
    const std::optional<int> time = TimeOfDaySeconds(timeText);
    return time ? std::optional<std::int64_t>(*lastDay_ + *time) : std::nullopt;
  }
  const std::optional<std::int64_t> seconds = TimeTextSeconds(timeText);
  if (seconds) {
    std::memcpy(lastDate_.data(), timeText.data(), kDateLength);
    lastDay_ = DayOf(*seconds) * 86400;
  }
  return seconds;
}

std::string UtcTimeText(std::int64_t seconds) {
  const std::int64_t days = DayOf(seconds);
  const std::int64_t rest = seconds - days * 86400;
  // Civil date of a day number (the inverse of DaysFromCivil).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  std::string year = std::to_string(y);
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return year + "-" + TwoDigits(m) + "-" + TwoDigits(d) + " " + TwoDigits(rest / 3600) + ":" +
         TwoDigits(rest / 60 % 60) + ":" + TwoDigits(rest % 60);
}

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

Envelope ColumnEnvelope(const std::vector<double>& keys, const std::vector<double>& values,
                        double from, double to, int columns, bool withZero) {
  Envelope envelope;
  if (columns <= 0 || !(to > from)) return envelope;
  const double width = (to - from) / columns;
  auto it = std::lower_bound(keys.begin(), keys.end(), from);
  auto k = static_cast<std::size_t>(it - keys.begin());
  for (int column = 0; column < columns && k < keys.size(); ++column) {
    const double end = column + 1 == columns ? to : from + (column + 1) * width;
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (; k < keys.size() && (keys[k] < end || (column + 1 == columns && keys[k] <= end)); ++k) {
      const double v = values[k];
      if (std::isnan(v)) continue;
      low = std::min(low, v);
      high = std::max(high, v);
    }
    if (low > high) continue;
    if (withZero) {
      low = std::min(low, 0.0);
      high = std::max(high, 0.0);
    }
    envelope.keys.push_back(from + (column + 0.5) * width);
    envelope.low.push_back(low);
    envelope.high.push_back(high);
  }
  return envelope;
}

LinePoints PointsToDraw(const std::vector<double>& keys, const std::vector<double>& values,
                        double from, double to, int columns) {
  LinePoints points;
  auto first =
      static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), from) - keys.begin());
  auto last =
      static_cast<std::size_t>(std::upper_bound(keys.begin(), keys.end(), to) - keys.begin());
  if (first > 0) --first;
  if (last < keys.size()) ++last;
  const auto put = [&](std::size_t k) {
    points.keys.push_back(keys[k]);
    points.values.push_back(values[k]);
  };
  if (columns <= 0 || !(to > from) || last - first <= 4 * static_cast<std::size_t>(columns)) {
    points.keys.assign(keys.begin() + static_cast<std::ptrdiff_t>(first),
                       keys.begin() + static_cast<std::ptrdiff_t>(last));
    points.values.assign(values.begin() + static_cast<std::ptrdiff_t>(first),
                         values.begin() + static_cast<std::ptrdiff_t>(last));
    return points;
  }
  const double width = (to - from) / columns;
  const auto columnOf = [&](double key) {
    // The neighbours outside the range make columns of their own.
    return key < from ? -1
           : key > to ? columns
                      : std::min(columns - 1, static_cast<int>((key - from) / width));
  };
  // Column by column, the points in it compared by value alone.
  for (std::size_t k = first; k < last;) {
    const int column = columnOf(keys[k]);
    // The column's end. Keys read in order stream from memory, where a search waits for each; a
    // key clearly below the column's right edge is in it, and the few near the edge are placed
    // exactly as columnOf places them.
    double surely = -std::numeric_limits<double>::infinity();
    if (column >= 0 && column < columns - 1) {
      const double edge = from + (column + 1) * width;
      surely = edge - (1e-6 * width + 1e-12 * (std::abs(edge) + std::abs(from)));
    }
    std::size_t end = k + 1;
    while (end < last && keys[end] < surely)
      ++end;
    while (end < last && columnOf(keys[end]) <= column)
      ++end;
    while (k < end) {
      if (std::isnan(values[k])) {
        put(k++);
        continue;
      }
      // A stretch of values up to the column's end or a break.
      const std::size_t start = k;
      std::size_t low = k, high = k;
      double lowest = values[k], highest = values[k];
      for (++k; k < end; ++k) {
        const double value = values[k];
        if (std::isnan(value)) break;
        if (value < lowest) {
          lowest = value;
          low = k;
        }
        if (value > highest) {
          highest = value;
          high = k;
        }
      }
      const std::size_t stretchEnd = k - 1;
      put(start);
      const std::size_t inner[2] = {std::min(low, high), std::max(low, high)};
      for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t p = inner[i];
        if (p != start && p != stretchEnd && (i == 0 || p != inner[0])) put(p);
      }
      if (stretchEnd != start) put(stretchEnd);
    }
  }
  return points;
}

}  // namespace orvanel
