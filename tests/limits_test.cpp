// Limits: the limits file, the level of each record with persistence, and the same levels in the
// grid's state, the plotting CSV, the limits report and orvanel-cli's exit status.
#include "telemetry/limits.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_limits.h"
#include "app/session.h"
#include "app/settings.h"
#include "decoder/time_text.h"
#include "logsynth/logsynth.h"
#include "output/limits_report.h"
#include "output/plot_csv.h"
#include "telemetry/channel_table.h"
#include "test_files.h"

namespace orvanel {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteBytes;
using Level = LimitLevel;

// Short names for the three levels; the checks below rely on their order, Ok below Yellow below
// Red, through >= and std::max.
constexpr Level kOk = Level::Ok;
constexpr Level kYellow = Level::Yellow;
constexpr Level kRed = Level::Red;

// A refused limits file, the line the problem must name, and a piece of the reason text it must
// contain.
struct BadFile {
  const char* text;
  int line;
  const char* reason;  // a part of the reason
};

class RefusedLimitsFile : public ::testing::TestWithParam<BadFile> {};

// The reason is matched by substring, so the test holds whatever else the message says;
// parsed.limits must be empty even where earlier lines were fine, as in the first case.
TEST_P(RefusedLimitsFile, NamesTheLineAndTheReason) {
  const ParsedLimits parsed = ParseLimits(GetParam().text);
  ASSERT_TRUE(parsed.problem.has_value());
  EXPECT_EQ(parsed.problem->line, GetParam().line);
  EXPECT_NE(parsed.problem->reason.find(GetParam().reason), std::string::npos)
      << parsed.problem->reason;
  EXPECT_TRUE(parsed.limits.Empty()) << "a faulty file is refused as a whole";
}

// Bounds come in the order RED_LOW YELLOW_LOW YELLOW_HIGH RED_HIGH, with '-' for one not set, and
// the order checks skip unset bounds: '6 - - 5' compares red high with red low. Channels with
// states take 'red' and 'yellow' lists of state texts instead of numbers, and each form is refused
// on the other kind of channel.
INSTANTIATE_TEST_SUITE_P(
    Limits, RefusedLimitsFile,
    ::testing::Values(
        BadFile{"# fine\n6 = 1 2 3 4\nBattery Voltage 1 2 3 4\n", 3, "no '='"},
        BadFile{"Battery Voltag = 1 2 3 4\n", 1, "neither a channel number nor"},
        BadFile{"92 = 1 2 3 4\n", 1, "there is no channel 92"},
        BadFile{"17 = 1 2 3 4\n", 1, "carries no value"},
        BadFile{"12 = 1 2 3\n", 1, "4 bounds are needed"},
        BadFile{"12 = 1 2 3 4 5\n", 1, "4 bounds are needed"},
        BadFile{"12 = 6,5 7 8 9\n", 1, "'6,5' is not a number"},
        BadFile{"12 = 6.5 7 nan 9\n", 1, "'nan' is not a number"},
        BadFile{"12 = 6.5 7 8 9 persistence 0\n", 1, "persistence needs a whole number"},
        BadFile{"12 = 6.5 7 8 9 persistence 2.5\n", 1, "persistence needs a whole number"},
        BadFile{"12 = 7 6.5 8 9\n", 1, "YELLOW_LOW 6.5 is below RED_LOW 7"},
        BadFile{"12 = - 7 8 7.9\n", 1, "RED_HIGH 7.9 is below YELLOW_HIGH 8"},
        BadFile{"12 = 6 - - 5\n", 1, "RED_HIGH 5 is below RED_LOW 6"},
        BadFile{"6 = 1 2 3 4\nOBC temperature = 1 2 3 4\n", 2, "has limits on line 1 already"},
        BadFile{"12 = red OFF\n", 1, "shows numbers"},
        BadFile{"Autonomous Operation = 0 0 1 1\n", 1, "shows states (ON, OFF)"},
        BadFile{"Autonomous Operation = red ONN\n", 1, "'ONN' is not a state"},
        BadFile{"Autonomous Operation = red OFF yellow off\n", 1, "both red and yellow"},
        BadFile{"Autonomous Operation = red OFF red ON\n", 1, "'red' is given twice"},
        BadFile{"Autonomous Operation = red\n", 1, "an empty state"},
        BadFile{"Operation Mode = red Mode 6,,Mode 7\n", 1, "an empty state"},
        BadFile{"12 =\n", 1, "no limits after '='"},
        BadFile{" = 1 2 3 4\n", 1, "no channel before '='"}));

TEST(Limits, FileTakesNumbersNamesCommentsUnsetBoundsAndStates) {
  // Exercises CRLF endings, blank and comment lines, names in any case and spacing, a leading '+',
  // no spaces around '=', and a trailing comment.
  const ParsedLimits parsed = ParseLimits(
      "# comment\r\n"
      "\n"
      "  battery   VOLTAGE = 6.5 - 8.4 +8.6 persistence 3 # after a comment\r\n"
      "6=-10 0 40 50\n"
      "Operation Mode = yellow mode 7 red Mode 6, Mode 8: CW Beacon\n"
      "10 = red Mode 6 yellow Mode 7\n");
  // Mode texts hold commas, so a long mode text is cut at its comma and refused; "Mode n" works.
  ASSERT_TRUE(parsed.problem.has_value());
  EXPECT_EQ(parsed.problem->line, 5);

  // The same kinds of line without the refused mode text parse, and so does a line of four dashes.
  const ParsedLimits good = ParseLimits(
      "  battery   VOLTAGE = 6.5 - 8.4 +8.6 persistence 3 # after a comment\r\n"
      "6=-10 0 40 50\n"
      "Operation Mode = yellow mode 7 red Mode 6, Mode 8\n"
      "Primary Power Voltage = - - - -\n"
      "Ant Deployment Master = red OFF\n");
  ASSERT_FALSE(good.problem.has_value()) << good.problem->reason;
  const ChannelLimit* battery = good.limits.For(12);
  ASSERT_NE(battery, nullptr);
  EXPECT_EQ(battery->redLow, 6.5);
  // The '-' in the second place leaves yellow low without a value while the other three bounds are
  // set.
  EXPECT_FALSE(battery->yellowLow.has_value());
  EXPECT_EQ(battery->yellowHigh, 8.4);
  EXPECT_EQ(battery->redHigh, 8.6);
  EXPECT_EQ(battery->persistence, 3);
  EXPECT_EQ(good.limits.For(6)->redLow, -10);
  // Operation Mode's state lists are checked against raw mode numbers: 6 and 8 are red, 7 is
  // yellow, and any other number is ok.
  EXPECT_EQ(ValueLevel(*good.limits.For(10), 6), kRed);
  EXPECT_EQ(ValueLevel(*good.limits.For(10), 8), kRed);
  EXPECT_EQ(ValueLevel(*good.limits.For(10), 7), kYellow);
  EXPECT_EQ(ValueLevel(*good.limits.For(10), 3), kOk);
  EXPECT_EQ(ValueLevel(*good.limits.For(31), 1), kRed);
  EXPECT_EQ(ValueLevel(*good.limits.For(31), 0), kOk);
}

// OverrideWith replaces each channel the user's set names as a whole: channel 6 takes all four new
// bounds, the all-dash line removes channel 12, and channel 1, which the user does not name, keeps
// the profile's limits.
TEST(Limits, AUsersLineReplacesAProfilesAndAllDashesTakeItAway) {
  LimitSet profile = ParseLimits("6 = -10 0 40 50\n12 = 6 7 8 9\n1 = - - 20 30\n").limits;
  const LimitSet user = ParseLimits("6 = -20 -10 30 40\n12 = - - - -\n").limits;
  profile.OverrideWith(user);
  ASSERT_NE(profile.For(6), nullptr);
  EXPECT_EQ(profile.For(6)->redLow, -20);
  EXPECT_EQ(profile.For(12), nullptr);
  EXPECT_NE(profile.For(1), nullptr);
}

// A value exactly on a bound counts on the good side: 6.5 is not below red low 6.5 but is below
// yellow low 7, and 8.6 is above yellow high but not above red high. A value inside the yellow
// bounds gives empty text, and a state limit names the state instead of a bound.
TEST(Limits, CrossedLimitTextNamesTheBoundAndUnit) {
  const LimitSet limits =
      ParseLimits("12 = 6.5 7 8.4 8.6\nAutonomous Operation = red OFF\n").limits;
  EXPECT_EQ(CrossedLimitText(*limits.For(12), 6.4), "below red low 6.5 V");
  EXPECT_EQ(CrossedLimitText(*limits.For(12), 6.5), "below yellow low 7 V");
  EXPECT_EQ(CrossedLimitText(*limits.For(12), 8.5), "above yellow high 8.4 V");
  EXPECT_EQ(CrossedLimitText(*limits.For(12), 8.6), "above yellow high 8.4 V");
  EXPECT_EQ(CrossedLimitText(*limits.For(12), 8.61), "above red high 8.6 V");
  EXPECT_EQ(CrossedLimitText(*limits.For(12), 7), "");
  EXPECT_EQ(CrossedLimitText(*limits.For(15), 1), "OFF is a red state");
}

// The generated log: each limited channel just below, on and just above each of its bounds, with
// persistence counted per satellite while the satellites take turns.
constexpr const char* kBoundaryLimits =
    "OBC Temperature = -10 0 40 50\n"
    "Bat Voltage Tresh1 = 6.5 6.8 7.2 7.5 persistence 2\n"
    "Autonomous Operation = red OFF\n"
    "10 = red Mode 6 yellow Mode 7\n";
// Their columns in the plotting CSV, by channel number.
constexpr std::array<int, 4> kLimited = {6, 10, 15, 69};

// One synthetic record and the levels the checker must give it; the persistence rows depend on the
// order of the whole list, not on each record alone.
struct BoundaryRecord {
  Satellite satellite;
  int obcTemperature;
  double threshold1;
  bool autonomousOn;
  int mode;
  // Expected levels of channels 6, 10, 15 and 69.
  std::array<Level, 4> levels;
};

const std::vector<BoundaryRecord>& BoundaryRecords() {
  using S = Satellite;
  // Built once and shared. With persistence 2 counted per satellite, XW-2E's second 7.21 in a row
  // turns yellow at record 16 although an XW-2F record came between. At record 18 XW-2E has three
  // yellows in a row but one red, so it stays yellow until record 19. XW-2F's 7.20 at record 17
  // sits on the yellow high bound and resets its count, so its 7.51 at record 20 is still ok and
  // turns red only at record 22.
  static const std::vector<BoundaryRecord> records = {
      // OBC temperature, persistence 1: on a bound is on the good side.
      {S::Xw2E, -11, 7.0, true, 3, {kRed, kOk, kOk, kOk}},
      {S::Xw2E, -10, 7.0, true, 3, {kYellow, kOk, kOk, kOk}},
      {S::Xw2E, -9, 7.0, true, 3, {kYellow, kOk, kOk, kOk}},
      {S::Xw2E, -1, 7.0, true, 3, {kYellow, kOk, kOk, kOk}},
      {S::Xw2E, 0, 7.0, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2E, 1, 7.0, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2E, 39, 7.0, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2E, 40, 7.0, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2E, 41, 7.0, true, 3, {kYellow, kOk, kOk, kOk}},
      {S::Xw2E, 49, 7.0, true, 3, {kYellow, kOk, kOk, kOk}},
      {S::Xw2E, 50, 7.0, true, 3, {kYellow, kOk, kOk, kOk}},
      {S::Xw2E, 51, 7.0, true, 3, {kRed, kOk, kOk, kOk}},
      {S::Xw2E, 20, 7.0, true, 3, {kOk, kOk, kOk, kOk}},
      // Threshold 1, persistence 2, counted per satellite while XW-2E and XW-2F take turns.
      {S::Xw2E, 20, 7.21, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2F, 20, 7.21, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2E, 20, 7.21, true, 3, {kOk, kOk, kOk, kYellow}},
      {S::Xw2F, 20, 7.20, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2E, 20, 7.51, true, 3, {kOk, kOk, kOk, kYellow}},
      {S::Xw2E, 20, 7.51, true, 3, {kOk, kOk, kOk, kRed}},
      {S::Xw2F, 20, 7.51, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2E, 20, 7.50, true, 3, {kOk, kOk, kOk, kYellow}},
      {S::Xw2F, 20, 7.51, true, 3, {kOk, kOk, kOk, kRed}},
      {S::Xw2E, 20, 7.19, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2E, 20, 6.79, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2E, 20, 6.80, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2E, 20, 6.79, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2E, 20, 6.49, true, 3, {kOk, kOk, kOk, kYellow}},
      {S::Xw2E, 20, 6.49, true, 3, {kOk, kOk, kOk, kRed}},
      {S::Xw2E, 20, 6.50, true, 3, {kOk, kOk, kOk, kYellow}},
      {S::Xw2E, 20, 6.81, true, 3, {kOk, kOk, kOk, kOk}},
      {S::Xw2F, 20, 7.0, true, 3, {kOk, kOk, kOk, kOk}},
      // States, and the long mode text matched by "Mode n".
      {S::Xw2F, 20, 7.0, false, 3, {kOk, kOk, kRed, kOk}},
      {S::Xw2F, 20, 7.0, true, 6, {kOk, kRed, kOk, kOk}},
      {S::Xw2F, 20, 7.0, true, 7, {kOk, kYellow, kOk, kOk}},
      {S::Xw2F, 20, 7.0, true, 5, {kOk, kOk, kOk, kOk}},
  };
  return records;
}

// Gives record i the time 10:MM:SS with MM = i / 60 and SS = i % 60, e.g. i = 8 gives 10:00:08, so
// the times are distinct and rise with i.
std::string BoundaryTime(std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "2016-03-01 10:%02d:%02d", static_cast<int>(i / 60),
                static_cast<int>(i % 60));
  return text;
}

std::vector<std::uint8_t> BoundaryLog() {
  std::vector<std::uint8_t> log;
  const auto& records = BoundaryRecords();
  // Each record is a text timestamp frame followed by a telemetry frame; XW-2F's records use
  // callsign BJ1SG and the XW-2F satellite number, the others BJ1SF and the XW-2E number.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const BoundaryRecord& r = records[i];
    logsynth::TelemetryValues values;
    values.obcTemperature = r.obcTemperature;
    values.batteryVoltageThresholds[0] = r.threshold1;
    // The satellite reports 0 for on: logsynth's true is the bit set, which shows OFF.
    values.autonomousOperation = !r.autonomousOn;
    values.operationMode = r.mode;
    const bool f = r.satellite == Satellite::Xw2F;
    values.satelliteNumber = f ? logsynth::kSatelliteNumberXw2f : logsynth::kSatelliteNumberXw2e;
    logsynth::AppendTimestampFrame(log, BoundaryTime(i) + ";1;0;0");
    logsynth::AppendKissFrame(log, logsynth::TelemetryFrame(f ? "BJ1SG" : "BJ1SF", values));
  }
  return log;
}

// dir is declared first, so it exists before the constructor body writes the log into it and it
// outlives session.
struct BoundaryRun {
  // Captions and limits are set before the log is opened, so every record is checked as RunToEnd
  // reads it.
  BoundaryRun() {
    WriteBytes(dir / "boundary.kss", BoundaryLog());
    const ParsedLimits parsed = ParseLimits(kBoundaryLimits);
    EXPECT_FALSE(parsed.problem.has_value());
    limits = parsed.limits;
    session.InitChannelCaptions();
    session.SetLimits(limits);
    session.BeginOpen();
    session.FinishOpen(std::vector<std::string>{dir / "boundary.kss"});
    session.RunToEnd();
  }
  TempDir dir;
  LimitSet limits;
  Session session;
};

// ScrollTo numbers records from 1; a limit tip must be present exactly when the shown level is not
// ok.
TEST(Limits, EveryRecordOfTheBoundaryLogHasItsLevelInTheGrid) {
  BoundaryRun run;
  const auto& records = BoundaryRecords();
  ASSERT_EQ(run.session.store().RecordCount(), static_cast<int>(records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    run.session.ScrollTo(static_cast<int>(i + 1));
    const Screen& screen = run.session.screen();
    for (std::size_t k = 0; k < kLimited.size(); ++k) {
      const auto c = static_cast<std::size_t>(kLimited[k]);
      EXPECT_EQ(screen.valueLevels[c], records[i].levels[k])
          << "record " << i + 1 << ", channel " << kLimited[k] << " showing "
          << screen.valueTexts[c];
      EXPECT_EQ(screen.limitTips[c].empty(), records[i].levels[k] == kOk);
    }
  }
  // A yellow that is still waiting to count as red says so.
  run.session.ScrollTo(18);
  EXPECT_EQ(run.session.screen().limitTips[69],
            "yellow limit: above red high 7.5 V (counts as red after 2 records in a row)");
}

// Splits on every comma, with no quoting. std::getline drops an empty last field, so a trailing
// comma adds one back, which keeps 'a,' at two fields.
std::vector<std::string> SplitCsvLine(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');)
    fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

// The plot CSV must end with one level column per limited channel, in the order of kLimited, and
// every data line must have as many fields as the header.
TEST(Limits, EveryRecordOfTheBoundaryLogHasItsLevelInThePlotCsv) {
  BoundaryRun run;
  const std::string path = run.dir / "plot.csv";
  run.session.WritePlotCsvFile(path);
  const std::string csv = ReadText(path);
  std::stringstream in(csv);
  std::string header;
  std::getline(in, header);
  EXPECT_TRUE(header.ends_with(
      ",CPU Reset Count,OBC Temperature limit,Operation Mode limit,Autonomous Operation limit,"
      "Bat Voltage Tresh1 limit"))
      << header;
  const auto& records = BoundaryRecords();
  std::size_t i = 0;
  for (std::string line; std::getline(in, line); ++i) {
    ASSERT_LT(i, records.size());
    const std::vector<std::string> fields = SplitCsvLine(line);
    ASSERT_EQ(fields.size(), SplitCsvLine(header).size());
    for (std::size_t k = 0; k < kLimited.size(); ++k) {
      // The four level columns are the last four fields, so index fields.size() - 4 + k holds the
      // level of channel kLimited[k].
      EXPECT_EQ(fields[fields.size() - 4 + k], LevelName(records[i].levels[k]))
          << "record " << i + 1 << ", channel " << kLimited[k];
    }
  }
  // One line per record, no more and no fewer.
  EXPECT_EQ(i, records.size());
  // Without limits the plotting CSV stays as it was.
  EXPECT_EQ(PlotCsvText(run.session.store()).find(" limit"), std::string::npos);
}

// The excursions the expected levels make: runs of a satellite's records that are not ok.
std::vector<Excursion> ExpectedExcursions() {
  std::vector<Excursion> expected;
  std::map<std::pair<int, int>, std::size_t> open;  // (satellite, channel) -> excursion
  const auto& records = BoundaryRecords();
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::size_t k = 0; k < kLimited.size(); ++k) {
      const auto key = std::pair(static_cast<int>(records[i].satellite), kLimited[k]);
      const Level level = records[i].levels[k];
      const auto at = open.find(key);
      if (level == kOk) {
        if (at != open.end()) open.erase(at);
        continue;
      }
      const int n = static_cast<int>(i + 1);
      if (at == open.end()) {
        Excursion e;
        e.channel = kLimited[k];
        e.satellite = records[i].satellite;
        e.level = level;
        e.firstRecord = e.lastRecord = n;
        e.timeText = BoundaryTime(i);
        open[key] = expected.size();
        expected.push_back(e);
      } else {
        Excursion& e = expected[at->second];
        e.lastRecord = n;
        e.level = std::max(e.level, level);
      }
    }
  }
  return expected;
}

// The CSV report is compared row by row with the excursions that the expected levels imply. No
// boundary record has two channels off ok, and times rise with the record, so time order is the
// order in which the excursions open.
TEST(Limits, TheReportListsEveryExcursionOfTheBoundaryLogByTime) {
  BoundaryRun run;
  const LimitChecker* checker = run.session.limitChecker();
  ASSERT_NE(checker, nullptr);
  const std::vector<Excursion> expected = ExpectedExcursions();
  const std::string csv = LimitsReportText(checker->Excursions(), checker->CheckedRecords(), true);
  std::stringstream in(csv);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "time_utc,satellite,channel,level,first_record,last_record,extreme_value,unit");
  std::vector<std::string> rows;
  while (std::getline(in, line))
    rows.push_back(line);
  ASSERT_EQ(rows.size(), expected.size()) << csv;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string> fields = SplitCsvLine(rows[i]);
    ASSERT_EQ(fields.size(), 8u) << rows[i];
    EXPECT_EQ(fields[2], ChannelAt(expected[i].channel).name) << rows[i];
    EXPECT_EQ(fields[3], LevelName(expected[i].level)) << rows[i];
    EXPECT_EQ(fields[4], std::to_string(expected[i].firstRecord)) << rows[i];
    EXPECT_EQ(fields[5], std::to_string(expected[i].lastRecord)) << rows[i];
    EXPECT_EQ(fields[0], IsoTimeText(expected[i].timeText)) << rows[i];
  }
  // The extremes: the farthest beyond the limits, of the worst level.
  EXPECT_EQ(rows[0], "2016-03-01T10:00:00Z,XW-2E,OBC Temperature,red,1,4,-11,C");
  EXPECT_EQ(rows[1], "2016-03-01T10:00:08Z,XW-2E,OBC Temperature,red,9,12,51,C");
  // Threshold 1's red run at records 27..29 holds 6.49, 6.49 and 6.50, so its extreme is 6.49; a
  // state limit's extreme is the state text, with an empty unit.
  EXPECT_NE(csv.find(",XW-2E,Bat Voltage Tresh1,red,27,29,6.49,V\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",XW-2F,Operation Mode,red,33,34,Mode 6,\n"), std::string::npos) << csv;
  // With false, the report is text instead of CSV: a summary line first, then columns padded with
  // spaces.
  const std::string text =
      LimitsReportText(checker->Excursions(), checker->CheckedRecords(), false);
  EXPECT_TRUE(text.starts_with("Limits: " + std::to_string(expected.size()) + " excursions ("))
      << text;
  EXPECT_NE(text.find("2016-03-01 10:00:00  XW-2E      OBC Temperature       red        1     "
                      "4  -11 C\n"),
            std::string::npos)
      << text;
}

// A time text that is not a date sorts after every dated excursion; dated ones sort by time, not
// by firstRecord.
TEST(Limits, ExcursionsWithoutADateComeLastAndTheRestByTime) {
  std::vector<Excursion> excursions(3);
  excursions[0].timeText = "no time";
  excursions[0].firstRecord = 1;
  excursions[1].timeText = "2016-03-02 00:00:00";
  excursions[1].firstRecord = 2;
  excursions[2].timeText = "2016-03-01 00:00:00";
  excursions[2].firstRecord = 3;
  const std::vector<Excursion> sorted = ExcursionsByTime(excursions);
  EXPECT_EQ(sorted[0].firstRecord, 3);
  EXPECT_EQ(sorted[1].firstRecord, 2);
  EXPECT_EQ(sorted[2].firstRecord, 1);
}

// Opening the same file again must start counts and excursions from nothing, so the number of
// excursions matches instead of doubling.
TEST(Limits, ANewRunStartsTheCountsAndExcursionsAgain) {
  BoundaryRun run;
  const std::size_t first = run.session.limitChecker()->Excursions().size();
  run.session.BeginOpen();
  run.session.FinishOpen(std::vector<std::string>{run.dir / "boundary.kss"});
  run.session.RunToEnd();
  EXPECT_EQ(run.session.limitChecker()->Excursions().size(), first);
}

// The rules as plainly as they can be put: each record's values decoded in full, the counts of
// records in a row at each level kept per satellite and channel.
class PlainChecker {
 public:
  // Copies the limits and keeps one Track per satellite and limit, indexed the same way as
  // limits_.
  explicit PlainChecker(const LimitSet& limits) : limits_(limits.Limits()) {
    for (auto& tracks : tracks_)
      tracks.resize(limits_.size());
  }

  // For each limit, takes the decoded value's raw level and counts records in a row per satellite,
  // with reds counting as yellows too. The level is red once reds reach persistence, else yellow
  // once yellows do: with persistence 2, raw red then red gives ok then red, and raw red then
  // yellow gives ok then yellow.
  void Check(int n, const std::string& time, Satellite satellite, const std::uint8_t* telemetry) {
    std::array<double, kChannelCount> values{};
    DecodeChannels(telemetry, values);
    levels_.clear();
    for (std::size_t k = 0; k < limits_.size(); ++k) {
      const ChannelLimit& limit = limits_[k];
      const double value = values[static_cast<std::size_t>(limit.channel)];
      const Level raw = ValueLevel(limit, value);
      Track& track = tracks_[static_cast<std::size_t>(satellite)][k];
      track.yellows = raw >= kYellow ? track.yellows + 1 : 0;
      track.reds = raw == kRed ? track.reds + 1 : 0;
      const Level level = track.reds >= limit.persistence      ? kRed
                          : track.yellows >= limit.persistence ? kYellow
                                                               : kOk;
      levels_.push_back(level);
      // An ok level ends this satellite's open excursion on the channel and marks it closed, so it
      // compares equal to the checker's.
      if (level == kOk) {
        if (track.open) excursions[*track.open].open = false;
        track.open.reset();
        continue;
      }
      // A new excursion starts at level ok, so the level check below raises it and, on red,
      // records it in newRed.
      if (!track.open) {
        track.open = excursions.size();
        Excursion opened;
        opened.channel = limit.channel;
        opened.satellite = satellite;
        opened.level = kOk;
        opened.firstRecord = n;
        opened.timeText = time;
        opened.extremeValue = value;
        opened.extremeRecord = n;
        excursions.push_back(opened);
        track.extremeRaw = raw;
      }
      Excursion& e = excursions[*track.open];
      e.lastRecord = n;
      // Worse: a worse level, or a number farther outside the range between the inner bounds.
      const auto outside = [&limit](double v) {
        const auto low = limit.yellowLow ? limit.yellowLow : limit.redLow;
        const auto high = limit.yellowHigh ? limit.yellowHigh : limit.redHigh;
        return low && v < *low ? *low - v : high && v > *high ? v - *high : 0.0;
      };
      // The extreme moves only to a worse raw level, or to a number farther out at the same raw
      // level; for a state limit the first value at the worst raw level stays.
      if (raw > track.extremeRaw || (raw == track.extremeRaw && !limit.HasStates() &&
                                     outside(value) > outside(e.extremeValue))) {
        e.extremeValue = value;
        e.extremeRecord = n;
        track.extremeRaw = raw;
      }
      if (level > e.level) {
        e.level = level;
        // newRed gets each excursion once, when it first turns red, since no level is above red.
        if (level == kRed) newRed.push_back(*track.open);
      }
    }
  }

  const std::vector<Level>& Levels() const { return levels_; }

  std::vector<Excursion> excursions;
  std::vector<std::size_t> newRed;

 private:
  // Per satellite and limit: records in a row at yellow or worse, records in a row at red, the
  // index of the open excursion if any, and the raw level of that excursion's extreme.
  struct Track {
    int yellows = 0;
    int reds = 0;
    std::optional<std::size_t> open;
    Level extremeRaw = kOk;
  };
  std::vector<ChannelLimit> limits_;
  std::array<std::vector<Track>, 2> tracks_;
  std::vector<Level> levels_;
};

// Names every compared field, so a failed comparison shows which of them differ.
std::string Describe(const Excursion& e) {
  return std::to_string(e.channel) + "/" + std::to_string(static_cast<int>(e.satellite)) + " " +
         std::string(LevelName(e.level)) + " " + std::to_string(e.firstRecord) + ".." +
         std::to_string(e.lastRecord) + " '" + e.timeText + "' extreme " +
         std::to_string(e.extremeValue) + " at " + std::to_string(e.extremeRecord) +
         (e.open ? " open" : "");
}

// Compares all fields, open included, with exact equality of extremeValue, and stops at the first
// difference through ASSERT.
void ExpectSameExcursions(const std::vector<Excursion>& got, const std::vector<Excursion>& want,
                          int afterRecord) {
  ASSERT_EQ(got.size(), want.size()) << "after record " << afterRecord;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Excursion& a = got[i];
    const Excursion& b = want[i];
    const bool same = a.channel == b.channel && a.satellite == b.satellite && a.level == b.level &&
                      a.firstRecord == b.firstRecord && a.lastRecord == b.lastRecord &&
                      a.timeText == b.timeText && a.extremeValue == b.extremeValue &&
                      a.extremeRecord == b.extremeRecord && a.open == b.open;
    ASSERT_TRUE(same) << "after record " << afterRecord << ", excursion " << i << ": "
                      << Describe(a) << ", wanted " << Describe(b);
  }
}

// Records of random bytes, each byte mostly kept from the satellite's record before so that
// channels stay at a level for a while, from both satellites in turns of random length: the
// checker finds the levels and excursions that the plain rules find, asked for as it goes.
TEST(Limits, TheCheckerAgreesWithThePlainRulesOnRandomRecords) {
  const ParsedLimits parsed = ParseLimits(
      "1 = 5 8 16 20\n"                           // one byte
      "11 = -600 -400 1000 1200 persistence 3\n"  // two bytes, some bits
      "12 = 6.5 7.0 8.4 8.6 persistence 2\n"
      "90 = - - 100 200 persistence 2\n"  // the record's last byte
      "6 = -10 0 40 - \n"
      "10 = red Mode 7 yellow Mode 1, Mode 2\n"  // states from bits of a byte
      "15 = red OFF persistence 2\n"
      "29 = yellow DEPLOYED\n");  // reads no byte: always yellow
  ASSERT_FALSE(parsed.problem.has_value()) << parsed.problem->reason;
  LimitChecker checker(parsed.limits);
  PlainChecker plain(parsed.limits);
  std::mt19937 random(20160301);
  // Each satellite's last record is kept and about one byte in sixteen changes per record, so
  // levels hold for runs of records.
  std::array<std::array<std::uint8_t, kTelemetryByteCount>, 2> last{};
  Satellite satellite = Satellite::Xw2E;
  std::string time;
  std::vector<std::pair<Satellite, std::vector<Level>>> history;
  constexpr int kRecords = 6000;
  // The satellite switches with chance 1 in 8 per record; the time changes with chance 1 in 4 and
  // is then empty 1 in 10 times.
  for (int n = 1; n <= kRecords; ++n) {
    if (random() % 8 == 0)
      satellite = satellite == Satellite::Xw2E ? Satellite::Xw2F : Satellite::Xw2E;
    // Several records to a timestamp, and some without one.
    if (random() % 4 == 0)
      time = random() % 10 == 0 ? std::string() : "2016-03-01 " + std::to_string(n);
    auto& bytes = last[static_cast<std::size_t>(satellite)];
    for (std::uint8_t& byte : bytes) {
      if (random() % 16 == 0) byte = static_cast<std::uint8_t>(random());
    }
    checker.Check(n, time, satellite, bytes.data());
    plain.Check(n, time, satellite, bytes.data());
    // Levels must match after every record; the excursion lists are compared only about one record
    // in 50, so they are asked for as the run goes.
    const std::span<const Level> levels = checker.Levels();
    ASSERT_EQ(std::vector<Level>(levels.begin(), levels.end()), plain.Levels()) << "record " << n;
    history.emplace_back(satellite, plain.Levels());
    if (random() % 50 == 0) {
      ExpectSameExcursions(checker.Excursions(), plain.excursions, n);
      // TakeNewRed hands over the new reds and forgets them, so plain's list is cleared to match.
      ASSERT_EQ(checker.TakeNewRed(), plain.newRed) << "after record " << n;
      plain.newRed.clear();
      if (!plain.excursions.empty()) {
        const std::size_t i = random() % plain.excursions.size();
        // ExcursionAt at a random index must give the same excursion as the full list holds there.
        ExpectSameExcursions({checker.ExcursionAt(i)}, {plain.excursions[i]}, n);
      }
    }
  }
  ExpectSameExcursions(checker.Excursions(), plain.excursions, kRecords);
  EXPECT_EQ(checker.ExcursionCount(), plain.excursions.size());
  // Over 200 excursions shows that the random data crosses the limits often enough to exercise the
  // checker.
  EXPECT_GT(plain.excursions.size(), 200u) << "the records cross the limits often";
  EXPECT_TRUE(checker.AnyRed());
  // Each record's levels, looked up afterwards (as the grid does), are those it had when checked.
  for (int n = 1; n <= kRecords; ++n) {
    // history holds each record's satellite and its levels in the order of parsed.limits.Limits(),
    // which maps index k back to a channel.
    const auto& [of, levels] = history[static_cast<std::size_t>(n - 1)];
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const int channel = parsed.limits.Limits()[k].channel;
      ASSERT_EQ(checker.LevelAt(n, of, channel), levels[k]) << "record " << n << ", " << channel;
    }
  }
}

TEST(Limits, CheckingKeepsTheRecordsInMemoryThatTheRunAskedFor) {
  // orvanel-cli --report 1 without a CSV keeps one record in memory, limits or not.
  TempDir dir;
  WriteBytes(dir / "boundary.kss", BoundaryLog());
  Session session;
  session.SetRecordSink(nullptr, 1);
  session.SetLimits(ParseLimits(kBoundaryLimits).limits);
  session.BeginOpen();
  session.FinishOpen(std::vector<std::string>{dir / "boundary.kss"});
  session.RunToEnd();
  // Every record is counted and checked, although the store holds only the first.
  EXPECT_EQ(session.store().RecordCount(), static_cast<int>(BoundaryRecords().size()));
  EXPECT_TRUE(session.store().Holds(1));
  EXPECT_FALSE(session.store().Holds(2));
  EXPECT_EQ(session.limitChecker()->CheckedRecords(), session.store().RecordCount());
}

// MayNotify answers true once per satellite, channel and pass; a pass ends when that satellite's
// records stop for more than five minutes.
TEST(LimitAlerts, OneNotificationPerChannelAndPassOfASatellite) {
  using Clock = LimitAlertGate::Clock;
  const Clock::time_point t0{};
  LimitAlertGate gate;
  gate.OnRecord(Satellite::Xw2E, t0);
  EXPECT_TRUE(gate.MayNotify(Satellite::Xw2E, 12));
  EXPECT_FALSE(gate.MayNotify(Satellite::Xw2E, 12));
  EXPECT_TRUE(gate.MayNotify(Satellite::Xw2E, 6));
  EXPECT_TRUE(gate.MayNotify(Satellite::Xw2F, 12)) << "the other satellite's pass is its own";
  // Exactly five minutes without a record is still the same pass.
  gate.OnRecord(Satellite::Xw2E, t0 + std::chrono::minutes(5));
  EXPECT_FALSE(gate.MayNotify(Satellite::Xw2E, 12));
  // A record of XW-2F does not end XW-2E's pass, however late.
  gate.OnRecord(Satellite::Xw2F, t0 + std::chrono::minutes(9));
  EXPECT_FALSE(gate.MayNotify(Satellite::Xw2E, 12));
  // The last XW-2E record was at minute 5, so minute 10 plus one second leaves a gap of 5:01, just
  // over five minutes.
  gate.OnRecord(Satellite::Xw2E, t0 + std::chrono::minutes(10) + std::chrono::seconds(1));
  EXPECT_TRUE(gate.MayNotify(Satellite::Xw2E, 12)) << "more than 5 minutes: a new pass";
}

TEST(LimitAlerts, ALiveRunNamesANewRedExcursionInTheStatusLineOncePerPass) {
  TempDir dir;
  Session session;
  session.InitChannelCaptions();
  session.SetLimits(ParseLimits("Autonomous Operation = red OFF\n").limits);
  LimitAlertGate::Clock::time_point now{};
  // The clock is replaced by now, so the pass gate sees the minutes the test chooses; BJ1SF frames
  // show as XW-2E.
  session.SetLimitClock([&now] { return now; });
  session.BeginLiveRun();
  session.BeginLiveLog(dir / "live.kss");
  const auto frame = [](bool autonomousOn) {
    logsynth::TelemetryValues values;
    values.autonomousOperation = !autonomousOn;
    std::vector<std::uint8_t> bytes;
    logsynth::AppendKissFrame(bytes, logsynth::TelemetryFrame("BJ1SF", values));
    return bytes;
  };
  session.FeedLive(frame(false));
  EXPECT_EQ(session.screen().statusText,
            "red limit: Autonomous Operation of XW-2E, OFF (record 1)");
  EXPECT_EQ(session.TakeLimitNotifications().size(), 1u);
  // Back to ok and red again within the pass: the status line tells, no second notification.
  now += std::chrono::minutes(1);
  session.FeedLive(frame(true));
  session.FeedLive(frame(false));
  EXPECT_EQ(session.screen().statusText,
            "red limit: Autonomous Operation of XW-2E, OFF (record 3)");
  EXPECT_TRUE(session.TakeLimitNotifications().empty());
  // The next pass notifies again.
  now += std::chrono::minutes(6);
  // Six minutes after the last record the gate starts a new pass; the ok frame first closes the
  // red excursion, so the next OFF opens a new one.
  session.FeedLive(frame(true));
  session.FeedLive(frame(false));
  EXPECT_EQ(session.TakeLimitNotifications().size(), 1u);
}

TEST(Limits, AFaultyLimitsFileIsNamedInTheStatusLineAtStart) {
  TempDir dir;
  testing::WriteBytes(dir / "limits.txt", {'6', ' ', '=', ' ', '1', '\n', 'x', '\n'});
  Settings settings;
  settings.limitsPath = dir / "limits.txt";
  Session session;
  session.ApplySettings(settings);
  EXPECT_EQ(session.screen().statusText,
            dir / "limits.txt" +
                ": line 1: 4 bounds are needed (RED_LOW YELLOW_LOW YELLOW_HIGH RED_HIGH, '-' for a "
                "bound not set), not 1 words; no limit of the file is used");
  EXPECT_EQ(session.limitChecker(), nullptr);

  // A path that cannot be read is reported in the status line too.
  settings.limitsPath = dir / "missing.txt";
  session.ApplySettings(settings);
  EXPECT_NE(session.screen().statusText.find("missing.txt cannot be read"), std::string::npos);
}

TEST(Limits, ARelativeLimitsPathInConfIniIsTakenFromItsFolder) {
  TempDir dir;
  const std::string conf = "LIMITS=limits.txt\n";
  testing::WriteBytes(dir / "conf.ini", std::vector<std::uint8_t>(conf.begin(), conf.end()));
  // LIMITS=limits.txt becomes a path inside conf.ini's folder, not inside the current directory.
  EXPECT_EQ(ReadSettingsFile(dir / "conf.ini", Settings{}).limitsPath, dir / "limits.txt");
}

TEST(Limits, TheSampleFileIsAcceptedWithItsExampleLinesSwitchedOn) {
  std::string sample = ReadText(ORVANEL_SAMPLES_DIR "/limits.txt");
  ASSERT_FALSE(sample.empty());
  EXPECT_FALSE(ParseLimits(sample).problem.has_value());
  EXPECT_TRUE(ParseLimits(sample).limits.Empty()) << "the program ships no limits";
  // Each example line, uncommented, on its own.
  std::stringstream in(sample);
  int examples = 0;
  for (std::string line; std::getline(in, line);) {
    // An example line is '#' followed directly by text; lines starting '# ' or '##' are prose and
    // skipped. Each example, without its '#', must parse to at least one limit, and there must be
    // at least five.
    if (line.size() < 2 || line[0] != '#' || line[1] == ' ' || line[1] == '#') continue;
    const ParsedLimits parsed = ParseLimits(line.substr(1));
    EXPECT_FALSE(parsed.problem.has_value()) << line << ": " << parsed.problem->reason;
    EXPECT_FALSE(parsed.limits.Empty()) << line;
    ++examples;
  }
  EXPECT_GE(examples, 5);
}

// orvanel-cli: the report, the plotting CSV's columns and the exit status.
struct Cli {
  int status;
  std::string out;
  std::string err;
};

// Runs the command-line program in dir through the shell, with output in cli.out and cli.err; the
// status is the exit code, or -1 if the program did not exit normally. ORVANEL_CLI_PATH is joined
// to the string at compile time.
Cli RunCli(const TempDir& dir, const std::string& args) {
  const std::string command =
      "cd '" + dir.path().string() + "' && '" ORVANEL_CLI_PATH "' " + args + " >cli.out 2>cli.err";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(dir / "cli.out"),
          ReadText(dir / "cli.err")};
}

TEST(LimitsCli, TheReportAndThePlotCsvMatchTheWindowsAndRedFailsOnRequest) {
  BoundaryRun run;
  const std::string limits(kBoundaryLimits);
  WriteBytes(run.dir / "limits.txt", std::vector<std::uint8_t>(limits.begin(), limits.end()));
  // Exit statuses seen here: 3 when --fail-on-red finds a red, 1 on an error, 2 for a refused
  // limits file or for --fail-on-red without --limits, and 0 otherwise. The report and plot CSV
  // must equal what the session gives for the same log and limits.
  const Cli report = RunCli(run.dir,
                            "--limits limits.txt --limits-report report.csv --csv-style plot "
                            "--csv plot.csv --fail-on-red boundary.kss");
  EXPECT_EQ(report.status, 3) << report.err;
  const LimitChecker* checker = run.session.limitChecker();
  EXPECT_EQ(ReadText(run.dir / "report.csv"),
            LimitsReportText(checker->Excursions(), checker->CheckedRecords(), true));
  run.session.WritePlotCsvFile(run.dir / "window.csv");
  EXPECT_EQ(ReadText(run.dir / "plot.csv"), ReadText(run.dir / "window.csv"));

  const Cli text =
      RunCli(run.dir, "--limits limits.txt --limits-report - --csv c.csv boundary.kss");
  EXPECT_EQ(text.status, 0) << "no --fail-on-red";
  EXPECT_EQ(text.out, LimitsReportText(checker->Excursions(), checker->CheckedRecords(), false));

  // The classic CSV stays as it is without limits.
  const Cli plain = RunCli(run.dir, "--csv plain.csv boundary.kss");
  // c.csv comes from the run above, which had limits, and must equal plain.csv from a run without
  // them.
  EXPECT_EQ(ReadText(run.dir / "c.csv"), ReadText(run.dir / "plain.csv"));

  // An error wins over a red limit.
  const Cli failed = RunCli(run.dir, "--limits limits.txt --fail-on-red boundary.kss missing.kss");
  EXPECT_EQ(failed.status, 1) << failed.err;

  const std::string okLimits = "OBC Temperature = -100 -90 150 160\n";
  WriteBytes(run.dir / "ok.txt", std::vector<std::uint8_t>(okLimits.begin(), okLimits.end()));
  // Limits that nothing crosses give no red, so --fail-on-red exits 0.
  EXPECT_EQ(RunCli(run.dir, "--limits ok.txt --fail-on-red --csv c.csv boundary.kss").status, 0);

  const std::string bad = "OBC Temperature = 1 2 3\n";
  WriteBytes(run.dir / "bad.txt", std::vector<std::uint8_t>(bad.begin(), bad.end()));
  const Cli refused = RunCli(run.dir, "--limits bad.txt --csv c.csv boundary.kss");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("bad.txt: line 1: 4 bounds are needed"), std::string::npos)
      << refused.err;
  EXPECT_EQ(RunCli(run.dir, "--fail-on-red boundary.kss").status, 2) << "needs --limits";
}

// LIMITS= in conf.ini serves the command line as it serves the window; --limits wins over it.
TEST(LimitsCli, LimitsOfConfIniApplyUnlessTheCommandLineGivesAFile) {
  // Each pair of runs writes two plot CSVs that must be equal: conf.ini's limits against --limits,
  // and --limits other.txt given over conf.ini against other.txt alone. A bad file named in
  // conf.ini is refused with status 2 and a message naming both files.
  BoundaryRun run;
  const auto write = [&run](const char* name, std::string_view text) {
    WriteBytes(run.dir / name, std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  write("limits.txt", kBoundaryLimits);
  write("other.txt", "OBC Temperature = -100 -90 150 160\n");
  write("bad.txt", "OBC Temperature = 1 2 3\n");
  write("conf.ini", "LIMITS=limits.txt\n");
  write("bad.ini", "LIMITS=bad.txt\n");
  const std::string plot = "--csv-style plot boundary.kss --csv ";
  ASSERT_EQ(RunCli(run.dir, "--limits limits.txt " + plot + "option.csv").status, 0);
  ASSERT_EQ(RunCli(run.dir, "--conf conf.ini " + plot + "conf.csv").status, 0);
  EXPECT_EQ(ReadText(run.dir / "conf.csv"), ReadText(run.dir / "option.csv"));
  ASSERT_EQ(RunCli(run.dir, "--limits other.txt " + plot + "other.csv").status, 0);
  ASSERT_EQ(RunCli(run.dir, "--conf conf.ini --limits other.txt " + plot + "wins.csv").status, 0);
  EXPECT_EQ(ReadText(run.dir / "wins.csv"), ReadText(run.dir / "other.csv"));
  const Cli refused = RunCli(run.dir, "--conf bad.ini " + plot + "bad.csv");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("LIMITS in conf.ini: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("bad.txt: line 1:"), std::string::npos) << refused.err;
}

// Limits a profile gives: the same as a user's file, which overrides them channel by channel.
TEST(LimitsCli, AnInstalledProfilesLimitsApplyAndAUsersFileOverridesThem) {
  // Lays out an installation in dir: the program in bin, and a profile in share/orvanel/profiles
  // that gives OBC Temperature limits. Each CSV from that program is compared with a run given the
  // same limits by a file: the profile alone against obc.txt, the profile cleared by an all-dash
  // file against no limits, and the profile plus other.txt against both.txt.
  BoundaryRun run;
  std::string profile = ReadText(std::filesystem::path(ORVANEL_PROFILES_DIR) / "xw2.toml");
  const std::string obc = "name = \"OBC Temperature\"\n";
  const std::size_t at = profile.find(obc);
  ASSERT_NE(at, std::string::npos);
  // Inserted right after the OBC Temperature name line, so the limits sit in that channel's entry.
  profile.insert(at + obc.size(),
                 "limits = { red_low = -10, yellow_low = 0, yellow_high = 40, red_high = 50 }\n");
  std::filesystem::create_directories(run.dir / "share/orvanel/profiles");
  std::filesystem::create_directories(run.dir / "bin");
  WriteBytes(run.dir / "share/orvanel/profiles/xw2.toml",
             std::vector<std::uint8_t>(profile.begin(), profile.end()));
  std::filesystem::copy_file(ORVANEL_CLI_PATH, run.dir / "bin/orvanel-cli");
  const auto write = [&run](const char* name, std::string_view text) {
    WriteBytes(run.dir / name, std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  write("obc.txt", "OBC Temperature = -10 0 40 50\n");
  write("cleared.txt", "OBC Temperature = - - - -\n");
  write("other.txt", "Bat Voltage Tresh1 = 6.5 6.8 7.2 7.5 persistence 2\n");
  write("both.txt",
        "OBC Temperature = -10 0 40 50\nBat Voltage Tresh1 = 6.5 6.8 7.2 7.5 persistence 2\n");

  // Runs the copied program; std::system's raw status is 0 only for a normal exit with code 0.
  const auto installed = [&run](const std::string& args) {
    const std::string command =
        "cd '" + run.dir.path().string() + "' && bin/orvanel-cli " + args + " >cli.out 2>cli.err";
    return std::system(command.c_str());
  };
  const std::string plot = "--csv-style plot boundary.kss --csv ";
  ASSERT_EQ(installed(plot + "profile.csv"), 0) << ReadText(run.dir / "cli.err");
  // Standard error must not mention xw2.toml, so the edited profile was read without a complaint.
  EXPECT_EQ(ReadText(run.dir / "cli.err").find("xw2.toml"), std::string::npos)
      << ReadText(run.dir / "cli.err");
  ASSERT_EQ(RunCli(run.dir, "--limits obc.txt " + plot + "file.csv").status, 0);
  EXPECT_NE(ReadText(run.dir / "file.csv").find("OBC Temperature limit"), std::string::npos);
  EXPECT_EQ(ReadText(run.dir / "profile.csv"), ReadText(run.dir / "file.csv"));

  ASSERT_EQ(installed("--limits cleared.txt " + plot + "cleared.csv"), 0);
  ASSERT_EQ(RunCli(run.dir, plot + "plain.csv").status, 0);
  EXPECT_EQ(ReadText(run.dir / "cleared.csv"), ReadText(run.dir / "plain.csv"));

  ASSERT_EQ(installed("--limits other.txt " + plot + "added.csv"), 0);
  ASSERT_EQ(RunCli(run.dir, "--limits both.txt " + plot + "both.csv").status, 0);
  EXPECT_EQ(ReadText(run.dir / "added.csv"), ReadText(run.dir / "both.csv"));
}

// A binary timestamp is written as text when a record takes it: an excursion that starts at such a
// record carries that record's time, in the command line's report and in the window's list.
TEST(LimitsCli, AnExcursionStartingAfterABinaryTimestampCarriesItsTime) {
  TempDir dir;
  std::vector<std::uint8_t> log;
  // A binary timestamp frame is kTimestampCommand followed by the milliseconds as 8 bytes, most
  // significant first: shift 56 gives the top byte.
  const auto binaryTime = [&log](std::int64_t milliseconds) {
    std::vector<std::uint8_t> body{logsynth::kTimestampCommand};
    for (int shift = 56; shift >= 0; shift -= 8)
      body.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(milliseconds) >> shift));
    logsynth::AppendKissFrame(log, body);
  };
  const auto record = [&log](bool autonomousOn) {
    logsynth::TelemetryValues values;
    values.autonomousOperation = !autonomousOn;
    logsynth::AppendKissFrame(log, logsynth::TelemetryFrame("BJ1SF", values));
  };
  binaryTime(1456820062250);  // 2016-03-01 08:14:22.250
  record(false);
  record(true);
  binaryTime(1456820100000);  // replaced before a record takes it
  binaryTime(1456820161500);  // 08:16:01.500
  // Record 3 opens a new excursion and takes the later binary time, cut to the second; record 4's
  // text timestamp does not change the excursion that is already open.
  record(false);
  logsynth::AppendTimestampFrame(log, "2016-03-01 08:17:00;1;0;0");
  record(false);
  WriteBytes(dir / "binary.kss", log);
  const std::string limits = "Autonomous Operation = red OFF\n";
  WriteBytes(dir / "limits.txt", std::vector<std::uint8_t>(limits.begin(), limits.end()));

  const Cli cli =
      RunCli(dir, "--limits limits.txt --limits-report report.csv --csv c.csv binary.kss");
  EXPECT_EQ(cli.status, 0) << cli.err;
  // Record 1 is red alone, record 2 is ok and closes it, and records 3 and 4 make one excursion.
  EXPECT_EQ(ReadText(dir / "report.csv"),
            "time_utc,satellite,channel,level,first_record,last_record,extreme_value,unit\n"
            "2016-03-01T08:14:22Z,XW-2E,Autonomous Operation,red,1,1,OFF,\n"
            "2016-03-01T08:16:01Z,XW-2E,Autonomous Operation,red,3,4,OFF,\n");

  Session session;
  session.InitChannelCaptions();
  session.SetLimits(ParseLimits(limits).limits);
  session.BeginOpen();
  session.FinishOpen(std::vector<std::string>{dir / "binary.kss"});
  session.RunToEnd();
  const std::vector<Excursion>& excursions = session.limitChecker()->Excursions();
  ASSERT_EQ(excursions.size(), 2u);
  // The window's list holds the same times as text, without milliseconds.
  EXPECT_EQ(excursions[0].timeText, "2016-03-01 08:14:22");
  EXPECT_EQ(excursions[1].timeText, "2016-03-01 08:16:01");
}

}  // namespace
}  // namespace orvanel
