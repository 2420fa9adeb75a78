// The run as the window shows it, driven without a window.
#include "app/session.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <filesystem>
#include <optional>
#include <string_view>

#include "test_files.h"

namespace orvanel {
namespace {

using testing::Join;
using testing::TelemetryFrameWith;
using testing::TelemetryLog;
using testing::TempDir;
using testing::TimestampFrame;
using testing::WriteBytes;

struct Fixture {
  explicit Fixture(char mark = '.') : session(mark) { session.InitChannelCaptions(); }

  void Open(std::optional<std::vector<std::string>> chosen) {
    session.BeginOpen();
    session.FinishOpen(chosen);
    session.RunToEnd();
  }
  const Screen& screen() const { return session.screen(); }
  const std::string& ValueText(int c) const {
    return screen().valueTexts[static_cast<std::size_t>(c)];
  }

  TempDir dir;
  Session session;
};

TEST(Session, RunOfSeveralLogsInSortedOrderShowsRecordOne) {
  Fixture f;
  WriteBytes(f.dir / "b.kss", TelemetryLog("BJ1SG", 5, 100, "2016-03-02"));
  WriteBytes(f.dir / "C.kss", TelemetryLog("BJ1SG", 0));
  WriteBytes(f.dir / "a.kss", TelemetryLog("BJ1SF", 10, 0, "2016-03-01"));
  f.Open(std::vector<std::string>{f.dir / "b.kss", f.dir / "C.kss", f.dir / "a.kss"});
  EXPECT_EQ(f.session.selectedLogs(),
            (std::vector<std::string>{f.dir / "a.kss", f.dir / "b.kss", f.dir / "C.kss"}));
  EXPECT_EQ(f.session.store().RecordCount(), 15);
  EXPECT_EQ(f.screen().positionText, "#1 / 15");
  EXPECT_EQ(f.screen().scrollMaximum, 15);
  EXPECT_EQ(f.screen().scrollValue, 1);
  EXPECT_TRUE(f.screen().scrollEnabled);
  EXPECT_EQ(f.screen().timeText, "2016-03-01 12:00:00");
  // The last log held no telemetry, and the status line says so instead of just naming it.
  EXPECT_EQ(f.screen().statusText, f.dir / "C.kss" + " holds no telemetry frame of XW-2E or XW-2F");
  EXPECT_EQ(f.screen().statusPathLength, (f.dir / "C.kss").size());
  EXPECT_EQ(f.session.CurrentFile(), f.dir / "C.kss");
  EXPECT_TRUE(f.session.CommandsAllowed());
  EXPECT_FALSE(f.session.Running());
  // The end of every log selects and plots channel 1.
  EXPECT_EQ(f.session.SelectedChannel(), 1);
  EXPECT_EQ(f.screen().chartCaption, "Primary Power Voltage (V)");
  EXPECT_EQ(f.session.chart().labels->size(), 15u);
}

TEST(Session, CancelledDialogDecodesThePreviousSelectionAgain) {
  Fixture f;
  f.Open(std::nullopt);  // first use: nothing to decode
  EXPECT_EQ(f.session.store().RecordCount(), 0);
  EXPECT_FALSE(f.screen().scrollEnabled);

  WriteBytes(f.dir / "a.kss", TelemetryLog("BJ1SF", 4));
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  f.Open(std::nullopt);
  EXPECT_EQ(f.session.store().RecordCount(), 4);
  EXPECT_EQ(f.screen().positionText, "#1 / 4");
}

TEST(Session, UnreadableLogIsNamedAndTheRestOfTheSelectionDecoded) {
  Fixture f;
  WriteBytes(f.dir / "a.kss", TelemetryLog("BJ1SF", 4));
  WriteBytes(f.dir / "c.kss", TelemetryLog("BJ1SG", 2));
  f.Open(std::vector<std::string>{f.dir / "a.kss", f.dir / "b.kss", f.dir / "c.kss"});
  EXPECT_EQ(f.session.store().RecordCount(), 6);
  EXPECT_EQ(f.screen().statusText,
            f.dir / "b.kss" + " could not be read: No such file or directory");
  EXPECT_EQ(f.screen().positionText, "#1 / 6");
  EXPECT_FALSE(f.screen().busy);
}

TEST(Session, RunWithoutRecordsShowsNoEarlierRecord) {
  Fixture f;
  WriteBytes(f.dir / "a.kss", TelemetryLog("BJ1SF", 3));
  WriteBytes(f.dir / "empty.kss", {});
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  ASSERT_FALSE(f.ValueText(90).empty());
  f.Open(std::vector<std::string>{f.dir / "empty.kss"});
  EXPECT_EQ(f.screen().positionText, "#0 / 0");
  EXPECT_EQ(f.screen().scrollMaximum, 0);
  EXPECT_EQ(f.ValueText(1), "");
  EXPECT_EQ(f.ValueText(90), "");
  EXPECT_EQ(f.screen().timeText, "");
  EXPECT_TRUE(f.session.chart().labels->size() == 0);
}

TEST(Session, ScrollingShowsRecordsOfThisRunOnly) {
  Fixture f;
  WriteBytes(f.dir / "a.kss", TelemetryLog("BJ1SF", 10));
  WriteBytes(f.dir / "b.kss", TelemetryLog("BJ1SF", 3, 200));
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  f.session.ScrollTo(7);
  EXPECT_EQ(f.screen().positionText, "#7 / 10");
  EXPECT_EQ(f.screen().timeText, "2016-03-01 12:00:06");
  EXPECT_EQ(f.ValueText(1), "0.47");  // ((6 * 3.3) / 255) * 6

  f.Open(std::vector<std::string>{f.dir / "b.kss"});
  f.session.ScrollTo(7);  // beyond this run's three records
  EXPECT_EQ(f.screen().positionText, "#7 / 3");
  EXPECT_EQ(f.ValueText(1), "");
  EXPECT_EQ(f.screen().timeText, "");
  f.session.ScrollTo(0);
  EXPECT_EQ(f.screen().positionText, "#0 / 3");
}

// The record limit from the settings: the run, the position text, the scroll range and the
// note about frames not stored all follow it.
TEST(Session, RecordLimitFromTheSettings) {
  Fixture f;
  Settings settings;
  settings.maxRecords = 5;
  f.session.ApplySettings(settings);
  WriteBytes(f.dir / "a.kss", TelemetryLog("BJ1SF", 8));
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  EXPECT_EQ(f.session.store().RecordCount(), 5);
  EXPECT_EQ(f.screen().positionText, "#1 / 5");
  EXPECT_EQ(f.screen().scrollMaximum, 5);
  EXPECT_EQ(f.screen().statusText, "3 telemetry frames beyond the 5th were not stored");
  EXPECT_EQ(f.session.chart().labels->size(), 5u);

  settings.maxRecords = kAllRecords;
  f.session.ApplySettings(settings);
  WriteBytes(f.dir / "b.kss", TelemetryLog("BJ1SG", 2100));
  f.Open(std::vector<std::string>{f.dir / "b.kss"});
  EXPECT_EQ(f.session.store().RecordCount(), 2100);
  EXPECT_EQ(f.screen().positionText, "#1 / 2100");
  EXPECT_EQ(f.session.chart().labels->size(), 2100u);
  EXPECT_EQ(f.screen().statusText, f.dir / "b.kss");
}

TEST(Session, UnreadableSettingIsNamedInTheStatusLine) {
  Fixture f;
  Settings settings;
  ApplySettingsText("MAX_RECORDS=lots\n", settings);
  f.session.ApplySettings(settings);
  EXPECT_EQ(f.screen().statusText,
            "conf.ini: MAX_RECORDS=lots is not a number of records from 1 up or ALL; a run keeps "
            "2000 records");
  EXPECT_EQ(f.session.store().MaxRecords(), 2000);
}

// The chart's rows are made when they are asked for, from the records of the run at that time.
TEST(Session, ChartIsComputedWhenAskedFor) {
  Fixture f;
  WriteBytes(f.dir / "a.kss", TelemetryLog("BJ1SF", 3, 10));
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  const std::uint64_t revision = f.session.ChartRevision();
  f.session.ChooseChannel(46);
  EXPECT_GT(f.session.ChartRevision(), revision);
  const ChartData& chart = f.session.chart();
  EXPECT_EQ(chart.channel, 46);
  ASSERT_EQ(chart.labels->size(), 3u);
  EXPECT_EQ((*chart.labels)[2], "12:00:02");
  f.session.ChooseChannel(1);
  // Byte 12: ((6 * 3.3) / 255) * 12 through its 15-digit text.
  EXPECT_EQ(f.session.chart().plan->series.at(0).values.at(2), 0.931764705882353);
}

// A chart keeps its row labels while the run stays the same; a new run of as many records must
// not show the old run's times.
TEST(Session, ChartLabelsOfANewRunOfTheSameSizeAreItsOwn) {
  Fixture f;
  WriteBytes(f.dir / "a.kss", TelemetryLog("BJ1SF", 3));
  WriteBytes(f.dir / "b.kss", testing::Join({testing::TimestampFrame("2016-03-01 13:30:00"),
                                             testing::TelemetryFrameWith({{20, 0x01}}),
                                             testing::TimestampFrame("2016-03-01 13:30:05"),
                                             testing::TelemetryFrameWith({{20, 0x02}}),
                                             testing::TimestampFrame("2016-03-01 13:30:10"),
                                             testing::TelemetryFrameWith({{20, 0x03}})}));
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  f.session.ChooseChannel(1);
  EXPECT_EQ((*f.session.chart().labels)[2], "12:00:02");
  f.session.ChooseChannel(2);
  EXPECT_EQ((*f.session.chart().labels)[2], "12:00:02");
  f.Open(std::vector<std::string>{f.dir / "b.kss"});
  f.session.ChooseChannel(1);
  ASSERT_EQ(f.session.chart().labels->size(), 3u);
  EXPECT_EQ((*f.session.chart().labels)[2], "13:30:10");
}

TEST(Session, TellsHowManyTelemetryFramesWereNotStored) {
  Fixture f;
  WriteBytes(f.dir / "a.kss", TelemetryLog("BJ1SF", 2010));
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  EXPECT_EQ(f.screen().statusText, "10 telemetry frames beyond the 2000th were not stored");
  EXPECT_EQ(f.screen().positionText, "#1 / 2000");
}

struct DisplayCase {
  const char* name;
  std::vector<std::pair<int, std::uint8_t>> bytes;
  int channel;
  const char* text;
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
  *os << c.name;
}

class ShowRecordTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ShowRecordTest, WritesTheTextOfTheChannelsDisplayClass) {
  const DisplayCase& c = GetParam();
  Fixture f;
  std::vector<std::uint8_t> log;
  std::vector<std::uint8_t> info(71, 0);
  for (auto [position, value] : c.bytes)
    info[static_cast<std::size_t>(position - 18)] = value;
  logsynth::AppendKissFrame(log, logsynth::Ax25Frame("CQ", "BJ1SF", 0, info));
  WriteBytes(f.dir / "a.kss", log);
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  EXPECT_EQ(f.ValueText(c.channel), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ShowRecordTest,
    ::testing::Values(
        DisplayCase{"OperationMode", {{27, 0x0C}}, 10, "Mode 3: CW Beacon and Linear Transponder"},
        DisplayCase{"ModeNumber", {{50, 0x05}}, 52, "Mode 5"},
        DisplayCase{"Deployment", {}, 29, "DEPLOYED"}, DisplayCase{"CheckOk", {}, 13, "OK"},
        DisplayCase{"CheckFail", {{30, 0x20}}, 13, "FAIL"},
        DisplayCase{"SwitchZeroIsOn", {}, 15, "ON"},
        DisplayCase{"SwitchOneIsOff", {{30, 0x08}}, 15, "OFF"},
        DisplayCase{"Hexadecimal", {{44, 0xB0}}, 38, "B"},
        DisplayCase{"HexadecimalUnnamed", {}, 37, "0"},
        DisplayCase{"Satellite", {{87, 0x58}}, 88, "5"},
        DisplayCase{"TwoDecimals", {{20, 255}}, 1, "19.80"},
        DisplayCase{"TwoDecimalsNegative", {}, 11, "-600.00"},
        DisplayCase{"WholeNumber", {{25, 100}}, 6, "36"},
        DisplayCase{"WholeNumberIndex", {{48, 0x3A}, {49, 0xC0}}, 46, "15040"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Session, ModeBoxesKeepTheirTextForValuesOutsideOneToNine) {
  Fixture f;
  WriteBytes(f.dir / "a.kss", Join({TelemetryFrameWith({{27, 0x0C}, {50, 0x02}}),
                                    TelemetryFrameWith({{27, 0x00}, {50, 0x00}}),
                                    TelemetryFrameWith({{27, 0x28}, {50, 0x07}})}));
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  f.session.ScrollTo(2);
  EXPECT_EQ(f.ValueText(10), "Mode 3: CW Beacon and Linear Transponder");
  EXPECT_EQ(f.ValueText(52), "Mode 2");
  f.session.ScrollTo(3);  // mode 10, power-on mode 7
  EXPECT_EQ(f.ValueText(10), "Mode 3: CW Beacon and Linear Transponder");
  EXPECT_EQ(f.ValueText(52), "Mode 7");
}

TEST(Session, SatelliteLabelNamesTheSatelliteOrKeepsTheCallsign) {
  Fixture f;
  WriteBytes(f.dir / "a.kss", Join({TelemetryFrameWith({{87, 0x60}}, "BJ1SG"),
                                    TelemetryFrameWith({{87, 0x00}}, "BJ1SF")}));
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  EXPECT_EQ(f.screen().satelliteText, "XW-2F (BJ1SG)");
  f.session.ScrollTo(2);  // satellite number 0: the label stays
  EXPECT_EQ(f.screen().satelliteText, "XW-2F (BJ1SG)");
  EXPECT_EQ(f.ValueText(88), "0");
}

TEST(Session, DecimalCommaLocale) {
  Fixture f(',');
  WriteBytes(f.dir / "a.kss", TelemetryFrameWith({{20, 50}, {87, 0x58}}));
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  EXPECT_EQ(f.ValueText(1), "3,88");
  EXPECT_EQ(f.ValueText(11), "-600,00");
}

TEST(Session, CaptionsAfterStartUp) {
  Fixture f;
  EXPECT_EQ(f.screen().channelNames[0], "Option1");
  EXPECT_EQ(f.screen().channelNames[63], "Intersat Frequency");
  EXPECT_EQ(f.screen().unitTexts[21], "mA");
  EXPECT_EQ(f.screen().unitTexts[0], "");
}

// Whoever calls them, the commands do nothing while a run is in progress: no file appears, the
// status line and the records stay as they are.
TEST(Session, RefusesTheCommandsWhileARunIsInProgress) {
  Fixture f;
  WriteBytes(f.dir / "a.kss", TelemetryLog("BJ1SF", 3));
  WriteBytes(f.dir / "b.kss", TelemetryLog("BJ1SG", 4));
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  Settings settings;
  settings.imagePath = f.dir / "";
  f.session.ApplySettings(settings);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(f.dir.path());

  f.session.BeginOpen();
  f.session.FinishOpen(std::vector<std::string>{f.dir / "b.kss"});
  ASSERT_TRUE(f.session.Running());
  const std::string status = f.screen().statusText;
  f.session.WriteCsvFile();
  f.session.WriteTlmFile();
  EXPECT_EQ(f.session.WriteSnapshot(std::string_view("BM")), std::nullopt);
  f.session.BeginOpen();
  f.session.FinishOpen(std::vector<std::string>{f.dir / "a.kss"});
  EXPECT_EQ(f.screen().statusText, status);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "all_orvanel.csv"));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "a.tlm"));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "orvanel_a.bmp"));

  f.session.RunToEnd();
  std::filesystem::current_path(before);
  // The run that was going on is the one that ended, not the refused one.
  EXPECT_EQ(f.session.selectedLogs(), std::vector<std::string>{f.dir / "b.kss"});
  EXPECT_EQ(f.session.store().RecordCount(), 4);
}

// A timestamp text with a line break shows it as a blank everywhere: the time label, and so the
// report's third line, which must stay one line among its 49.
TEST(Session, LineBreaksInATimeTextBecomeBlanksOnScreenAndInTheReport) {
  Fixture f;
  WriteBytes(f.dir / "a.kss", testing::Join({testing::TimestampFrame("2016-03-01\r12:00\n00;1;2;3"),
                                             testing::TelemetryFrameWith({})}));
  f.Open(std::vector<std::string>{f.dir / "a.kss"});
  ASSERT_EQ(f.session.store().RecordCount(), 1);
  EXPECT_EQ(f.screen().timeText, "2016-03-01 12:00 00");
  const std::vector<std::string> lines = testing::CrLfLines(f.session.ReportText());
  ASSERT_EQ(lines.size(), 49u);
  EXPECT_NE(lines[2].find("2016-03-01 12:00 00"), std::string::npos) << lines[2];
}

#if defined(__GLIBC__)  // the heap in use, as the C library counts it
// Decoding the same large log again and again must not make the program bigger: nothing that
// grows with the frames read outlives its run.
TEST(Session, MemoryIsBoundedByTheRunNotByTheFramesEverRead) {
  Fixture f;
  WriteBytes(f.dir / "big.kss", TelemetryLog("BJ1SF", 60000));
  const auto heapInUse = [] { return mallinfo2().uordblks; };
  // The second run settles what a run needs (the first run's records stay until overwritten).
  f.Open(std::vector<std::string>{f.dir / "big.kss"});
  f.Open(std::nullopt);
  const std::size_t settled = heapInUse();
  for (int i = 0; i < 4; ++i)
    f.Open(std::nullopt);  // a cancelled dialog decodes the same selection again
  ASSERT_EQ(f.session.store().NotStored(), 58000u);
  // 240,000 more telemetry frames were read; a list of two bytes each would be 480 kB.
  EXPECT_LT(heapInUse(), settled + 64 * 1024);
}
#endif
}  // namespace
}  // namespace orvanel
