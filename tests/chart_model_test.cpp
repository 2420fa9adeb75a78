// What the history chart shows, decided without a window.
#include "app/chart_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <random>

#include "app/session.h"
#include "decoder/log_decoder.h"
#include "logsynth/logsynth.h"
#include "test_files.h"

namespace orvanel {
namespace {

using testing::Join;
using testing::TelemetryLog;
using testing::TempDir;
using testing::WriteBytes;

struct Row {
  Satellite satellite;
  std::string time;
  double voltage;  // channel 1, "V"
  double current;  // channel 2, "mA"
};

ChartPlan Plan(const std::vector<Row>& rows, ChartRequest request) {
  ChartPlanner planner(std::move(request));
  int n = 0;
  for (const Row& row : rows) {
    TelemetryRecord record;
    record.satellite = row.satellite;
    record.timeText = row.time;
    record.values[1] = row.voltage;
    record.values[2] = row.current;
    record.values[3] = row.voltage / 2;  // channel 3, "V" as well
    record.values[6] = 20;               // channel 6, "C"
    planner.Add(++n, record);
  }
  return planner.Finish();
}

constexpr Satellite E = Satellite::Xw2E;
constexpr Satellite F = Satellite::Xw2F;

std::vector<double> Finite(const std::vector<double>& values) {
  std::vector<double> out;
  for (double v : values)
    if (!std::isnan(v)) out.push_back(v);
  return out;
}

TEST(ChartTime, DateAndTimeTextsGiveUtcSecondsOthersNone) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"2016-03-01 12:00:05", 1456833605},
      {"1970-01-01 00:00:00", 0},
      {"2016-02-29 23:59:59", 1456790399},        // a leap day
      {"2016-03-01 12:00:05 UTC", std::nullopt},  // as the plot CSV leaves its time_utc empty
      {"12:00:05", std::nullopt},                 // a time of day alone
      {"2016-03-01 12:0", std::nullopt},
      {"", std::nullopt},
      {"2015-02-29 00:00:00", std::nullopt},
      {"2016-13-01 00:00:00", std::nullopt},
      {"2016-03-01 24:00:00", std::nullopt},
      {"2016-03-01T12:00:05", std::nullopt},
      {"2016-03-01 12:00:051", std::nullopt},
      {"2016-03-01 12:\xA0"
       "0:05",
       std::nullopt},
      // The characters either side of the digits and of ':'.
      {"2016-03-01 1/:00:05", std::nullopt},
      {"2016-03-01 12:00:0:", std::nullopt},
      {"2016-03-01 129:0:05", std::nullopt},
      {"2016-03-01 12;00:05", std::nullopt},
      {"2016-03-01 12:00905", std::nullopt},
      {"2016-03-01 \xB2"
       "0:00:05",
       std::nullopt},
      {"2016-03-01 12:00:0\xC0", std::nullopt},
      {"2016-03-01 09:09:09", 1456823349},
      {"2016-03-01 23:59:59", 1456876799},
  };
  for (const auto& [text, seconds] : cases)
    EXPECT_EQ(UtcSeconds(text), seconds) << text;
  EXPECT_EQ(UtcTimeText(1456833605), "2016-03-01 12:00:05");
  EXPECT_EQ(UtcTimeText(0), "1970-01-01 00:00:00");
  EXPECT_EQ(UtcTimeText(1456790399), "2016-02-29 23:59:59");
}

TEST(ChartPlan, RunOfOneSatelliteGivesOneSeriesPerChannelOverRecordNumbers) {
  const ChartPlan plan =
      Plan({{F, "", 3.3, 10}, {F, "x", 3.4, 11}, {F, "2016-03-01 12:00:05", 3.5, 12}}, {{1}});
  EXPECT_FALSE(plan.bothSatellites);
  ASSERT_EQ(plan.series.size(), 1u);
  EXPECT_EQ(plan.series[0].satellite, std::nullopt);
  EXPECT_EQ(plan.series[0].keys(), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(plan.series[0].values, (std::vector<double>{3.3, 3.4, 3.5}));
  EXPECT_EQ(SeriesName(plan.series[0]), "Primary Power Voltage (V)");
  EXPECT_EQ(plan.units, std::vector<std::string>{"V"});
}

TEST(ChartPlan, BothSatellitesGiveTwoSeriesThatNeverShareAPoint) {
  const ChartPlan plan =
      Plan({{E, "", 1, 0}, {F, "", 2, 0}, {F, "", 3, 0}, {E, "", 4, 0}}, {{1, 2}});
  EXPECT_TRUE(plan.bothSatellites);
  ASSERT_EQ(plan.series.size(), 4u);
  EXPECT_EQ(plan.series[0].satellite, E);
  EXPECT_EQ(plan.series[0].keys(), (std::vector<double>{1, 4}));
  EXPECT_EQ(plan.series[0].values, (std::vector<double>{1, 4}));
  EXPECT_EQ(plan.series[1].satellite, F);
  EXPECT_EQ(plan.series[1].records(), (std::vector<int>{2, 3}));
  EXPECT_EQ(SeriesName(plan.series[1]), "XW-2F Primary Power Voltage (V)");
  EXPECT_EQ(SeriesName(plan.series[3]), "XW-2F Primary Power Current (mA)");
  EXPECT_EQ(plan.series[2].axis, 1);
}

TEST(ChartPlan, SatelliteFilterKeepsOnlyThatSatellitesSeries) {
  const std::vector<Row> rows = {{E, "", 1, 0}, {F, "", 2, 0}, {E, "", 3, 0}};
  const ChartPlan onlyF = Plan(rows, {{1}, false, SatelliteFilter::Xw2F});
  ASSERT_EQ(onlyF.series.size(), 1u);
  EXPECT_EQ(onlyF.series[0].satellite, F);
  EXPECT_EQ(onlyF.series[0].records(), std::vector<int>{2});
  const ChartPlan onlyE = Plan(rows, {{1}, false, SatelliteFilter::Xw2E});
  ASSERT_EQ(onlyE.series.size(), 1u);
  EXPECT_EQ(onlyE.series[0].records(), (std::vector<int>{1, 3}));
  // A run of XW-2E alone filtered to XW-2F shows an empty series, not XW-2E's values.
  const ChartPlan none = Plan({{E, "", 1, 0}}, {{1}, false, SatelliteFilter::Xw2F});
  ASSERT_EQ(none.series.size(), 1u);
  EXPECT_TRUE(none.series[0].keys().empty());
}

TEST(ChartPlan, TimeViewLeavesOutRecordsWithoutDateAndBreaksOverSilences) {
  const ChartPlan plan = Plan(
      {
          {E, "2016-03-01 12:00:00", 1, 0},
          {E, "12:00:05", 9, 0},  // no date: left out
          {E, "2016-03-01 12:00:10", 2, 0},
          {E, "2016-03-01 12:06:00", 3, 0},  // 350 s later: a new pass
          {E, "2016-03-01 12:11:00", 4, 0},  // exactly 300 s later: the same pass
          {E, "", 9, 0},
      },
      {{1}, true});
  EXPECT_EQ(plan.recordsWithoutTime, 2);
  EXPECT_EQ(TimeViewNote(plan), "2 records have no date and time and are not shown");
  ASSERT_EQ(plan.series.size(), 1u);
  const ChartSeries& s = plan.series[0];
  const double t0 = 1456833600;
  ASSERT_EQ(s.keys().size(), 5u);
  EXPECT_EQ(s.keys()[0], t0);
  EXPECT_EQ(s.keys()[1], t0 + 10);
  EXPECT_EQ(s.keys()[2], t0 + 185);  // the break, between the passes
  EXPECT_TRUE(std::isnan(s.values[2]));
  EXPECT_EQ(s.records()[2], 0);
  EXPECT_EQ(s.keys()[3], t0 + 360);
  EXPECT_EQ(s.keys()[4], t0 + 660);
  EXPECT_EQ(Finite(s.values), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(s.records(), (std::vector<int>{1, 3, 0, 4, 5}));
}

// The planner remembers the last date it read; texts in a row that share the date (or its first
// ten characters only) must give what each text gives alone.
TEST(ChartPlan, TimesInARowGiveWhatEachTextGivesAlone) {
  const std::vector<std::string> texts = {
      "2016-03-01 12:00:00",  "2016-03-01 12:00:00",
      "2016-03-01 23:59:59",  "2016-03-01 24:00:00",
      "2016-03-01 12:60:00",  "2016-03-01 12:00:60",
      "2016-03-01 12:00:051", "2016-03-01 12:00:05 UTC",
      "2016-03-01T12:00:05",  "2016-03-01 1:00:05",
      "2016-03-01 12-00:05",  "2016-03-01",
      "2016-03-01 12:00",     "",
      "2016-03-01 12:00:07",  "2016-03-02 00:00:00",
      "2016-03-01 00:00:01",  "1969-12-31 23:59:59",
      "1969-12-31 00:00:00",  "2016-03-01 12:00:08",
  };
  ChartPlanner planner({{1}, true});
  int n = 0;
  std::vector<double> expected;
  for (const std::string& text : texts) {
    const double value = ++n;
    planner.Add(n, text, Satellite::Xw2E, {&value, 1});
    if (const auto seconds = UtcSeconds(text)) expected.push_back(static_cast<double>(*seconds));
  }
  const ChartPlan plan = planner.Finish();
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(plan.series.size(), 1u);
  std::vector<double> keys;
  for (std::size_t k = 0; k < plan.series[0].keys().size(); ++k)
    if (plan.series[0].records()[k] != 0) keys.push_back(plan.series[0].keys()[k]);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(plan.recordsWithoutTime, static_cast<int>(texts.size() - expected.size()));
}

TEST(ChartPlan, TimeViewPutsLogsOfARunInTimeOrder) {
  const ChartPlan plan = Plan({{F, "2016-03-02 08:00:00", 1, 0},
                               {F, "2016-03-02 08:00:10", 2, 0},
                               {F, "2016-03-01 08:00:00", 3, 0}},
                              {{1}, true});
  ASSERT_EQ(plan.series.size(), 1u);
  EXPECT_EQ(plan.series[0].records(), (std::vector<int>{3, 0, 1, 2}));
  EXPECT_TRUE(std::is_sorted(plan.series[0].keys().begin(), plan.series[0].keys().end()));
  EXPECT_EQ(TimeViewNote(plan), "");
}

// Many logs whose times overlap (stations hearing the same passes), with records of the same
// second: the line runs along the time, records of one second in the run's order, and breaks lie
// exactly where consecutive times are more than five minutes apart.
class TimeMergeTest : public ::testing::TestWithParam<int> {};

TEST_P(TimeMergeTest, OverlappingLogsMergeAndBreakOverEverySilence) {
  std::mt19937 random(11);
  ChartPlanner planner({{1}, true});
  std::vector<std::pair<std::int64_t, int>> expected;  // (seconds, record)
  int n = 0;
  std::vector<std::int64_t> times;
  for (int log = 0; log < GetParam(); ++log) {
    // Every second log is another station's of the same pass: the same times.
    if (log % 2 == 0) {
      times.clear();
      std::int64_t t = 1456790400 + static_cast<std::int64_t>(random() % 20000);
      for (int i = 0; i < 75; ++i)
        times.push_back(t += random() % 3 == 0 ? 0 : static_cast<std::int64_t>(random() % 700));
    }
    for (const std::int64_t t : times) {
      ++n;
      const double value = n;
      planner.Add(n, UtcTimeText(t), Satellite::Xw2E, {&value, 1});
      expected.emplace_back(t, n);
    }
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> records;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    if (k > 0 && static_cast<double>(expected[k].first - expected[k - 1].first) > kChartGapSeconds)
      records.push_back(0);
    records.push_back(expected[k].second);
  }
  const ChartPlan plan = planner.Finish();
  ASSERT_EQ(plan.series.size(), 1u);
  EXPECT_EQ(plan.series[0].records(), records);
  EXPECT_TRUE(std::is_sorted(plan.series[0].keys().begin(), plan.series[0].keys().end()));
}

// Two logs take a merge of their own; more take a heap.
INSTANTIATE_TEST_SUITE_P(ChartPlan, TimeMergeTest, ::testing::Values(2, 40),
                         [](const auto& row) { return std::to_string(row.param) + "Logs"; });

TEST(ChartPlan, ChannelsOfOneUnitShareAnAxisEachNewUnitGetsOne) {
  const ChartPlan plan = Plan({{E, "", 1, 2}}, {{1, 2, 3, 6}});
  EXPECT_EQ(plan.units, (std::vector<std::string>{"V", "mA", "C"}));
  std::vector<int> axes;
  for (const ChartSeries& s : plan.series)
    axes.push_back(s.axis);
  EXPECT_EQ(axes, (std::vector<int>{0, 1, 0, 2}));
}

TEST(ChartPlan, ValueAxesGoLeftThenRightThenOnePlotPerUnit) {
  const auto places = [](std::size_t n) {
    std::vector<std::pair<int, bool>> out;
    for (const AxisPlace& p : PlaceValueAxes(n))
      out.emplace_back(p.plot, p.right);
    return out;
  };
  EXPECT_EQ(places(1), (std::vector<std::pair<int, bool>>{{0, false}}));
  EXPECT_EQ(places(2), (std::vector<std::pair<int, bool>>{{0, false}, {0, true}}));
  EXPECT_EQ(places(3), (std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {2, false}}));
}

TEST(ChartPlan, ValuesAreTakenThroughTheirFifteenDigitText) {
  const double third = 6 * 3.3 / 255 * 3;  // many more digits than the grid shows
  const ChartPlan plan = Plan({{E, "", third, 0}, {E, "", third, 0}}, {{1}});
  EXPECT_EQ(plan.series[0].values[0], 0.232941176470588);
  EXPECT_EQ(plan.series[0].values[1], 0.232941176470588);
}

TEST(ChartText, CaptionListsEachChannelWithItsUnit) {
  EXPECT_EQ(ChartCaption({1}), "Primary Power Voltage (V)");
  EXPECT_EQ(ChartCaption({10}), "Operation Mode");
  EXPECT_EQ(ChartCaption({1, 2, 13}),
            "Primary Power Voltage (V), Primary Power Current (mA), CRC Check result");
}

TEST(ChartText, HoverTellsRecordTimeAndValueAsTheGridWritesIt) {
  const ChartPlan one = Plan({{E, "", 3.3, 0}, {E, "", 3.456, 0}}, {{1}});
  EXPECT_EQ(HoverText(one, 0, 1, "12:00:01", ','), "Record 2, 12:00:01\n3,46 V");
  EXPECT_EQ(HoverText(one, 0, 0, "", '.'), "Record 1\n3.30 V");
  // Several series: the value is named by its series.
  const ChartPlan two = Plan({{E, "", 3.3, 120}, {F, "", 3.2, 118}}, {{1, 2}});
  EXPECT_EQ(HoverText(two, 3, 0, "2016-03-01 12:00:01 UTC", '.'),
            "Record 2, 2016-03-01 12:00:01 UTC\nXW-2F Primary Power Current (mA): 118.00 mA");
  // A break or a point that is not there tells nothing.
  const ChartPlan passes =
      Plan({{E, "2016-03-01 12:00:00", 1, 0}, {E, "2016-03-01 13:00:00", 2, 0}}, {{1}, true});
  EXPECT_EQ(HoverText(passes, 0, 1, "", '.'), "");
  EXPECT_EQ(HoverText(passes, 0, 9, "", '.'), "");
  EXPECT_EQ(HoverText(passes, 2, 0, "", '.'), "");
  // Words of the grid beside the number plotted.
  EXPECT_EQ(ChartValueText(15, 0, '.'), "0 (ON)");
  EXPECT_EQ(ChartValueText(13, 1, '.'), "1 (FAIL)");
}

TEST(ChartText, CopiedValuesHaveAHeaderAndOneLinePerRecordInView) {
  const ChartPlan plan =
      Plan({{E, "", 1.5, 0}, {F, "", 2, 0}, {E, "", 3, 0}, {F, "", 4.25, 0}}, {{1}});
  EXPECT_EQ(ValuesText(plan, 1.5, 3.5, ','),
            "Record\tXW-2E Primary Power Voltage (V)\tXW-2F Primary Power Voltage (V)\n"
            "2\t\t2\n"
            "3\t3\t\n");
  const ChartPlan time = Plan(
      {{E, "2016-03-01 12:00:00", 1.5, 7}, {E, "2016-03-01 12:00:04", 2.5, 8}}, {{1, 2}, true});
  EXPECT_EQ(ValuesText(time, 0, 2e9, ','),
            "Time (UTC)\tPrimary Power Voltage (V)\tPrimary Power Current (mA)\n"
            "2016-03-01 12:00:00\t1,5\t7\n"
            "2016-03-01 12:00:04\t2,5\t8\n");
}

TEST(ChartEnvelope, EachPixelColumnSpansItsLowestToItsHighestValue) {
  const std::vector<double> keys = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<double> values = {5, -1, 3, NAN, 7, 6, 2, 4};
  const Envelope lines = ColumnEnvelope(keys, values, 0.5, 8.5, 2, false);
  EXPECT_EQ(lines.keys, (std::vector<double>{2.5, 6.5}));
  EXPECT_EQ(lines.low, (std::vector<double>{-1, 2}));
  EXPECT_EQ(lines.high, (std::vector<double>{5, 7}));
  // Bars stand on zero; a column without a value is left out.
  const Envelope bars = ColumnEnvelope(keys, values, 4.5, 12.5, 4, true);
  EXPECT_EQ(bars.keys, (std::vector<double>{5.5, 7.5}));
  EXPECT_EQ(bars.low, (std::vector<double>{0, 0}));
  EXPECT_EQ(bars.high, (std::vector<double>{7, 4}));
  EXPECT_TRUE(ColumnEnvelope(keys, values, 3, 3, 10, true).keys.empty());
}

// Row labels are characters 12..19 of the time text, whatever the text holds; "hh:mm:ss" labels
// are kept in a compact form that must give them back as they were.
// The labels keep each row's date, so that the time axis reads no text again: row by row the
// seconds are those of the row's text, through changes of date, texts without one, and a return
// to an earlier date.
TEST(ChartRowLabelsTest, GiveBackTheSecondsOfEveryRowsText) {
  const std::vector<std::string> texts = {"2016-03-01 12:00:05",
                                          "2016-03-01 12:00:06;1;2;3",
                                          "",
                                          "2016-03-01 12:00:07",
                                          "2016-03-02 00:00:00",
                                          "2016-03-02 00:00:00",
                                          "2016-02-30 12:00:00",
                                          "2016-03-02 24:00:00",
                                          "2016-03-02 12:00:051",
                                          "x",
                                          "2016-03-01 23:59:59",
                                          "1969-12-31 23:59:59",
                                          "1969-12-31 00:00:00",
                                          "2016-03-01 12:00:08"};
  for (const std::size_t from : {std::size_t{0}, std::size_t{2}, std::size_t{6}}) {
    ChartRowLabels labels;
    labels.Resize(texts.size() - from);
    for (std::size_t r = from; r < texts.size(); ++r)
      labels.SetFromTimeText(r - from, texts[r]);
    std::size_t cursor = 0;
    for (std::size_t r = from; r < texts.size(); ++r)
      EXPECT_EQ(labels.Seconds(r - from, cursor), UtcSeconds(texts[r])) << texts[r];
  }
}

TEST(ChartRowLabelsTest, GiveBackEveryLabelAndMeasureTheWidest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2016-03-01 12:00:05", "12:00:05"},
      {"2016-03-01 12:00:05;1;2;3", "12:00:05"},
      {"2016-03-01 00:00:00", "00:00:00"},
      {"2016-03-01 23:59:59", "23:59:59"},
      {"2016-03-01 24:00:00", "24:00:00"},
      {"2016-03-01 12:60:00", "12:60:00"},
      {"2016-03-01 12:0", "12:0"},
      {"12:00:05", ""},
      {"", ""},
      {"2016-03-01 1x:00:05", "1x:00:05"},
      {"2016-03-01 12-00-05", "12-00-05"},
      {std::string("2016-03-01 \xff\x00:00:05", 19), std::string("\xff\x00:00:05", 8)}};
  ChartRowLabels labels;
  labels.Resize(cases.size() + 1);
  for (std::size_t r = 0; r < cases.size(); ++r)
    labels.SetFromTimeText(r, cases[r].first);
  for (std::size_t r = 0; r < cases.size(); ++r)
    EXPECT_EQ(labels[r], cases[r].second) << cases[r].first;
  EXPECT_EQ(labels[cases.size()], "");  // a row never set

  // Digits of different widths: "11:11:11" is narrower than "08:08:08" here.
  std::array<double, 256> advance{};
  advance.fill(1);
  advance['1'] = 0.5;
  advance['8'] = 2;
  ChartRowLabels times;
  times.Resize(2);
  times.SetFromTimeText(0, "2016-03-01 11:11:11");
  times.SetFromTimeText(1, "2016-03-01 08:08:08");
  EXPECT_EQ(times.Widest(advance), 3 * (1 + 2) + 2 * 1);  // "08:08:08"
}

TEST(ChartLinePoints, FewPointsAreKeptWithTheirNeighboursOutsideTheRange) {
  const std::vector<double> keys = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<double> values = {5, -1, 3, NAN, 7, 6, 2, 4};
  const LinePoints points = PointsToDraw(keys, values, 2.5, 5.5, 100);
  EXPECT_EQ(points.keys, (std::vector<double>{2, 3, 4, 5, 6}));
  EXPECT_TRUE(std::isnan(points.values[2]));
  EXPECT_EQ(PointsToDraw(keys, values, 0, 100, 100).keys, keys);
}

// Thinned, a line must look the same: in every pixel column its first, last, lowest and highest
// value, and every break, as in the whole series; and the keys still ascend. Cases: keys between
// the column edges; keys right on the edges (record numbers, one column each), and edges a
// rounding away from keys; times of 2016 in seconds.
struct DenseLineCase {
  const char* name;
  double firstKey, step, from, to;
  int columns;
};

class DenseLineTest : public ::testing::TestWithParam<DenseLineCase> {};

TEST_P(DenseLineTest, KeepsEachColumnsFirstLastLowestAndHighestAndItsBreaks) {
  const DenseLineCase& c = GetParam();
  std::mt19937 random(3);
  std::vector<double> keys, values;
  for (int k = 0; k < 100000; ++k) {
    keys.push_back(c.firstKey + k * c.step);
    values.push_back(k % 9973 == 500 ? NAN : static_cast<double>(random() % 1000) - 500);
  }
  const double from = c.from, to = c.to;
  const int columns = c.columns;
  const LinePoints points = PointsToDraw(keys, values, from, to, columns);
  EXPECT_TRUE(std::is_sorted(points.keys.begin(), points.keys.end()));
  // The neighbours before and after the range.
  EXPECT_EQ(points.keys.front(), *std::prev(std::lower_bound(keys.begin(), keys.end(), from)));
  EXPECT_EQ(points.keys.back(), *std::upper_bound(keys.begin(), keys.end(), to));
  const double width = (to - from) / columns;
  // Per column (split at breaks): first, last, lowest, highest.
  struct Stretch {
    double first, last, low, high;
  };
  const auto stretches = [&](const std::vector<double>& k, const std::vector<double>& v) {
    std::map<std::pair<int, int>, Stretch> out;  // (column, breaks before) -> stretch
    int breaks = 0;
    for (std::size_t i = 0; i < k.size(); ++i) {
      if (k[i] < from || k[i] > to) continue;
      if (std::isnan(v[i])) {
        ++breaks;
        continue;
      }
      const int column = std::min(columns - 1, static_cast<int>((k[i] - from) / width));
      auto [it, fresh] = out.try_emplace({column, breaks}, Stretch{v[i], v[i], v[i], v[i]});
      if (!fresh) {
        it->second.last = v[i];
        it->second.low = std::min(it->second.low, v[i]);
        it->second.high = std::max(it->second.high, v[i]);
      }
    }
    return std::pair{out, breaks};
  };
  const auto [whole, wholeBreaks] = stretches(keys, values);
  const auto [thinned, thinnedBreaks] = stretches(points.keys, points.values);
  EXPECT_EQ(thinnedBreaks, wholeBreaks);
  // At most four points a column, and a break costs one point and splits a column in two.
  EXPECT_LE(points.keys.size(),
            4u * static_cast<unsigned>(columns) + 5u * static_cast<unsigned>(wholeBreaks) + 2);
  ASSERT_EQ(thinned.size(), whole.size());
  for (const auto& [at, stretch] : whole) {
    const Stretch& t = thinned.at(at);
    EXPECT_EQ(t.first, stretch.first) << "column " << at.first;
    EXPECT_EQ(t.last, stretch.last) << "column " << at.first;
    EXPECT_EQ(t.low, stretch.low) << "column " << at.first;
    EXPECT_EQ(t.high, stretch.high) << "column " << at.first;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ChartLinePoints, DenseLineTest,
    ::testing::Values(DenseLineCase{"BetweenEdges", 0, 0.5, 1000.25, 41000.75, 300},
                      DenseLineCase{"RecordsOnTheEdges", 1, 1, 10, 90010, 1500},
                      DenseLineCase{"EdgesARoundingAway", 0, 0.1, 0.3, 9000.3, 3000},
                      DenseLineCase{"SecondsOf2016", 1456833600, 1, 1456833700, 1456923700, 1442}),
    [](const auto& row) { return std::string(row.param.name); });

// The pyramid's extremes of any stretch are those a pass over its values finds: the first of the
// lowest and of the highest value, NaN left out. Values of a few levels, so that ties are common;
// sizes around the blocks of 16, 32, 64... points.
TEST(ChartValuePyramid, FindsTheFirstLowestAndHighestOfAnyStretch) {
  std::mt19937 random(5);
  for (const std::size_t size :
       std::vector<std::size_t>{0, 1, 15, 16, 17, 31, 33, 64, 1000, 4099, 70001}) {
    std::vector<double> values(size);
    for (double& v : values)
      v = random() % 13 == 0 ? NAN : static_cast<double>(random() % 7) - 3;
    std::vector<double> keys(size);
    std::iota(keys.begin(), keys.end(), 1.0);
    const ValuePyramid pyramid(keys, values);
    EXPECT_EQ(pyramid.size(), size);
    std::vector<std::pair<std::size_t, std::size_t>> stretches = {{0, size}, {size, size}};
    for (int i = 0; i < 300 && size > 0; ++i) {
      const std::size_t a = random() % (size + 1);
      const std::size_t b = random() % (size + 1);
      stretches.emplace_back(std::min(a, b), std::max(a, b));
    }
    for (const auto& [from, to] : stretches) {
      std::optional<std::size_t> low, high;
      for (std::size_t k = from; k < to; ++k) {
        if (std::isnan(values[k])) continue;
        if (!low || values[k] < values[*low]) low = k;
        if (!high || values[k] > values[*high]) high = k;
      }
      const auto found = pyramid.Find(values, from, to);
      ASSERT_EQ(found.has_value(), low.has_value()) << size << ": " << from << ".." << to;
      if (!found) continue;
      EXPECT_EQ(found->low, *low) << size << ": " << from << ".." << to;
      EXPECT_EQ(found->high, *high) << size << ": " << from << ".." << to;
    }
  }
}

// Views at every zoom over random values with breaks: the envelope of each pixel column, found
// with the pyramid, is the lowest and highest of the points in it, counted point by point; the line
// keeps each column's first, last, lowest and highest value. The views lie at random places, and
// with edgesOnPoints every column edge falls right on a point (record numbers, a whole number of
// records a column).
struct PyramidViewCase {
  const char* name;
  double firstKey, step;
  double share;  // of the run in view
  int columns;
  bool edgesOnPoints;
};

class PyramidViewTest : public ::testing::TestWithParam<PyramidViewCase> {};

TEST_P(PyramidViewTest, ColumnsKeepTheExtremesOfTheirPoints) {
  const PyramidViewCase& c = GetParam();
  std::mt19937 random(17);
  constexpr int kPoints = 200000;
  std::vector<double> keys, values;
  for (int k = 0; k < kPoints; ++k) {
    keys.push_back(c.firstKey + k * c.step);
    // A pass of some 150 points, then a break, as the time axis has them.
    values.push_back(k % 151 == 150 ? NAN : static_cast<double>(random() % 2000) / 8 - 100);
  }
  const ValuePyramid pyramid(keys, values);
  const double runSpan = keys.back() - keys.front();
  for (int view = 0; view < 12; ++view) {
    double span = runSpan * c.share;
    double from =
        keys.front() - c.step / 2 + (runSpan - span) * static_cast<double>(random() % 1001) / 1000;
    if (c.edgesOnPoints) {
      const double perColumn = std::max(1.0, std::round(span / c.columns / c.step));
      span = perColumn * c.step * c.columns;
      // Every other view begins right on a leaf of the pyramid, 16 points.
      const std::size_t at = random() % static_cast<std::size_t>(kPoints / 2);
      from = keys[view % 2 == 0 ? at / 16 * 16 : at];
    }
    const double to = from + span;
    SCOPED_TRACE("view " + std::to_string(from) + ".." + std::to_string(to));
    // Column c spans from + c * width up to the next edge; the last one takes its right edge.
    const double width = (to - from) / c.columns;
    std::vector<double> edges;
    for (int column = 1; column < c.columns; ++column)
      edges.push_back(from + column * width);
    std::map<int, std::pair<double, double>> direct;  // column -> lowest, highest
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] < from || keys[k] > to || std::isnan(values[k])) continue;
      const int column =
          static_cast<int>(std::upper_bound(edges.begin(), edges.end(), keys[k]) - edges.begin());
      const auto it = direct.try_emplace(column, values[k], values[k]).first;
      it->second.first = std::min(it->second.first, values[k]);
      it->second.second = std::max(it->second.second, values[k]);
    }
    for (const bool withZero : {false, true}) {
      const Envelope envelope =
          ColumnEnvelope(keys, values, pyramid, from, to, c.columns, withZero);
      ASSERT_EQ(envelope.keys.size(), direct.size());
      std::size_t i = 0;
      for (const auto& [column, extremes] : direct) {
        EXPECT_DOUBLE_EQ(envelope.keys[i], from + (column + 0.5) * width) << "column " << column;
        EXPECT_EQ(envelope.low[i], withZero ? std::min(extremes.first, 0.0) : extremes.first)
            << "column " << column;
        EXPECT_EQ(envelope.high[i], withZero ? std::max(extremes.second, 0.0) : extremes.second)
            << "column " << column;
        ++i;
      }
    }

    // The line: per column of PointsToDraw's own placing (the key's offset over the width), the
    // same first, last, lowest and highest between breaks, and every break.
    const LinePoints points = PointsToDraw(keys, values, pyramid, from, to, c.columns);
    EXPECT_TRUE(std::is_sorted(points.keys.begin(), points.keys.end()));
    const auto stretches = [&](const std::vector<double>& k, const std::vector<double>& v) {
      std::map<std::pair<int, int>, std::array<double, 4>> out;  // (column, breaks) -> stretch
      int breaks = 0;
      for (std::size_t i = 0; i < k.size(); ++i) {
        if (k[i] < from || k[i] > to) continue;
        if (std::isnan(v[i])) {
          ++breaks;
          continue;
        }
        const int column = std::min(c.columns - 1, static_cast<int>((k[i] - from) / width));
        std::array<double, 4>& s =  // first, last, lowest, highest
            out.try_emplace({column, breaks}, std::array{v[i], v[i], v[i], v[i]}).first->second;
        s[1] = v[i];
        s[2] = std::min(s[2], v[i]);
        s[3] = std::max(s[3], v[i]);
      }
      return std::pair{out, breaks};
    };
    EXPECT_EQ(stretches(points.keys, points.values), stretches(keys, values));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ChartLinePoints, PyramidViewTest,
    ::testing::Values(PyramidViewCase{"WholeRun", 1, 1, 1.0, 1310, false},
                      PyramidViewCase{"ATenth", 1, 1, 0.1, 1310, false},
                      PyramidViewCase{"AHundredth", 0, 0.5, 0.01, 300, false},
                      PyramidViewCase{"FewerPointsThanColumns", 1, 1, 0.001, 700, false},
                      PyramidViewCase{"EdgesOnPointsOneEach", 1, 1, 0.003, 600, true},
                      PyramidViewCase{"EdgesOnPointsThreeEach", 1, 1, 0.01, 655, true},
                      PyramidViewCase{"EdgesOnPoints160Each", 1, 1, 0.5, 625, true},
                      PyramidViewCase{"SecondsOf2016", 1456833600, 4, 1.0, 1442, false}),
    [](const auto& row) { return std::string(row.param.name); });

// The same plan: points, and values bit for bit (NaN at the breaks).
void ExpectSamePlan(const ChartPlan& actual, const ChartPlan& expected) {
  EXPECT_EQ(actual.bothSatellites, expected.bothSatellites);
  EXPECT_EQ(actual.units, expected.units);
  EXPECT_EQ(actual.recordsWithoutTime, expected.recordsWithoutTime);
  ASSERT_EQ(actual.series.size(), expected.series.size());
  const auto bits = [](const std::vector<double>& values) {
    std::vector<std::uint64_t> out;
    for (double v : values)
      out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
  };
  for (std::size_t i = 0; i < expected.series.size(); ++i) {
    const ChartSeries& a = actual.series[i];
    const ChartSeries& e = expected.series[i];
    SCOPED_TRACE("series " + std::to_string(i) + ", channel " + std::to_string(e.channel));
    EXPECT_EQ(a.channel, e.channel);
    EXPECT_EQ(a.satellite, e.satellite);
    EXPECT_EQ(a.axis, e.axis);
    EXPECT_EQ(a.keys(), e.keys());
    EXPECT_EQ(a.records(), e.records());
    EXPECT_EQ(bits(a.values), bits(e.values));
  }
}

// A plan over the store looks each value up by the bytes its channel reads, and a plan of other
// channels takes the points of an earlier one: both must give what decoding every record gives.
// The run: random bytes, both satellites, records without a time, two logs overlapping in time, and
// silences to break at.
TEST(ChartPlan, PlansOverTheStoreGiveTheValuesOfTheDecodedRecords) {
  RecordStore store;
  LogDecoder decoder(store);
  store.StartRun();
  std::mt19937 random(11);
  std::vector<std::uint8_t> log;
  for (int i = 0; i < 600; ++i) {
    if (i >= 5) {
      // Every 20 s, ten minutes of silence halfway through each log; the second log covers the
      // first's times again.
      const int second = 43200 + (i % 300) * 20 + (i % 300 >= 150 ? 600 : 0);
      const std::string time = UtcTimeText(1456790400 + second);
      logsynth::AppendTimestampFrame(log, time + ";1;2;3");
    }
    std::vector<std::uint8_t> info(71);
    for (std::uint8_t& byte : info)
      byte = static_cast<std::uint8_t>(random());
    info[0] = info[1] = 0x40;  // positions 18 and 19
    logsynth::AppendKissFrame(log, logsynth::Ax25Frame("CQ", i % 3 ? "BJ1SF" : "BJ1SG", 0, info));
  }
  decoder.BeginLog();
  decoder.Feed(log);
  decoder.EndLog();
  ASSERT_EQ(store.RecordCount(), 600);

  std::vector<int> everyChannel;
  for (int channel = 0; channel < kChannelCount; ++channel)
    everyChannel.push_back(channel);
  for (const bool time : {false, true}) {
    for (const SatelliteFilter filter :
         {SatelliteFilter::Both, SatelliteFilter::Xw2E, SatelliteFilter::Xw2F}) {
      SCOPED_TRACE(std::string(time ? "time axis" : "record axis") + ", filter " +
                   std::to_string(static_cast<int>(filter)));
      const ChartRequest request{everyChannel, time, filter};
      ChartPlanner decoded(request);
      for (int n = 1; n <= store.RecordCount(); ++n)
        decoded.Add(n, store.Record(n));
      const ChartPlan expected = decoded.Finish();
      ASSERT_FALSE(expected.series.empty());
      ExpectSamePlan(PlanChart(store, RowLabels(store), request), expected);
      ExpectSamePlan(
          PlanOverPoints(PlanChart(store, RowLabels(store), {{5}, time, filter}), request, store),
          expected);
    }
  }
}

// The session: which channels are on the chart, and what a click does.
struct ChartSession {
  ChartSession() {
    session.InitChannelCaptions();
    WriteBytes(dir / "a.kss", Join({TelemetryLog("BJ1SF", 3), TelemetryLog("BJ1SG", 2)}));
    session.BeginOpen();
    session.FinishOpen(std::vector<std::string>{dir / "a.kss"});
    session.RunToEnd();
  }
  TempDir dir;
  Session session;
};

TEST(ChartSessionTest, CtrlClickAddsAndRemovesChannelsPlainClickGoesBackToOne) {
  ChartSession f;
  Session& s = f.session;
  s.ChooseChannel(1);
  s.ToggleChartChannel(2);
  s.ToggleChartChannel(6);
  EXPECT_EQ(s.chart().channels, (std::vector<int>{1, 2, 6}));
  EXPECT_EQ(s.screen().chartCaption,
            "Primary Power Voltage (V), Primary Power Current (mA), OBC Temperature (C)");
  EXPECT_EQ(s.screen().checkedSelector, 1);
  EXPECT_FALSE(s.chart().bars);  // several channels are lines, whatever "B" says
  EXPECT_TRUE(s.screen().showBars);
  EXPECT_EQ(s.chart().plan->units.size(), 3u);

  s.ToggleChartChannel(1);  // the first goes: the next is the chart's first channel now
  EXPECT_EQ(s.chart().channels, (std::vector<int>{2, 6}));
  EXPECT_EQ(s.SelectedChannel(), 2);
  s.ToggleChartChannel(6);
  s.ToggleChartChannel(2);  // the last channel stays
  EXPECT_EQ(s.chart().channels, std::vector<int>{2});
  EXPECT_TRUE(s.chart().bars);

  s.ToggleChartChannel(1);
  s.ChooseChannel(6);
  EXPECT_EQ(s.chart().channels, std::vector<int>{6});
  EXPECT_EQ(s.screen().chartCaption, "OBC Temperature (C)");
}

// A change of channels keeps the points of the chart only while the run stays: a new run of as
// many records is laid out and read anew.
TEST(ChartSessionTest, ANewRunOfAsManyRecordsIsPlottedAnew) {
  TempDir dir;
  Session s;
  s.InitChannelCaptions();
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 3, 10, "2016-03-01"));
  WriteBytes(dir / "b.kss", TelemetryLog("BJ1SF", 3, 200, "2016-03-05"));
  const auto open = [&](const char* name) {
    s.BeginOpen();
    s.FinishOpen(std::vector<std::string>{dir / name});
    s.RunToEnd();
  };
  open("a.kss");
  s.SetTimeAxis(true);
  s.ChooseChannel(1);
  const ChartPlan first = *s.chart().plan;
  open("b.kss");
  s.ToggleChartChannel(2);
  const ChartPlan second = *s.chart().plan;
  ASSERT_EQ(second.series.size(), 2u);
  EXPECT_NE(second.series[0].keys(), first.series[0].keys());
  EXPECT_NE(second.series[0].values, first.series[0].values);
  ExpectSamePlan(second, PlanChart(s.store(), RowLabels(s.store()), {{1, 2}, true}));
}

// On the time axis after the record axis, the records lie where their time texts say, read from
// the run's labels: as a plan made straight from the store.
TEST(ChartSessionTest, TimeAxisAfterTheRecordAxisPlacesRecordsByTheirTexts) {
  TempDir dir;
  Session s;
  s.InitChannelCaptions();
  WriteBytes(dir / "a.kss", Join({TelemetryLog("BJ1SF", 3, 10, "2016-03-05"),
                                  testing::TimestampFrame("2016-02-30 12:00:00;1;2;3"),
                                  testing::TelemetryFrameWith({{20, 7}}),
                                  TelemetryLog("BJ1SG", 2, 0, "2016-03-01"),
                                  TelemetryLog("BJ1SF", 12, 40, "2016-03-05")}));
  s.BeginOpen();
  s.FinishOpen(std::vector<std::string>{dir / "a.kss"});
  s.RunToEnd();
  s.ChooseChannel(1);
  ASSERT_FALSE(s.chart().plan->timeAxis);
  s.SetTimeAxis(true);
  const ChartPlan plan = *s.chart().plan;
  EXPECT_EQ(plan.recordsWithoutTime, 1);
  ExpectSamePlan(plan, PlanChart(s.store(), RowLabels(s.store()), {{1}, true}));
  s.SetSatelliteFilter(SatelliteFilter::Xw2F);
  ExpectSamePlan(*s.chart().plan,
                 PlanChart(s.store(), RowLabels(s.store()), {{1}, true, SatelliteFilter::Xw2F}));
}

TEST(ChartSessionTest, TimeAxisAndSatelliteFilterChangeTheChartOnly) {
  ChartSession f;
  Session& s = f.session;
  ASSERT_TRUE(s.chart().plan->bothSatellites);
  EXPECT_EQ(s.chart().plan->series.size(), 2u);
  const std::string value = s.screen().valueTexts[1];
  s.SetSatelliteFilter(SatelliteFilter::Xw2F);
  ASSERT_EQ(s.chart().plan->series.size(), 1u);
  EXPECT_EQ(s.chart().plan->series[0].records(), (std::vector<int>{4, 5}));
  s.SetTimeAxis(true);
  EXPECT_TRUE(s.chart().plan->timeAxis);
  EXPECT_EQ(s.chart().plan->series[0].keys().front(), 1456833600);
  // The grid and the scroll bar go on over every record.
  EXPECT_EQ(s.screen().valueTexts[1], value);
  EXPECT_EQ(s.screen().scrollMaximum, 5);
  EXPECT_EQ(s.chart().labels->size(), 5u);
  EXPECT_EQ(s.chart().decimalMark, s.decimalMark());
}

}  // namespace
}  // namespace orvanel
