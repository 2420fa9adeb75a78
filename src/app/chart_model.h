// What the history chart shows, decided without a window: the series of each chosen channel (one
// per satellite when a run holds both), their keys on the record or the time axis, the breaks over
// silent stretches, one value axis per unit, and the texts the chart gives (hover, copied values).
// The chart widget only draws this.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/time_text.h"
#include "telemetry/channel_table.h"
#include "telemetry/record_store.h"

namespace orvanel {

// Passes are minutes long and hours apart: a line never crosses a silence longer than this.
inline constexpr double kChartGapSeconds = 5 * 60;

// Which satellites the chart shows (the scroll bar and the grid always show every record).
enum class SatelliteFilter : std::uint8_t { Both, Xw2E, Xw2F };

std::string_view SatelliteLabel(Satellite satellite);

struct ChartRequest {
  std::vector<int> channels;  // the first is the channel chosen last by a plain click
  bool timeAxis = false;
  SatelliteFilter satellites = SatelliteFilter::Both;
};

// Where a satellite's records lie on the chart: ascending keys (record numbers, or UTC seconds on
// the time axis) and the record each key is of. Where the time axis jumps over a silence a break
// lies between, of record 0, where every value is NaN.
struct ChartPoints {
  std::vector<double> keys;
  std::vector<int> records;
};

// The lowest and highest of a series' values over blocks of 16, 32, 64... points, made once with
// the values. A view of the whole run then reads a block for every 16 points, not the points, and
// the extremes of any stretch are found in a few dozen steps. Values are finite, or NaN where the
// line breaks.
class ValuePyramid {
 public:
  static constexpr std::size_t kLeafPoints = 16;  // points of a block of the lowest level
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  ValuePyramid() = default;
  // `keys` are those of the values' points.
  ValuePyramid(const std::vector<double>& keys, const std::vector<double>& values);

  struct Extremes {
    std::size_t low, high;  // positions of the lowest and the highest value
  };
  // The extremes of `values` (those the pyramid was made of) at positions from..to-1, NaN left
  // out, the first of equal values taken; nullopt where there is no value.
  std::optional<Extremes> Find(const std::vector<double>& values, std::size_t from,
                               std::size_t to) const;

  // A block of the lowest level, with what drawing needs of its points without reading them: the
  // key of its lowest and highest point (the first of equal values) and its last point.
  struct alignas(64) Leaf {
    double lowValue = 0, highValue = 0;
    double lowKey = 0, highKey = 0;
    double lastKey = 0, lastValue = 0;
    std::uint32_t low = kNone, high = kNone;  // positions; kNone where no point has a value
    std::uint32_t breaks = 0;                 // NaN values among its points
    std::uint32_t pieces = 0;                 // where its pieces begin in Pieces()
  };
  struct Point {
    std::size_t position = 0;
    double key = 0, value = 0;
  };
  // The points of a leaf with breaks, in pieces: a break (its one point), or the values between
  // two breaks with the first, lowest, highest (the first of equal values) and last of them.
  struct Piece {
    bool isBreak = false;
    Point first, low, high, last;
  };
  // One for every whole 16 points from the first; the points after the last whole block have none.
  std::span<const Leaf> Leaves() const { return leaves_; }
  // The pieces of leaf b are those from leaves[b].pieces up to the next leaf's.
  std::span<const Piece> Pieces() const { return pieces_; }
  std::size_t size() const { return size_; }

 private:
  struct Block {
    double lowValue = 0, highValue = 0;
    std::uint32_t low = kNone, high = kNone;
  };
  std::size_t size_ = 0;
  std::vector<Leaf> leaves_;
  std::vector<Piece> pieces_;
  std::vector<Block> blocks_;            // the levels above the leaves, the lowest first
  std::vector<std::size_t> levelStart_;  // where each of those levels begins in blocks_
};

// One line or row of bars: a channel, of one satellite when the run holds both.
struct ChartSeries {
  int channel = 0;
  std::optional<Satellite> satellite;  // set when the run holds records of both satellites
  int axis = 0;                        // index into ChartPlan::units
  // Every channel of a satellite has its values at the same points, so they are kept once.
  std::shared_ptr<const ChartPoints> points;
  std::vector<double> values;  // one per point

  // The pyramid of the values, made at the first call (a new plan is drawn without it) and kept
  // while the plan lives.
  const ValuePyramid& Extremes() const;
  bool HasExtremes() const { return extremes_ != nullptr; }

  const ChartPoints& Points() const;  // no points when `points` is null
  const std::vector<double>& keys() const { return Points().keys; }
  const std::vector<int>& records() const { return Points().records; }

 private:
  mutable std::shared_ptr<const ValuePyramid> extremes_;
};

struct ChartPlan {
  bool timeAxis = false;
  bool bothSatellites = false;  // the run holds records of XW-2E and of XW-2F
  SatelliteFilter satellites = SatelliteFilter::Both;
  std::vector<std::string> units;  // one value axis per unit, in the order of the channels
  std::vector<ChartSeries> series;
  int recordsWithoutTime = 0;  // records left out of the time view
  // The points of each satellite's series (XW-2E, XW-2F; null for one not shown), which a plan of
  // other channels over the same records can share.
  std::array<std::shared_ptr<const ChartPoints>, 2> points;
};

// Where each value axis goes: up to two units share one plot (left, then right); three or more
// stack one plot per unit, all over the same horizontal axis.
struct AxisPlace {
  int plot = 0;        // 0 = top
  bool right = false;  // the right-hand axis of its plot
};
std::vector<AxisPlace> PlaceValueAxes(std::size_t unitCount);

// The label of each row on the record axis: characters 12..19 of the record's time text (its
// time of day). A label "hh:mm:ss", the usual one, is kept as its second of the day, so that a
// million rows take four megabytes.
class ChartRowLabels {
 public:
  static constexpr std::size_t kWidth = 8;
  void Resize(std::size_t rows);
  // Row r's label is characters 12..19 of `timeText`, as far as the text reaches. The rows are set
  // in ascending order. The text's date is kept too (a few bytes for each date a run holds), so
  // that the time axis reads no time text again.
  void SetFromTimeText(std::size_t row, std::string_view timeText);
  std::string operator[](std::size_t row) const;
  // UtcSeconds of the text row r was set from, for rows read in ascending order: `cursor`
  // starts at 0 and goes from call to call.
  std::optional<std::int64_t> Seconds(std::size_t row, std::size_t& cursor) const;
  std::size_t size() const { return rows_.size(); }
  // The width of the widest label, given the width of each character (Latin-1 code).
  double Widest(const std::array<double, 256>& advance) const;

 private:
  // Marks a row whose label is kept in others_, at the index in the remaining bits.
  static constexpr std::uint32_t kOther = 0x8000'0000u;
  std::vector<std::uint32_t> rows_;
  std::vector<std::string> others_;
  // Rows from dayFrom_[i] on have texts of the day dayOf_[i] (days since 1970), or none with a
  // date and time (kNoDay).
  static constexpr std::int64_t kNoDay = std::numeric_limits<std::int64_t>::min();
  std::vector<std::uint32_t> dayFrom_;
  std::vector<std::int64_t> dayOf_;
  TimeTextReader reader_;
};

// A channel's chart value looked up by the bytes it reads (ChannelInput): each distinct input is
// computed once.
class ChartValueLookup {
 public:
  explicit ChartValueLookup(int channel);
  double operator()(const std::uint8_t* telemetry) {
    const unsigned input = input_.Read(telemetry);
    double& value = values_[input];
    // No rule gives NaN; should one, its value would only be computed each time.
    if (std::isnan(value)) value = Compute(input);
    return value;
  }

 private:
  double Compute(unsigned input) const;
  int channel_;
  ChannelInput input_;
  std::vector<double> values_;  // NaN until first met
};

// Collects the records one by one (the store may hand them out by value), then makes the plan.
class ChartPlanner {
 public:
  explicit ChartPlanner(ChartRequest request);
  void Add(int recordNumber, const TelemetryRecord& record);
  // The same from the parts the chart reads: `channelValues` holds the value of each requested
  // channel, in the request's order.
  void Add(int recordNumber, std::string_view timeText, Satellite satellite,
           std::span<const double> channelValues);
  // The same from the seconds of the record's time text (ChartRowLabels::Seconds) and the bytes
  // its channels are decoded from (RecordStore::TelemetryBytes). A channel reads a byte or two,
  // so its values are computed once for each distinct input and then looked up.
  void Add(int recordNumber, std::optional<std::int64_t> seconds, Satellite satellite,
           const std::uint8_t* telemetry);
  // Room for this many records, so that a large run is collected without moving its values.
  void Reserve(std::size_t records);
  ChartPlan Finish();

 private:
  // The points and values of one satellite's records.
  struct Side {
    ChartPoints points;
    std::vector<std::vector<double>> values;  // one list per requested channel
    // On the time axis, while keys come in ascending order the breaks go in as they come, and the
    // lists are the series; else they are put in order at the end.
    bool inOrder = true;
  };
  // The side a record's values go to, its key and record already added (with a break before them
  // where one is due); nullptr for a record the chart leaves out. `seconds` are its time text's,
  // read on the time axis only.
  Side* Place(int recordNumber, std::optional<std::int64_t> seconds, Satellite satellite);
  std::optional<std::int64_t> Seconds(std::string_view timeText);
  void PutInTimeOrder(Side& side);

  ChartRequest request_;
  ChartPlan plan_;
  std::vector<int> axisOf_;
  std::array<Side, 2> sides_;  // XW-2E, XW-2F
  bool seen_[2] = {false, false};
  std::size_t expected_ = 0;  // the records Reserve announced
  std::size_t added_ = 0;
  std::vector<ChartValueLookup> lookups_;
  TimeTextReader reader_;
};

// The labels of the store's rows (made once for a run: they read every time text).
ChartRowLabels RowLabels(const RecordStore& store);
// The plan of the store's records; `labels` are RowLabels(store), which give the time axis its
// seconds.
ChartPlan PlanChart(const RecordStore& store, const ChartRowLabels& labels,
                    const ChartRequest& request);
// The plan of `request` over the points of `earlier`, a plan of the same records on the same axis
// with the same satellites: only the channels differ, whose values are read from `store`.
ChartPlan PlanOverPoints(const ChartPlan& earlier, const ChartRequest& request,
                         const RecordStore& store);

// The name of a series in the legend and in copied values: caption, unit, satellite.
std::string SeriesName(const ChartSeries& series);
// Which of the chart's colours series `index` of `plan` takes. In a run of both satellites each
// channel's XW-2E and XW-2F series keep their colours whichever satellites are shown.
int SeriesColourIndex(const ChartPlan& plan, std::size_t index);
// The frame's caption for these channels: each caption with its unit in parentheses.
std::string ChartCaption(const std::vector<int>& channels);
// A value as the grid writes it, with the number plotted beside a word, and the unit.
std::string ChartValueText(int channel, double value, char decimalMark);
// What hovering a point tells: the record number and its time, then the value (named by its series
// when the chart shows more than one). `time` is the row's label or the record's time.
std::string HoverText(const ChartPlan& plan, int series, std::size_t point, std::string_view time,
                      char decimalMark);
// "Copy Values": the series over keys from..to as tab-separated lines for a spreadsheet, a header
// first (record or time, then one column per series), one line per record.
std::string ValuesText(const ChartPlan& plan, double from, double to, char decimalMark);
// The note a time view gives about records it cannot place, or empty.
std::string TimeViewNote(const ChartPlan& plan);

// Bars denser than the pixels: per pixel column between from and to, the lowest and highest of the
// values there (with zero, where bars stand). Columns without a value are left out. `extremes`
// are the values' pyramid (made of these keys and values); an empty one reads every point, and
// without it one is made.
struct Envelope {
  std::vector<double> keys, low, high;
};
Envelope ColumnEnvelope(const std::vector<double>& keys, const std::vector<double>& values,
                        const ValuePyramid& extremes, double from, double to, int columns,
                        bool withZero);
Envelope ColumnEnvelope(const std::vector<double>& keys, const std::vector<double>& values,
                        double from, double to, int columns, bool withZero);

// The points a chart widget needs to draw keys from..to over `columns` pixel columns: every point
// in that range and the one on either side of it (so the line runs on to the edges), or, when
// there are more than four a column, per column its first, lowest, highest and last point in key
// order, which draws the same line. Breaks (NaN values) are kept. So the widget holds some
// thousand points whatever the run's size. With the values' pyramid (`extremes`, made of these
// keys and values), a view of many points a column reads a block for every 16 of them; an empty
// one reads every point, and without it one is made.
struct LinePoints {
  std::vector<double> keys, values;
};
LinePoints PointsToDraw(const std::vector<double>& keys, const std::vector<double>& values,
                        const ValuePyramid& extremes, double from, double to, int columns);
LinePoints PointsToDraw(const std::vector<double>& keys, const std::vector<double>& values,
                        double from, double to, int columns);

}  // namespace orvanel
