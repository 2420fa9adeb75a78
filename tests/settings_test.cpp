#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "test_files.h"

namespace orvanel {
namespace {

struct SettingsCase {
  const char* name;
  std::string text;
  std::string imagePath;
  bool snapshotVisible;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsTextTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTextTest, GivesTheDocumentedOutcome) {
  Settings settings;
  settings.imagePath = "/opt/orvanel/";
  ApplySettingsText(GetParam().text, settings);
  EXPECT_EQ(settings.imagePath, GetParam().imagePath);
  EXPECT_EQ(settings.snapshotButtonVisible, GetParam().snapshotVisible);
}

TEST(SettingsText, LiveSettingsKeepTheirCaseAndTheLastOccurrenceWins) {
  Settings settings;
  ApplySettingsText(
      "live_log_path = /srv/First/\r\nLIVE_LOG_PATH=/srv/Pass Logs\r\n"
      "Forward_Url = http://127.0.0.1:8080/Telemetry?a=b\nCALLSIGN=dl1abc\n"
      "LATITUDE = 52.52\nLONGITUDE=-13.4\n",
      settings);
  EXPECT_EQ(settings.live.logPath, "/srv/Pass Logs");
  EXPECT_EQ(settings.live.forwardUrl, "http://127.0.0.1:8080/Telemetry?a=b");
  EXPECT_EQ(settings.live.callsign, "dl1abc");
  EXPECT_EQ(settings.live.latitude, "52.52");
  EXPECT_EQ(settings.live.longitude, "-13.4");
}

INSTANTIATE_TEST_SUITE_P(
    ConfIni, SettingsTextTest,
    ::testing::Values(
        SettingsCase{"Empty", "", "/opt/orvanel/", true},
        SettingsCase{"ScreenshotNo", "SCREENSHOT=NO\n", "/opt/orvanel/", false},
        SettingsCase{"ScreenshotYesAnyCase", "SCREENSHOT=NO\nscreenshot = yes", "/opt/orvanel/",
                     true},
        SettingsCase{"ScreenshotEmptyHides", "SCREENSHOT=", "/opt/orvanel/", false},
        SettingsCase{"ImagePathKeepsItsCase", "image_path = /home/Ham/Shots/ \r\n",
                     "/home/Ham/Shots/", true},
        SettingsCase{"ImagePathWithoutSeparator", "IMAGE_PATH=/tmp/SHOTS", "/tmp/SHOTS", true},
        SettingsCase{"ImagePathEmpty", "IMAGE_PATH=", "", true},
        SettingsCase{"ValueMayHoldEquals", "IMAGE_PATH=/a=b/", "/a=b/", true},
        SettingsCase{"CommentOnlyInFirstColumn", "#SCREENSHOT=NO\n #SCREENSHOT=NO\n",
                     "/opt/orvanel/", true},
        SettingsCase{"LineWithoutEqualsIgnored", "SCREENSHOT=NO\nSCREENSHOT\n", "/opt/orvanel/",
                     false},
        SettingsCase{"LastOccurrenceWins", "IMAGE_PATH=/a/\nIMAGE_PATH=/b/\n", "/b/", true},
        SettingsCase{"UnknownKeysAndHexfileIgnored", "HEXFILE=YES\nCOLOR=red\nSCREENSHOT=NO\n",
                     "/opt/orvanel/", false},
        SettingsCase{"OldMacLineEnds", "IMAGE_PATH=/a/\rSCREENSHOT=NO\r", "/a/", false},
        SettingsCase{"NoFinalLineEnd", "SCREENSHOT=NO", "/opt/orvanel/", false},
        SettingsCase{"BinaryNoise", std::string("\0\xff=\x01\nSCREENSHOT=NO\n", 19),
                     "/opt/orvanel/", false},
        SettingsCase{"LongLine", std::string(1 << 20, 'x') + "\nSCREENSHOT=NO\n", "/opt/orvanel/",
                     false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReadSettingsFile, MissingOrUnreadableFileLeavesTheDefaults) {
  testing::TempDir dir;
  Settings defaults;
  defaults.imagePath = "/opt/orvanel/";
  EXPECT_EQ(ReadSettingsFile(dir / "conf.ini", defaults).imagePath, "/opt/orvanel/");
  std::filesystem::create_directory(dir / "folder.ini");
  EXPECT_TRUE(ReadSettingsFile(dir / "folder.ini", defaults).snapshotButtonVisible);
  testing::WriteBytes(dir / "conf.ini",
                      {'S', 'C', 'R', 'E', 'E', 'N', 'S', 'H', 'O', 'T', '=', 'n', 'o'});
  EXPECT_FALSE(ReadSettingsFile(dir / "conf.ini", defaults).snapshotButtonVisible);
}

// Nothing real comes near these sizes: a huge file or value is refused with its name, and the
// defaults (or the other keys' values) are used.
struct OversizeCase {
  const char* name;
  std::string text;
  std::string forwardUrl;  // what is used
  std::string imagePath;
  std::string named;  // part of the problem, empty for none
};

void PrintTo(const OversizeCase& c, std::ostream* os) {
  *os << c.name;
}

class OversizeTest : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(OversizeTest, IsRefusedWithItsNameAndTheDefaultsAreUsed) {
  testing::TempDir dir;
  std::ofstream(dir / "conf.ini", std::ios::binary) << GetParam().text;
  Settings defaults;
  defaults.imagePath = "/opt/orvanel/";
  const Settings settings = ReadSettingsFile(dir / "conf.ini", defaults);
  EXPECT_EQ(settings.live.forwardUrl, GetParam().forwardUrl);
  EXPECT_EQ(settings.imagePath, GetParam().imagePath);
  if (GetParam().named.empty()) {
    EXPECT_EQ(settings.problem, "");
  } else {
    EXPECT_NE(settings.problem.find(GetParam().named), std::string::npos) << settings.problem;
  }
  EXPECT_LT(settings.problem.size(), 400u);
}

const std::string kLongestValue = "/" + std::string(4095, 'x');

INSTANTIATE_TEST_SUITE_P(
    ConfIni, OversizeTest,
    ::testing::Values(
        OversizeCase{"ValueOfTheLongestSize", "IMAGE_PATH=/a/\nIMAGE_PATH=" + kLongestValue, "",
                     kLongestValue, ""},
        OversizeCase{"ValueOneByteTooLong",
                     "IMAGE_PATH=/a/\nFORWARD_URL=http://db.example/" +
                         std::string(4096 - 17, 'x') + "\nCALLSIGN=DL1ABC\n",
                     "", "/a/", "the value of FORWARD_URL is 4097 bytes long"},
        OversizeCase{"HugeValueOfAnyCaseKeepsTheEarlierOne",
                     "IMAGE_PATH=/a/\nimage_path=/" + std::string(500000, 'y'), "", "/a/",
                     "the value of IMAGE_PATH is 500001 bytes long"},
        OversizeCase{"HugeValueOfAnUnknownKeyIsIgnoredSilently",
                     "IMAGE_PATH=/a/\nCOLOR=" + std::string(1 << 16, 'r'), "", "/a/", ""},
        OversizeCase{"FileOfTheLargestSize",
                     "IMAGE_PATH=/a/\n#" + std::string((1 << 20) - 17, '#') + "\n", "", "/a/", ""},
        OversizeCase{"FileOneByteTooLarge",
                     "IMAGE_PATH=/a/\n#" + std::string((1 << 20) - 16, '#') + "\n", "",
                     "/opt/orvanel/", "conf.ini is larger than 1 MiB"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReadSettingsFile, EndlessDeviceIsReadOnlyUpToTheLimit) {
#if !defined(_WIN32)
  const Settings settings = ReadSettingsFile("/dev/zero", Settings{});
  EXPECT_NE(settings.problem.find("/dev/zero is larger than 1 MiB"), std::string::npos)
      << settings.problem;
#endif
}

struct RecordingLimitCase {
  const char* text;
  int megabytes;
  bool named;
};

class RecordingLimitTest : public ::testing::TestWithParam<RecordingLimitCase> {};

TEST_P(RecordingLimitTest, SetsTheLimitOrNamesTheValue) {
  Settings settings;
  ApplySettingsText(GetParam().text, settings);
  EXPECT_EQ(settings.live.maxRecordingMb, GetParam().megabytes) << GetParam().text;
  EXPECT_EQ(RecordingLimitBytes(settings.live),
            static_cast<std::uint64_t>(GetParam().megabytes) * 1000000u);
  if (GetParam().named) {
    EXPECT_NE(settings.problem.find("MAX_RECORDING_MB="), std::string::npos) << settings.problem;
    EXPECT_NE(settings.problem.find("after 100 MB"), std::string::npos) << settings.problem;
  } else {
    EXPECT_EQ(settings.problem, "") << GetParam().text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ConfIni, RecordingLimitTest,
    ::testing::Values(RecordingLimitCase{"", 100, false},
                      RecordingLimitCase{"MAX_RECORDING_MB=1", 1, false},
                      RecordingLimitCase{"max_recording_mb = 250\r\n", 250, false},
                      RecordingLimitCase{"MAX_RECORDING_MB=0007", 7, false},
                      RecordingLimitCase{"MAX_RECORDING_MB=1000000", 1000000, false},
                      RecordingLimitCase{"MAX_RECORDING_MB=1000001", 100, true},
                      RecordingLimitCase{"MAX_RECORDING_MB=99999999999999999999", 100, true},
                      RecordingLimitCase{"MAX_RECORDING_MB=0", 100, true},
                      RecordingLimitCase{"MAX_RECORDING_MB=-5", 100, true},
                      RecordingLimitCase{"MAX_RECORDING_MB=1.5", 100, true},
                      RecordingLimitCase{"MAX_RECORDING_MB=", 100, true}));

// The sample shows every key commented out: as it comes, it changes nothing.
TEST(ReadSettingsFile, SampleChangesNothingAsItComes) {
  Settings defaults;
  defaults.imagePath = "/opt/orvanel/";
  const Settings sample = ReadSettingsFile(ORVANEL_SAMPLES_DIR "/conf.ini", defaults);
  EXPECT_EQ(sample.imagePath, defaults.imagePath);
  EXPECT_EQ(sample.live.maxRecordingMb, kDefaultRecordingMb);
  EXPECT_EQ(sample.live.forwardUrl, "");
  EXPECT_EQ(sample.problem, "");
}

// A program folder or a user name beyond ASCII, which Windows spells in wide characters.
TEST(ReadSettingsFile, ReadsAFileInAFolderNamedBeyondAscii) {
  testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / platform::FsPath("Démo Яж");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "conf.ini", std::ios::binary) << "SCREENSHOT=NO\r\n";
  EXPECT_FALSE(
      ReadSettingsFile(platform::PathText(folder / "conf.ini"), Settings{}).snapshotButtonVisible);
}

}  // namespace
}  // namespace orvanel

namespace orvanel {
namespace {

struct MaxRecordsCase {
  const char* name;
  std::string text;
  int maxRecords;
  bool named;  // the value is named as unreadable
};

void PrintTo(const MaxRecordsCase& c, std::ostream* os) {
  *os << c.name;
}

class MaxRecordsTest : public ::testing::TestWithParam<MaxRecordsCase> {};

TEST_P(MaxRecordsTest, SetsTheLimitOrNamesTheValue) {
  Settings settings;
  ApplySettingsText(GetParam().text, settings);
  EXPECT_EQ(settings.maxRecords, GetParam().maxRecords);
  if (GetParam().named) {
    const std::string value = GetParam().text.substr(GetParam().text.find('=') + 1);
    EXPECT_NE(settings.problem.find("MAX_RECORDS=" + value + " is not"), std::string::npos)
        << settings.problem;
    EXPECT_NE(settings.problem.find("keeps 2000 records"), std::string::npos) << settings.problem;
  } else {
    EXPECT_EQ(settings.problem, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    ConfIni, MaxRecordsTest,
    ::testing::Values(MaxRecordsCase{"Absent", "SCREENSHOT=YES\n", 2000, false},
                      MaxRecordsCase{"One", "MAX_RECORDS=1", 1, false},
                      MaxRecordsCase{"TheDefault", "max_records = 2000\r\n", 2000, false},
                      MaxRecordsCase{"All", "MAX_RECORDS=ALL", kAllRecords, false},
                      MaxRecordsCase{"AllInAnyCase", "MAX_RECORDS=all", kAllRecords, false},
                      MaxRecordsCase{"Zero", "MAX_RECORDS=0", 2000, true},
                      MaxRecordsCase{"Negative", "MAX_RECORDS=-5", 2000, true},
                      MaxRecordsCase{"NotANumber", "MAX_RECORDS=abc", 2000, true},
                      MaxRecordsCase{"Empty", "MAX_RECORDS=", 2000, true},
                      MaxRecordsCase{"MoreThanARunCanCount", "MAX_RECORDS=1000000000000",
                                     kAllRecords, false},
                      MaxRecordsCase{"LeadingZeros", "MAX_RECORDS=0050", 50, false}),
    [](const auto& row) { return std::string(row.param.name); });

struct ForwardingCase {
  const char* name;
  std::string text;
  std::string problem;  // what start-up names, "" for nothing
};

void PrintTo(const ForwardingCase& c, std::ostream* os) {
  *os << c.name;
}

class ForwardingSettingsTest : public ::testing::TestWithParam<ForwardingCase> {};

// Forwarding settings that cannot be used are named at start, as an unreadable MAX_RECORDS is,
// instead of being silently ignored.
TEST_P(ForwardingSettingsTest, UnusableForwardingIsNamedAtStart) {
  testing::TempDir dir;
  std::ofstream(dir / "conf.ini", std::ios::binary) << GetParam().text;
  EXPECT_EQ(ReadSettingsFile(dir / "conf.ini", Settings{}).problem, GetParam().problem);
}

const std::string kNeedsAll =
    "conf.ini needs all of FORWARD_URL, CALLSIGN, LATITUDE and LONGITUDE to forward; nothing is "
    "forwarded";

INSTANTIATE_TEST_SUITE_P(
    ConfIni, ForwardingSettingsTest,
    ::testing::Values(
        ForwardingCase{"NoneSet", "SCREENSHOT=NO\n", ""},
        ForwardingCase{"AllSet",
                       "FORWARD_URL=http://db.example/t\nCALLSIGN=DL1ABC\nLATITUDE=52.52\n"
                       "LONGITUDE=-13.4\n",
                       ""},
        ForwardingCase{"UrlOnly", "FORWARD_URL=http://db.example/t\n", kNeedsAll},
        ForwardingCase{"NoLongitude",
                       "FORWARD_URL=http://db.example/t\nCALLSIGN=DL1ABC\nLATITUDE=52.52\n",
                       kNeedsAll},
        ForwardingCase{"EmptyCallsign",
                       "FORWARD_URL=http://db.example/t\nCALLSIGN=\nLATITUDE=52.52\n"
                       "LONGITUDE=-13.4\n",
                       kNeedsAll},
        ForwardingCase{"PositionNotInDegrees",
                       "FORWARD_URL=http://db.example/t\nCALLSIGN=DL1ABC\nLATITUDE=52.5N\n"
                       "LONGITUDE=-13.4\n",
                       "LATITUDE and LONGITUDE in conf.ini must be decimal degrees, such as 52.52 "
                       "and -13.4; nothing is forwarded"},
        ForwardingCase{"LatitudeBeyondAPole",
                       "FORWARD_URL=http://db.example/t\nCALLSIGN=DL1ABC\nLATITUDE=91\n"
                       "LONGITUDE=-13.4\n",
                       "LATITUDE in conf.ini must be from -90 to 90 degrees (north positive); "
                       "nothing is forwarded"},
        ForwardingCase{"LongitudeBeyondTheDateLine",
                       "FORWARD_URL=http://db.example/t\nCALLSIGN=DL1ABC\nLATITUDE=-90\n"
                       "LONGITUDE=180.5\n",
                       "LONGITUDE in conf.ini must be from -180 to 180 degrees (east positive); "
                       "nothing is forwarded"},
        ForwardingCase{"WithAnUnreadableLimit", "MAX_RECORDS=0\nCALLSIGN=DL1ABC\n",
                       "conf.ini: MAX_RECORDS=0 is not a number of records from 1 up or ALL; a "
                       "run keeps 2000 records; " +
                           kNeedsAll}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SettingsText, ForwardQueueLimitIsAWholeNumberOfFramesFromOne) {
  struct Case {
    const char* text;
    std::size_t most;
    bool problem;
  };
  for (const Case& c :
       {Case{"", kDefaultForwardQueueMost, false}, Case{"FORWARD_QUEUE_MAX=500\n", 500, false},
        Case{"forward_queue_max = 1\n", 1, false},
        Case{"FORWARD_QUEUE_MAX=99999999999999999999999\n", SIZE_MAX, false},
        Case{"FORWARD_QUEUE_MAX=0\n", kDefaultForwardQueueMost, true},
        Case{"FORWARD_QUEUE_MAX=-5\n", kDefaultForwardQueueMost, true},
        Case{"FORWARD_QUEUE_MAX=lots\n", kDefaultForwardQueueMost, true},
        Case{"FORWARD_QUEUE_MAX=\n", kDefaultForwardQueueMost, true}}) {
    Settings settings;
    ApplySettingsText(c.text, settings);
    EXPECT_EQ(settings.live.forwardQueueMost, c.most) << c.text;
    EXPECT_EQ(!settings.problem.empty(), c.problem) << c.text << settings.problem;
  }
  Settings settings;
  ApplySettingsText("FORWARD_QUEUE_MAX=none\n", settings);
  EXPECT_EQ(settings.problem,
            "conf.ini: FORWARD_QUEUE_MAX=none is not a number of frames from 1 up; the forwarding "
            "queue keeps 10000 frames");
}

}  // namespace

TEST(ReadSettingsFile, InfluxKeysKeepTheirCaseAndUnusableOnesAreNamedWithoutTheToken) {
  testing::TempDir dir;
  std::ofstream(dir / "conf.ini") << "influx_url = http://Station:8086/\nINFLUX_DB=XW2\n"
                                     "INFLUX_TOKEN=Top-Secret==\nINFLUX_QUEUE_MAX=12\n";
  const Settings read = ReadSettingsFile(dir / "conf.ini", Settings{});
  EXPECT_EQ(read.influx.url, "http://Station:8086/");
  EXPECT_EQ(read.influx.database, "XW2");
  EXPECT_EQ(read.influx.token, "Top-Secret==");
  EXPECT_EQ(read.influx.queueMost, 12u);
  EXPECT_EQ(read.problem, "");

  std::ofstream(dir / "conf.ini") << "INFLUX_URL=http://h:8086\nINFLUX_BUCKET=xw2\n"
                                     "INFLUX_TOKEN=Top-Secret==\nINFLUX_QUEUE_MAX=0\n";
  const Settings unusable = ReadSettingsFile(dir / "conf.ini", Settings{});
  EXPECT_NE(unusable.problem.find("INFLUX_QUEUE_MAX=0"), std::string::npos) << unusable.problem;
  EXPECT_NE(unusable.problem.find("organisation (INFLUX_ORG)"), std::string::npos)
      << unusable.problem;
  EXPECT_EQ(unusable.problem.find("Top-Secret"), std::string::npos) << unusable.problem;
  EXPECT_EQ(unusable.influx.queueMost, kDefaultInfluxQueueBatches);
}

}  // namespace orvanel

namespace orvanel {
namespace {

TEST(SettingsText, SatnogsKeysAreReadAndBadValuesNamedWithoutTheKey) {
  Settings settings;
  ApplySettingsText("satnogs_db_url = http://127.0.0.1:8000/\nSATNOGS_DB_TOKEN=AbC123def\n",
                    settings);
  EXPECT_EQ(settings.live.satnogsDbUrl, "http://127.0.0.1:8000/");
  EXPECT_EQ(settings.live.satnogsDbToken, "AbC123def");
  EXPECT_TRUE(settings.problem.empty()) << settings.problem;
  ApplySettingsText("SATNOGS_DB_URL=ftp://db/\nSATNOGS_DB_TOKEN=sec ret\x01\n", settings);
  EXPECT_EQ(settings.live.satnogsDbUrl, "http://127.0.0.1:8000/");
  EXPECT_EQ(settings.live.satnogsDbToken, "AbC123def");
  EXPECT_NE(settings.problem.find("SATNOGS_DB_URL=ftp://db/ is no http"), std::string::npos)
      << settings.problem;
  EXPECT_NE(settings.problem.find("SATNOGS_DB_TOKEN holds blanks"), std::string::npos);
  EXPECT_EQ(settings.problem.find("sec ret"), std::string::npos) << settings.problem;

  // An empty address, as the settings dialog writes it, is the public DB and no problem.
  Settings cleared;
  ApplySettingsText("SATNOGS_DB_URL=http://127.0.0.1:8000/\nSATNOGS_DB_URL=\n", cleared);
  EXPECT_EQ(cleared.live.satnogsDbUrl, "");
  EXPECT_TRUE(cleared.problem.empty()) << cleared.problem;
}

// The InfluxDB token goes into a header line as the SatNOGS key does: a tab or control character
// would break the request, so it is refused without being repeated.
TEST(SettingsText, InfluxTokenWithBlanksIsRefusedWithoutBeingShown) {
  Settings settings;
  ApplySettingsText("INFLUX_TOKEN=tok-123==\n", settings);
  EXPECT_EQ(settings.influx.token, "tok-123==");
  ApplySettingsText("INFLUX_TOKEN=secr\tet\x01\n", settings);
  EXPECT_EQ(settings.influx.token, "tok-123==");
  EXPECT_NE(settings.problem.find("INFLUX_TOKEN holds blanks"), std::string::npos)
      << settings.problem;
  EXPECT_EQ(settings.problem.find("secr"), std::string::npos) << settings.problem;
}

#if !defined(_WIN32)
// A conf.ini with a key is the owner's alone, even when the file it replaces was readable by all.
TEST(WriteSettingsFile, FileWithAKeyIsReadableByItsOwnerOnly) {
  testing::TempDir dir;
  const std::string path = dir / "conf.ini";
  ASSERT_EQ(WriteSettingsFile(path, "DEDUPE=YES\n"), "");
  EXPECT_NE(platform::FileMode(path) & 0044, 0u);
  ASSERT_EQ(WriteSettingsFile(path, "DEDUPE=YES\nSATNOGS_DB_TOKEN=abc\n"), "");
  EXPECT_EQ(platform::FileMode(path) & 0777, 0600u);
  EXPECT_EQ(testing::ReadText(path), "DEDUPE=YES\nSATNOGS_DB_TOKEN=abc\n");
  // A key the reader would not take is still a secret on the disk.
  ASSERT_EQ(WriteSettingsFile(path, "SATNOGS_DB_TOKEN=a b\n"), "");
  EXPECT_EQ(platform::FileMode(path) & 0777, 0600u);
}
#endif

}  // namespace
}  // namespace orvanel
