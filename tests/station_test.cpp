// What a station counts and logs: the reception counts, a pass's end after five silent minutes,
// and the station log's lines and rotation.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "live/reception_health.h"
#include "live/station_log.h"
#include "logsynth/logsynth.h"
#include "test_files.h"

namespace orvanel {
namespace {
using testing::ReadText;
using testing::TempDir;
using testing::TncFrames;

constexpr std::uint64_t kStart = 1765620000000;  // 2025-12-13T10:00:00Z
constexpr std::uint64_t kMinute = 60000;

TEST(ReceptionHealth, CountsEveryFrameAndEndsAPassAfterFiveSilentMinutes) {
  ReceptionHealth health;
  // A short frame of the satellite (no telemetry), another station, a stray escape.
  std::vector<std::uint8_t> shortFrame = TncFrames("BJ1SF", 1);
  shortFrame.erase(shortFrame.begin() + 30, shortFrame.end() - 1);
  health.Take(TncFrames("BJ1SF", 2), kStart);
  health.Take(TncFrames("N0CALL", 1), kStart + kMinute);
  health.Take(shortFrame, kStart + kMinute);
  const std::vector<std::uint8_t> strayEscape = {0xC0, 0x00, 0xDB, 0x41, 0xC0};
  health.Take(strayEscape, kStart + kMinute);
  health.Take(TncFrames("BJ1SF", 1), kStart + 3 * kMinute);  // a gap of three minutes
  health.Take(TncFrames("BJ1SG", 1), kStart + 4 * kMinute);
  health.SetForwarding(3, 1);
  const ReceptionCounts counts = health.Counts();
  EXPECT_EQ(counts.framesHeard, 7u);
  EXPECT_EQ(counts.satelliteFrames, 5u);
  EXPECT_EQ(counts.records, 4u);
  EXPECT_EQ(counts.notTelemetry, 3u);
  EXPECT_EQ(counts.badFraming, 1u);

  // Not yet: BJ1SF was heard 4 min 59 s ago.
  EXPECT_TRUE(health.EndPasses(kStart + 8 * kMinute - 1000).empty());
  const std::vector<PassSummary> ended = health.EndPasses(kStart + 8 * kMinute);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].Text(),
            "BJ1SF pass 2025-12-13T10:00:00.000Z to 2025-12-13T10:03:00.000Z: 3 records of 4 "
            "frames heard, longest gap 120 s, forwarded 3, 1 still queued");
  // The other satellite's pass ends with the run.
  const std::vector<PassSummary> rest = health.EndPasses(kStart + 8 * kMinute, true);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].satellite, "BJ1SG");
  // A satellite heard again after its pass ended begins a new one.
  health.Take(TncFrames("BJ1SF", 1), kStart + 100 * kMinute);
  const std::vector<PassSummary> next = health.EndPasses(kStart + 200 * kMinute);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].framesHeard, 1u);
  EXPECT_EQ(next[0].longestGapMs, 0u);
}

// A frame after five silent minutes begins a new pass even when no EndPasses came between (a
// station busy, or its clock checked only now and then).
TEST(ReceptionHealth, FrameAfterFiveSilentMinutesBeginsANewPassAtOnce) {
  ReceptionHealth health;
  health.Take(TncFrames("BJ1SF", 1), kStart);
  health.Take(TncFrames("BJ1SF", 1), kStart + 6 * kMinute);
  const std::vector<PassSummary> first = health.EndPasses(kStart + 6 * kMinute);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].lastMs, kStart);
  EXPECT_EQ(first[0].longestGapMs, 0u);
  const std::vector<PassSummary> second = health.EndPasses(kStart + 6 * kMinute, true);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].firstMs, kStart + 6 * kMinute);
}

// A station that reconnects all day keeps the broken escapes of its earlier connections.
TEST(ReceptionHealth, BadFramingOfEarlierConnectionsIsKept) {
  ReceptionHealth health;
  const std::vector<std::uint8_t> strayEscape = {0xC0, 0x00, 0xDB, 0x41, 0xC0};
  health.Take(strayEscape, kStart);
  health.EndConnection();
  EXPECT_EQ(health.Counts().badFraming, 1u);
  health.Take(strayEscape, kStart + kMinute);
  health.AddBadFraming(2);
  EXPECT_EQ(health.Counts().badFraming, 4u);
  health.EndConnection();
  EXPECT_EQ(health.Counts().badFraming, 4u);
}

// A telemetry frame of `source` as a decode run hands it over with its record's time text.
void HearAt(ReceptionHealth& health, std::string_view source, const std::string& timeText) {
  const std::vector<std::uint8_t> info(71, 0x40);
  const std::vector<std::uint8_t> positions = logsynth::Ax25Frame("CQ", source, 0, info);
  Frame frame;
  frame.bytes = positions.data();
  frame.length = static_cast<int>(positions.size()) + 1;  // and the closing FEND
  health.OnFrameTaken(frame, false, timeText);
}

// Logs go by the times their frames carry: the same five silent minutes end a pass, a frame that
// far before an open pass (logs out of time order) begins another, and a frame of no time is
// counted in no pass.
TEST(ReceptionHealth, PassesOfARunGoByTheFramesOwnTimes) {
  struct Case {
    const char* name;
    std::vector<std::string> times;  // of BJ1SF's frames, in the order read
    std::vector<std::string> passes;
  };
  const std::string day = "2016-03-01 ";
  const Case cases[] = {
      {"a gap of just under five minutes",
       {day + "10:00:00", day + "10:04:59"},
       {"BJ1SF pass 2016-03-01T10:00:00.000Z to 2016-03-01T10:04:59.000Z: 2 records of 2 frames "
        "heard, longest gap 299 s"}},
      {"five minutes of silence",
       {day + "10:00:00", day + "10:05:00"},
       {"BJ1SF pass 2016-03-01T10:00:00.000Z to 2016-03-01T10:00:00.000Z: 1 records of 1 frames "
        "heard, longest gap 0 s",
        "BJ1SF pass 2016-03-01T10:05:00.000Z to 2016-03-01T10:05:00.000Z: 1 records of 1 frames "
        "heard, longest gap 0 s"}},
      {"the later log first",
       {day + "12:00:00", day + "12:00:40", day + "10:00:00", day + "10:00:10"},
       {"BJ1SF pass 2016-03-01T10:00:00.000Z to 2016-03-01T10:00:10.000Z: 2 records of 2 frames "
        "heard, longest gap 10 s",
        "BJ1SF pass 2016-03-01T12:00:00.000Z to 2016-03-01T12:00:40.000Z: 2 records of 2 frames "
        "heard, longest gap 40 s"}},
      {"a frame a little out of order",
       {day + "10:00:30", day + "10:00:10", day + "10:01:00"},
       {"BJ1SF pass 2016-03-01T10:00:10.000Z to 2016-03-01T10:01:00.000Z: 3 records of 3 frames "
        "heard, longest gap 30 s"}},
      {"no time",
       {"", "not a date", day + "10:00:00"},
       {"BJ1SF pass 2016-03-01T10:00:00.000Z to 2016-03-01T10:00:00.000Z: 1 records of 1 frames "
        "heard, longest gap 0 s"}},
  };
  for (const Case& c : cases) {
    ReceptionHealth health;
    for (const std::string& time : c.times)
      HearAt(health, "BJ1SF", time);
    std::vector<std::string> passes;
    for (const PassSummary& pass : health.EndPasses(0, true))
      passes.push_back(pass.Text(false));
    EXPECT_EQ(passes, c.passes) << c.name;
    const ReceptionCounts counts = health.Counts();
    EXPECT_EQ(counts.records, c.times.size()) << c.name;
    EXPECT_EQ(counts.withoutTime, std::string(c.name) == "no time" ? 2u : 0u) << c.name;
  }
}

// The view of the log gets whole lines: a line being written waits for its end, and after a
// rotation the new file's lines follow the old one's last.
TEST(StationLogReader, WholeLinesNewestLastAcrossARotation) {
  TempDir dir;
  const std::string path = dir / "station.log";
  StationLogReader reader(path);
  EXPECT_EQ(reader.NewLines(), "");
  EXPECT_FALSE(reader.Error().empty());  // not there yet

  testing::WriteBytes(path, {'a', '\n', 'b'});
  EXPECT_EQ(reader.NewLines(), "a\n");
  EXPECT_TRUE(reader.Error().empty()) << reader.Error();
  {
    std::FILE* out = std::fopen(path.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    std::fputs("c\nd\n", out);
    std::fclose(out);
  }
  EXPECT_EQ(reader.NewLines(), "bc\nd\n");
  EXPECT_EQ(reader.NewLines(), "");

  // Rotated as StationLog rotates it: the old file read to its end, then the new one.
  {
    std::FILE* out = std::fopen(path.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    std::fputs("e\n", out);
    std::fclose(out);
  }
  std::filesystem::rename(path, path + ".1");
  testing::WriteBytes(path, {'f', '\n'});
  EXPECT_EQ(reader.NewLines() + reader.NewLines(), "e\nf\n");
}

TEST(StationLog, OneLineAnEventWithItsUtcTimeRotatedBySize) {
  TempDir dir;
  StationLog log(dir / "sub/station.log");
  log.Add(kStart + 999, "connected\nto somewhere");
  EXPECT_TRUE(log.Error().empty()) << log.Error();
  EXPECT_EQ(ReadText(dir / "sub/station.log"), "2025-12-13T10:00:00Z connected to somewhere\n");
  // Fill past the limit several times: a few old files, never more.
  const std::string line(1000, 'x');
  for (int i = 0; i < 5 * static_cast<int>(StationLog::kMostBytes / 1000); ++i)
    log.Add(kStart, line);
  EXPECT_LE(std::filesystem::file_size(dir / "sub/station.log"), StationLog::kMostBytes + 1100);
  EXPECT_TRUE(
      std::filesystem::exists(dir / ("sub/station.log." + std::to_string(StationLog::kKeptFiles))));
  EXPECT_FALSE(std::filesystem::exists(
      dir / ("sub/station.log." + std::to_string(StationLog::kKeptFiles + 1))));
  // A log that cannot be written is said, and nothing stops.
  StationLog nowhere(dir / "sub/station.log/x");
  nowhere.Add(kStart, "lost");
  EXPECT_FALSE(nowhere.Error().empty());
}

}  // namespace
}  // namespace orvanel
