#include "output/csv_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "decoder/log_decoder.h"
#include "logsynth/logsynth.h"
#include "output/file_output.h"
#include "telemetry/channel_table.h"
#include "test_files.h"

namespace orvanel {
namespace {

// A store with three records: the first without a time text, values set through channel 1 and
// channel 11 (negative).
RecordStore ThreeRecords() {
  RecordStore store;
  LogDecoder decoder(store);
  store.StartRun();
  std::vector<std::uint8_t> log;
  for (int i = 0; i < 3; ++i) {
    if (i > 0)
      logsynth::AppendTimestampFrame(log, "2016-03-01 12:00:0" + std::to_string(i) + "\xB0;1;2;3");
    std::vector<std::uint8_t> info(71, 0);
    info[2] = 50;  // position 20: channel 1
    logsynth::AppendKissFrame(log, logsynth::Ax25Frame("CQ", "BJ1SF", 0, info));
  }
  decoder.BeginLog();
  decoder.Feed(log);
  decoder.EndLog();
  return store;
}

TEST(CsvText, HeaderAndOneLinePerRecordWith93Fields) {
  const RecordStore store = ThreeRecords();
  ASSERT_EQ(store.RecordCount(), 3);
  const auto lines = testing::CrLfLines(CsvText(store, '.'));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("UTC;Option1;Primary Power Voltage;Primary Power Current;"));
  EXPECT_TRUE(lines[0].ends_with(";CPU Reset Count;Option1;"));
  for (const auto& line : lines)
    EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 93);
  EXPECT_TRUE(lines[1].starts_with(";0.00;3.88;0.00;")) << lines[1];
  // The time text's bytes come back as they were read, one byte per character.
  EXPECT_TRUE(lines[2].starts_with("2016-03-01 12:00:01\xB0;0.00;3.88;")) << lines[2];
  EXPECT_NE(lines[3].find(";-600.00;"), std::string::npos);
}

TEST(CsvText, DecimalCommaLeavesTheSeparator) {
  const auto lines = testing::CrLfLines(CsvText(ThreeRecords(), ','));
  EXPECT_TRUE(lines[1].starts_with(";0,00;3,88;0,00;")) << lines[1];
}

TEST(CsvText, EmptyRunIsTheHeaderAlone) {
  RecordStore store;
  const auto lines = testing::CrLfLines(CsvText(store, '.'));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("UTC;Option1;"));
}

class FileOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orvanel-out-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(FileOutputTest, ReplacesAnExistingFile) {
  const std::string path = (dir_ / "a.csv").string();
  ASSERT_EQ(WriteFileBytes(path, "first, longer text"), "");
  ASSERT_EQ(WriteFileBytes(path, "second"), "");
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "second");
}

TEST_F(FileOutputTest, ReportsWhyAFileCannotBeWritten) {
  std::filesystem::create_directory(dir_ / "taken.csv");
  EXPECT_NE(WriteFileBytes((dir_ / "taken.csv").string(), "x"), "");
  EXPECT_NE(WriteFileBytes((dir_ / "missing" / "a.csv").string(), "x"), "");
#if !defined(_WIN32)       // a folder without write permission is a POSIX notion
  if (::geteuid() != 0) {  // root writes anywhere
    std::filesystem::permissions(
        dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(WriteFileBytes((dir_ / "b.csv").string(), "x"), "Permission denied");
  }
#endif
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(WriteFileBytes("/dev/full", "x"), "No space left on device");
  }
}

}  // namespace
}  // namespace orvanel
