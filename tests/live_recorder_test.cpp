// The recording of a live connection, on every system (the Windows build runs this under Wine):
// a folder and a file name beyond ASCII, and an earlier recording that must keep its bytes.
#include "live/live_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "test_files.h"

namespace orvanel {
namespace {

// `name` (UTF-8) in the test's folder, as the program holds paths.
std::string PathIn(const testing::TempDir& dir, const std::string& name) {
  return platform::PathText(dir.path() / platform::FsPath(name));
}

std::string Bytes(const std::string& path) {
  std::ifstream in(platform::FsPath(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LiveRecorder, MakesItsFolderAndKeepsEveryByteUnderANameBeyondAscii) {
  testing::TempDir dir;
  const std::string path = PathIn(dir, "Démo Яж/live-20261212-105602Z.kss");
  LiveRecorder recorder;
  ASSERT_TRUE(recorder.Open(path)) << recorder.Error();
  recorder.Write(std::string("\xC0\x00\x0A\r\n", 5));
  recorder.Write("\xC0");
  recorder.Close();
  EXPECT_EQ(recorder.Error(), "");
  EXPECT_EQ(recorder.BytesWritten(), 6u);
  EXPECT_EQ(Bytes(path), std::string("\xC0\x00\x0A\r\n\xC0", 6));
}

TEST(LiveRecorder, NeverWritesOverAnEarlierRecording) {
  testing::TempDir dir;
  const std::string path = PathIn(dir, "pass.kss");
  {
    std::ofstream earlier(platform::FsPath(path), std::ios::binary);
    earlier << "earlier";
  }
  LiveRecorder recorder;
  EXPECT_FALSE(recorder.Open(path));
  EXPECT_FALSE(recorder.IsOpen());
  EXPECT_TRUE(recorder.Error().starts_with(path + " cannot be written: ")) << recorder.Error();
  recorder.Write("new");
  EXPECT_EQ(Bytes(path), "earlier");
}

}  // namespace
}  // namespace orvanel
