// The output files: report layout, file names, and the session's write commands.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/session.h"
#include "output/file_names.h"
#include "output/tlm_report.h"
#include "test_files.h"

namespace orvanel {
namespace {

using testing::Join;
using testing::ReadText;
using testing::TelemetryFrameWith;
using testing::TempDir;
using testing::TimestampFrame;
using testing::WriteBytes;

TEST(PadRight, FillsWithBlanksAndNeverCuts) {
  EXPECT_EQ(PadRight("ab", 5), "ab   ");
  EXPECT_EQ(PadRight("abcde", 5), "abcde");
  EXPECT_EQ(PadRight("abcdefg", 5), "abcdefg");
  EXPECT_EQ(PadRight("", 3), "   ");
  EXPECT_EQ(PadRight("ab", -1), "ab");
}

struct NameCase {
  const char* log;
  const char* report;
  const char* snapshot;  // with the image folder "/tool/"
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.log;
}

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, ReportBesideTheLogAndSnapshotAsBitmap) {
  EXPECT_EQ(ReportPath(GetParam().log), GetParam().report);
  EXPECT_EQ(SnapshotPath("/tool/", GetParam().log), GetParam().snapshot);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTest,
    ::testing::Values(
        NameCase{"/logs/pass1.kss", "/logs/pass1.tlm", "/tool/orvanel_pass1.bmp"},
        NameCase{"/logs/pass1.2015.kss", "/logs/pass1.tlm", "/tool/orvanel_pass1.2015.bmp"},
        NameCase{"/data.old/pass1.kss", "/data.old/pass1.tlm", "/tool/orvanel_pass1.bmp"},
        NameCase{"/logs/pass1.KSS", "/logs/pass1.tlm", "/tool/orvanel_pass1.bmp"},
        NameCase{"/logs/pass1.txt", "/logs/pass1.tlm", "/tool/orvanel_pass1.bmp"},
        NameCase{"/logs/capture", "/logs/capture.tlm", "/tool/orvanel_capture.bmp"},
        NameCase{"/a/x.abcdefgh", "/a/x.tlm", "/tool/orvanel_x.bmp"},
        NameCase{"pass1.kss", "pass1.tlm", "/tool/orvanel_pass1.bmp"},
        NameCase{"", ".tlm", "/tool/orvanel_.bmp"}));

TEST(SnapshotPath, ImageFolderIsUsedAsGiven) {
  EXPECT_EQ(SnapshotPath("/kssdata/", "/logs/pass1.kss"), "/kssdata/orvanel_pass1.bmp");
  EXPECT_EQ(SnapshotPath("/shots", "/logs/pass1.kss"), "/shotsorvanel_pass1.bmp");
  EXPECT_EQ(SnapshotPath("", "/logs/pass1.kss"), "orvanel_pass1.bmp");
}

// The converter is started without a shell; an IMAGE_PATH that starts with "-" must still reach it
// as a file name, not as one of its options.
TEST(SnapshotConverterCommand, BitmapNameIsNeverAnOption) {
  struct Case {
    const char* imagePath;
    const char* argument;
  };
  const Case cases[] = {
      {"-quiet/", "./-quiet/orvanel_pass1.bmp"},   {"-D", "./-Dorvanel_pass1.bmp"},
      {"--help/", "./--help/orvanel_pass1.bmp"},   {"", "orvanel_pass1.bmp"},
      {"shots/-x/", "shots/-x/orvanel_pass1.bmp"}, {"/shots/", "/shots/orvanel_pass1.bmp"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> command =
        SnapshotConverterCommand(SnapshotPath(c.imagePath, "/logs/pass1.kss"));
    ASSERT_EQ(command.size(), 17u) << c.imagePath;
    EXPECT_EQ(command.front(), "nconvert");
    EXPECT_EQ(command[15], "-D") << c.imagePath;
    EXPECT_EQ(command.back(), c.argument) << c.imagePath;
  }
}

// A session that decoded one log of three records, the second one shown.
struct Decoded {
  Decoded() {
    session.InitChannelCaptions();
    WriteBytes(
        dir / "pass1.kss",
        Join({TimestampFrame("2016-03-01 12:00:05;1;2;3"), TelemetryFrameWith({{20, 10}}, "BJ1SF"),
              TelemetryFrameWith({{20, 255}, {27, 0x14}, {87, 0x50}, {48, 0xFF}, {49, 0xFF}},
                                 "BJ1SF"),
              TelemetryFrameWith({}, "BJ1SF")}));
    session.BeginOpen();
    session.FinishOpen(std::vector<std::string>{dir / "pass1.kss"});
    session.RunToEnd();
    session.ScrollTo(2);
  }
  TempDir dir;
  Session session;
};

TEST(TlmReport, IsACopyOfTheScreenIn49FixedWidthLines) {
  Decoded d;
  const auto lines = testing::CrLfLines(d.session.ReportText());
  ASSERT_EQ(lines.size(), 49u);
  EXPECT_TRUE(lines[0].starts_with("Orvanel"));
  EXPECT_EQ(lines[1], std::string(58, '='));
  EXPECT_EQ(lines[2], "XW-2E (BJ1SF) 2016-03-01 12:00:05");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4],
            "Primary Power Voltage           19.80     V          |  "
            "Primary Power Current           0.00      mA      ");
  EXPECT_EQ(lines[4].size(), 106u);
  // Channel 10's mode text is longer than its field and moves the rest of the line right.
  EXPECT_EQ(lines[8],
            "Battery Charge Switch           5                    |  "
            "Operation Mode                  Mode 5: CW Beacon and Telemetry and Linear "
            "Transponder        ");
  // Channel 17 has no name and keeps the default caption.
  EXPECT_EQ(lines[12].substr(0, 56),
            PadRight("Option1", 32) + PadRight("0", 10) + PadRight("", 10) + " |  ");
  EXPECT_EQ(lines[12].substr(56, 32), PadRight("RX ACG Voltage", 32));
  EXPECT_EQ(lines[26].substr(56, 42), PadRight("Index Number", 32) + PadRight("65535", 10));
  EXPECT_EQ(lines[48].substr(0, 32), PadRight("Software Version", 32));
  EXPECT_EQ(lines[48].substr(56), PadRight("CPU Reset Count", 32) + PadRight("0", 10) + "        ");
}

class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(WriteCommands, CsvGoesToTheCurrentFolder) {
  Decoded d;
  WorkingFolder here(d.dir.path());
  d.session.WriteCsvFile();
  EXPECT_EQ(d.session.screen().statusText, d.dir / "all_orvanel.csv" + " has been written");
  const auto lines = testing::CrLfLines(ReadText(d.dir / "all_orvanel.csv"));
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[2].starts_with("2016-03-01 12:00:05;0.00;19.80;"));
}

TEST(WriteCommands, CsvThatCannotBeWrittenIsNeverReportedAsWritten) {
  Decoded d;
  WorkingFolder here(d.dir.path());
  std::filesystem::create_directory(d.dir / "all_orvanel.csv");
  d.session.WriteCsvFile();
  EXPECT_EQ(d.session.screen().statusText,
            d.dir / "all_orvanel.csv" + " could not be written: a folder of that name exists");
}

TEST(WriteCommands, ReportBesideTheLog) {
  Decoded d;
  const Screen before = d.session.screen();
  d.session.WriteTlmFile();
  EXPECT_EQ(d.session.screen().statusText, d.dir / "pass1.tlm" + " has been written");
  EXPECT_EQ(d.session.TlmPath(), d.dir / "pass1.tlm");
  EXPECT_EQ(ReadText(d.dir / "pass1.tlm"), d.session.ReportText());
  EXPECT_EQ(d.session.screen().valueTexts, before.valueTexts);  // nothing else on screen changes
}

TEST(WriteCommands, ReportThatCannotBeWrittenLeavesTheLastPath) {
  Decoded d;
  std::filesystem::create_directory(d.dir / "pass1.tlm");
  d.session.WriteTlmFile();
  EXPECT_EQ(d.session.screen().statusText,
            d.dir / "pass1.tlm" + " could not be written: a folder of that name exists");
  EXPECT_EQ(d.session.TlmPath(), "");
}

TEST(WriteCommands, ReportBeforeAnyLogSaysNoInputFile) {
  Session session;
  session.InitChannelCaptions();
  session.WriteTlmFile();
  EXPECT_EQ(session.screen().statusText, "no input file");
  EXPECT_EQ(session.TlmPath(), "");
}

struct PngPathCase {
  const char* name;
  std::string bitmap;
  std::string png;
};

void PrintTo(const PngPathCase& c, std::ostream* os) {
  *os << c.name;
}

class SnapshotPng : public ::testing::TestWithParam<PngPathCase> {};

TEST_P(SnapshotPng, TakesTheBitmapsNameWithPng) {
  EXPECT_EQ(PngPath(GetParam().bitmap), GetParam().png);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SnapshotPng,
    ::testing::Values(PngPathCase{"Bitmap", "/shots/orvanel_pass1.bmp", "/shots/orvanel_pass1.png"},
                      PngPathCase{"OtherExtension", "/s/orvanel_pass1.KSS", "/s/orvanel_pass1.png"},
                      PngPathCase{"NoExtension", "/s/orvanel_", "/s/orvanel_.png"},
                      PngPathCase{"DotInFolderOnly", "/s.d/orvanel_c", "/s.d/orvanel_c.png"}));

}  // namespace
}  // namespace orvanel
