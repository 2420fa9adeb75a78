// The forwarding rules without a network: which frames, the form's fields, the queue on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "live/forwarding.h"
#include "platform/files.h"
#include "test_files.h"

namespace orvanel {
namespace {

using testing::Join;
using testing::TempDir;

constexpr std::uint64_t kReceivedMs = 1797072962000;  // 2026-12-12 10:56:02 UTC

ForwardSettings Station() {
  return {"http://127.0.0.1:1/telemetry", "DL1/ABC", 52.52, -13.4};
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char text[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02X", b);
    out += text;
  }
  return out;
}

TEST(Forwarding, FormHoldsEveryFieldOfASatelliteFrame) {
  // The default telemetry values hold a 0xC0 byte, which the KISS bytes carry escaped.
  const std::vector<std::uint8_t> body = logsynth::TelemetryFrame("BJ1SG", {});
  std::vector<std::uint8_t> kiss;
  logsynth::AppendKissFrame(kiss, body);
  ForwardFrameFinder finder(Station());
  finder.Begin();
  const std::vector<std::string> forms = finder.Take(kiss, kReceivedMs);
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0],
            "noradID=40910&source=DL1%2FABC&timestamp=2026-12-12T10%3A56%3A02.000Z"
            "&frame=" +
                Hex(std::span(body).subspan(1)) +
                "&locator=longLat&longitude=13.4W&latitude=52.52N");
}

TEST(Forwarding, OnlyWholeDataFramesOfTheTwoSatellitesAreSent) {
  std::vector<std::uint8_t> info(71, 0x40);
  std::vector<std::uint8_t> bytes = Join({testing::TimestampFrame("2016-03-01 12:00:00;1;2;3")});
  logsynth::AppendKissFrame(bytes, logsynth::Ax25Frame("CQ", "BJ1SF", 0, info));
  logsynth::AppendKissFrame(bytes, logsynth::Ax25Frame("CQ", "BJ1SF", 1, info));   // BJ1SF-1
  logsynth::AppendKissFrame(bytes, logsynth::Ax25Frame("CQ", "N0CALL", 0, info));  // another
  logsynth::AppendKissFrame(bytes, logsynth::Ax25Frame("CQ", "BJ1SG", 0, info, 0x01));
  logsynth::AppendKissFrame(bytes, logsynth::Ax25Frame("CQ", "BJ1SG", 0, info, 0x10));
  // Fed in any pieces, the same frames are found.
  for (std::size_t piece : {std::size_t{1}, std::size_t{13}, bytes.size()}) {
    ForwardFrameFinder finder(Station());
    finder.Begin();
    std::vector<std::string> forms;
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
      const auto found =
          finder.Take(std::span(bytes).subspan(i, std::min(piece, bytes.size() - i)), kReceivedMs);
      forms.insert(forms.end(), found.begin(), found.end());
    }
    ASSERT_EQ(forms.size(), 2u) << piece;  // BJ1SF, and BJ1SG's data frame on port 1
    EXPECT_TRUE(forms[0].starts_with("noradID=40909&")) << forms[0];
    EXPECT_TRUE(forms[1].starts_with("noradID=40910&")) << forms[1];
  }
}

TEST(Forwarding, NothingIsSentUnlessEverySettingIsGiven) {
  EXPECT_TRUE(Station().Complete());
  ForwardSettings s = Station();
  s.url.clear();
  EXPECT_FALSE(s.Complete());
  s = Station();
  s.callsign.clear();
  EXPECT_FALSE(s.Complete());
  s = Station();
  s.latitude.reset();
  EXPECT_FALSE(s.Complete());
  s = Station();
  s.longitude.reset();
  EXPECT_FALSE(s.Complete());
}

TEST(Forwarding, DegreesMustBeWholeNumbersWithinRange) {
  EXPECT_EQ(ParseDegrees("52.52"), 52.52);
  EXPECT_EQ(ParseDegrees("-13.4"), -13.4);
  EXPECT_EQ(ParseDegrees("0"), 0.0);
  for (const char* bad : {"", "52.5N", "abc", "181", "-180.5", "nan", "1e400"})
    EXPECT_FALSE(ParseDegrees(bad).has_value()) << bad;
}

TEST(ForwardQueue, KeepsBodiesOnDiskOldestFirstAcrossRuns) {
  TempDir dir;
  // In a profile named beyond ASCII, which Windows spells in wide characters.
  const std::string folder = platform::PathText(dir.path() / platform::FsPath("Jürgen Яж/queue"));
  {
    ForwardQueue queue(folder);
    ASSERT_TRUE(queue.Add("first"));
    ASSERT_TRUE(queue.Add("second"));
    EXPECT_EQ(queue.Size(), 2u);
    EXPECT_EQ(queue.Oldest(), "first");
  }
  std::error_code error;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(platform::FsPath(folder), error), {}),
            2)
      << "the queue's two files are in " << folder;
  ForwardQueue later(folder);  // the program ran again
  EXPECT_EQ(later.Size(), 2u);
  EXPECT_EQ(later.Oldest(), "first");
  later.RemoveOldest();
  ASSERT_TRUE(later.Add("third"));
  EXPECT_EQ(later.Oldest(), "second");
  later.RemoveOldest();
  EXPECT_EQ(later.Oldest(), "third");
  later.RemoveOldest();
  EXPECT_EQ(later.Oldest(), std::nullopt);
  EXPECT_EQ(later.Size(), 0u);
}

}  // namespace
}  // namespace orvanel
