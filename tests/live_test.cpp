// Live reception without a network: connections, bytes and times are handed in by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/live_session.h"
#include "app/session.h"
#include "live/live_recorder.h"
#include "live/reception_stamper.h"
#include "live/utc_time.h"
#include "output/kiss_writer.h"
#include "test_files.h"

namespace orvanel {
namespace {
using testing::TncFrames;

using testing::Join;
using testing::ReadText;
using testing::TempDir;
using testing::WriteBytes;

// 2026-12-12 10:56:02 UTC.
constexpr std::uint64_t kStartMs = 1797072962000;

struct LiveFixture {
  LiveFixture() : live(session, TncAddress{"localhost", 8100}) {
    session.InitChannelCaptions();
    live.RecordToFolder(dir.path() / "live");
    live.Start();
  }
  // Sends `bytes` in pieces of `piece` bytes, a millisecond apart.
  void Send(const std::vector<std::uint8_t>& bytes, std::size_t piece) {
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
      const std::size_t n = std::min(piece, bytes.size() - i);
      live.Received(std::span(bytes.data() + i, n), now);
      ++now;
    }
  }
  std::vector<std::string> TimeTexts() const {
    std::vector<std::string> texts;
    for (int n = 1; n <= session.store().RecordCount(); ++n)
      texts.push_back(session.store().Record(n).timeText);
    return texts;
  }

  TempDir dir;
  Session session;
  LiveSession live;
  std::uint64_t now = kStartMs;
};

TEST(KissWriter, TimestampFrameIsEightBigEndianBytesAndEscaped) {
  std::string out;
  // 0xC0 and 0xDB among the bytes must be escaped.
  AppendTimestampFrame(out, 0x0000'01C0'DB00'0102ull);
  const std::string expected("\xC0\x09\x00\x00\x01\xDB\xDC\xDB\xDD\x00\x01\x02\xC0", 13);
  EXPECT_EQ(out, expected);
}

TEST(UtcTime, FileStampAndIsoTextWithMilliseconds) {
  EXPECT_EQ(CompactUtcStamp(kStartMs), "20261212-105602Z");
  EXPECT_EQ(IsoUtcText(kStartMs), "2026-12-12T10:56:02.000Z");
  EXPECT_EQ(IsoUtcText(951782400123), "2000-02-29T00:00:00.123Z");
  EXPECT_EQ(LiveLogName(0), "live-19700101-000000Z.kss");
}

TEST(ReceptionStamper, GivesTheSameStreamWhereverTheBytesAreSplit) {
  const auto frames = Join({testing::TimestampFrame("2016-03-01 12:00:00;1;2;3"),
                            TncFrames("BJ1SF", 2), TncFrames("N0CALL", 1)});
  ReceptionStamper whole;
  whole.Begin();
  std::string expected;
  whole.Take(frames, kStartMs, expected);
  for (std::size_t cut = 1; cut < frames.size(); ++cut) {
    ReceptionStamper split;
    split.Begin();
    std::string out;
    split.Take(std::span(frames.data(), cut), kStartMs, out);
    split.Take(std::span(frames.data() + cut, frames.size() - cut), kStartMs, out);
    ASSERT_EQ(out, expected) << "split at " << cut;
  }
  // The sender's timestamp serves its frame; the two frames after it get one each.
  EXPECT_EQ(whole.TimestampsAdded(), 2u);
}

TEST(ReceptionStamper, StampsOnlyDataFramesWithoutTheSendersTimestamp) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    std::uint64_t added;
  };
  std::vector<std::uint8_t> port1 = TncFrames("BJ1SF", 1);
  port1[1] = 0x10;  // data on port 1
  std::vector<std::uint8_t> command1 = TncFrames("BJ1SF", 1);
  command1[1] = 0x01;  // a TXDELAY command, not data
  const Case cases[] = {
      {"data frame", TncFrames("BJ1SF", 1), 1},
      {"after the sender's timestamp", Join({testing::TimestampFrame("x"), TncFrames("BJ1SF", 1)}),
       0},
      {"data on another port", port1, 1},
      {"a command that is not data", command1, 0},
      {"runs of FENDs only", std::vector<std::uint8_t>(5, 0xC0), 0},
  };
  for (const Case& c : cases) {
    ReceptionStamper stamper;
    stamper.Begin();
    std::string out;
    stamper.Take(c.input, kStartMs, out);
    EXPECT_EQ(stamper.TimestampsAdded(), c.added) << c.name;
  }
}

TEST(ReceptionStamper, EndlessBytesWithoutFendAreDroppedNotHeldAndCounted) {
  ReceptionStamper stamper;
  stamper.Begin();
  std::string out;
  const std::vector<std::uint8_t> chunk(64 * 1024, 0x41);
  stamper.Take(std::vector<std::uint8_t>{0xC0}, kStartMs, out);
  for (int i = 0; i < 64; ++i) {
    stamper.Take(chunk, kStartMs, out);
    // Nothing of it is held or handed out: a recording of it would only fill the disk.
    ASSERT_EQ(out, "");
    ASSERT_GE(stamper.DroppedBytes() + ReceptionStamper::kMaxFrameBytes,
              static_cast<std::uint64_t>(i + 1) * chunk.size());
  }
  // The frame after it is kept as it came.
  const auto frame = TncFrames("BJ1SF", 1);
  stamper.Take(frame, kStartMs, out);
  EXPECT_EQ(stamper.DroppedBytes(), 64u * chunk.size());
  EXPECT_EQ(stamper.DroppedFrames(), 1u);
  EXPECT_TRUE(out.ends_with(std::string(frame.begin(), frame.end()))) << out.size();
}

// What the KISS reader skips never reaches the recording: bytes before the first FEND, and frames
// longer than any TNC sends. Frames around them come through as they were sent.
TEST(ReceptionStamper, DropsWhatTheReaderSkipsAndCountsIt) {
  const auto good = Join({TncFrames("BJ1SF", 2), testing::TimestampFrame("x")});
  const auto stamp = [](const std::vector<std::uint8_t>& bytes, std::size_t piece,
                        ReceptionStamper& stamper) {
    stamper.Begin();
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += piece)
      stamper.Take(std::span(bytes.data() + i, std::min(piece, bytes.size() - i)), kStartMs, out);
    stamper.End(out);
    return out;
  };
  ReceptionStamper alone;
  const std::string goodAlone = stamp(good, good.size(), alone);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> before;  // sent ahead of the good frames
    std::uint64_t droppedBytes;
    std::uint64_t droppedFrames;
  };
  const auto frameOf = [](std::size_t size) {
    std::vector<std::uint8_t> frame(size + 2, 0x00);
    frame.front() = frame.back() = 0xC0;
    return frame;
  };
  const std::size_t most = ReceptionStamper::kMaxFrameBytes;
  const std::string page = "HTTP/1.1 200 OK\r\n\r\n<html></html>";
  const Case cases[] = {
      {"noise before the first FEND", std::vector<std::uint8_t>(page.begin(), page.end()),
       page.size(), 0},
      {"a frame one byte too long", frameOf(most + 1), most + 1, 1},
      {"two overlong frames", Join({frameOf(most + 1), frameOf(3 * most)}), 4 * most + 1, 2},
      {"the longest frame kept", frameOf(most), 0, 0},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
      ReceptionStamper stamper;
      const std::string out = stamp(Join({c.before, good}), piece, stamper);
      EXPECT_EQ(stamper.DroppedBytes(), c.droppedBytes) << c.name << " in pieces of " << piece;
      EXPECT_EQ(stamper.DroppedFrames(), c.droppedFrames) << c.name << " in pieces of " << piece;
      if (c.droppedBytes > 0) {
        EXPECT_EQ(out, goodAlone) << c.name << " in pieces of " << piece;
      } else {
        EXPECT_GT(out.size(), most + goodAlone.size()) << c.name;
        EXPECT_TRUE(out.ends_with(goodAlone.substr(1))) << c.name;
      }
    }
  }
}

TEST(LiveSession, RecordsAppearAsBytesArriveOneAtATime) {
  LiveFixture f;
  f.live.Connecting();
  EXPECT_EQ(f.session.screen().statusText, "Connecting to localhost:8100 ...");
  f.live.Connected(f.now);
  const auto frames = TncFrames("BJ1SF", 3);
  const std::size_t frameSize = frames.size() / 3;
  f.Send(std::vector<std::uint8_t>(frames.begin(), frames.begin() + static_cast<long>(frameSize)),
         1);
  EXPECT_EQ(f.session.store().RecordCount(), 1);
  EXPECT_EQ(f.session.screen().positionText, "#1 / 1");
  f.Send(std::vector<std::uint8_t>(frames.begin() + static_cast<long>(frameSize), frames.end()), 1);
  EXPECT_EQ(f.session.store().RecordCount(), 3);
  EXPECT_EQ(f.session.screen().timeText, "2026-12-12 10:56:02");
  EXPECT_TRUE(f.session.screen().statusText.starts_with("Connected to localhost:8100: 3 records"))
      << f.session.screen().statusText;
  EXPECT_EQ(f.session.chart().labels->size(), 3u);
  EXPECT_TRUE(f.session.CommandsAllowed());
}

TEST(LiveSession, RecordedLogGivesTheSameRecordsAndTimesAsTheLiveRun) {
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
    LiveFixture f;
    f.live.Connected(f.now);
    // Frames of both satellites, one of another station and one with the sender's own timestamp.
    const auto bytes =
        Join({TncFrames("BJ1SF", 4), TncFrames("N0CALL", 1),
              testing::TimestampFrame("2016-03-01 12:00:05;1;2;3"), TncFrames("BJ1SG", 3, 50)});
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
      const std::size_t n = std::min(piece, bytes.size() - i);
      f.live.Received(std::span(bytes.data() + i, n), f.now);
      f.now += 1700;  // frames arrive over several seconds
    }
    f.live.Stop();
    const std::string recording = f.live.RecordingPath();
    ASSERT_TRUE(std::filesystem::exists(recording)) << recording;
    EXPECT_EQ(std::filesystem::path(recording).filename(), "live-20261212-105602Z.kss");
    const std::vector<std::string> liveTimes = f.TimeTexts();
    ASSERT_EQ(liveTimes.size(), 7u);
    EXPECT_EQ(liveTimes[4], "2016-03-01 12:00:05");
    std::vector<std::vector<double>> liveValues;
    for (int n = 1; n <= 7; ++n)
      liveValues.push_back(f.session.store().Record(n).values);

    Session opened;
    opened.BeginOpen();
    opened.FinishOpen(std::vector<std::string>{recording});
    opened.RunToEnd();
    ASSERT_EQ(opened.store().RecordCount(), 7);
    for (int n = 1; n <= 7; ++n) {
      EXPECT_EQ(opened.store().Record(n).timeText, liveTimes[static_cast<std::size_t>(n - 1)]);
      EXPECT_EQ(opened.store().Record(n).values, liveValues[static_cast<std::size_t>(n - 1)]);
    }
  }
}

TEST(LiveSession, FrameCutOffByAClosedConnectionIsNoRecordAndTheRunGoesOn) {
  LiveFixture f;
  f.live.Connected(f.now);
  auto bytes = TncFrames("BJ1SF", 2);
  bytes.pop_back();  // the second frame's closing FEND never comes
  f.Send(bytes, 5);
  EXPECT_EQ(f.live.Lost("closed by the peer"), std::chrono::seconds(1));
  EXPECT_EQ(f.session.store().RecordCount(), 1);
  EXPECT_EQ(f.session.screen().statusText,
            "Connection to localhost:8100 lost: closed by the peer (1 records); next retry in 1 s");
  const std::string first = f.live.RecordingPath();

  // The reconnection is the run's next log: nothing received is dropped.
  f.now += 1000;
  f.live.Connected(f.now);
  f.Send(TncFrames("BJ1SG", 2), 1000);
  EXPECT_EQ(f.session.store().RecordCount(), 3);
  EXPECT_NE(f.live.RecordingPath(), first);
  f.live.Stop();
  ASSERT_EQ(f.session.outcomes().size(), 2u);
  EXPECT_EQ(f.session.outcomes()[0].counts.cutOffFrames, 1u);

  // The first recording ends as the connection did: its last frame is cut off there too.
  Session opened;
  opened.BeginOpen();
  opened.FinishOpen(std::vector<std::string>{first});
  opened.RunToEnd();
  EXPECT_EQ(opened.store().RecordCount(), 1);
  EXPECT_EQ(opened.outcomes()[0].counts.cutOffFrames, 1u);
}

TEST(LiveSession, RetriesWaitLongerEachTimeUpToThirtySeconds) {
  LiveFixture f;
  std::vector<long> waits;
  for (int i = 0; i < 8; ++i)
    waits.push_back(static_cast<long>(f.live.Lost("refused").count()));
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
  EXPECT_EQ(f.session.screen().statusText,
            "No connection to localhost:8100: refused (0 records); next retry in 30 s");
  f.live.Connected(f.now);  // a connection made: the next failure waits 1 s again
  EXPECT_EQ(f.live.Lost("reset").count(), 1);
}

TEST(LiveSession, FollowsTheNewestRecordUnlessTheUserMovedAway) {
  LiveFixture f;
  f.live.Connected(f.now);
  f.Send(TncFrames("BJ1SF", 3), 1000);
  EXPECT_EQ(f.session.screen().scrollValue, 3);
  EXPECT_EQ(f.session.screen().scrollMaximum, 3);

  f.session.ScrollTo(1);  // the user looks at an earlier record
  const std::string firstValue = f.session.screen().valueTexts[1];
  f.Send(TncFrames("BJ1SF", 2, 10), 1000);
  EXPECT_EQ(f.session.screen().scrollValue, 1);
  EXPECT_EQ(f.session.screen().scrollMaximum, 5);
  EXPECT_EQ(f.session.screen().positionText, "#1 / 5");
  EXPECT_EQ(f.session.screen().valueTexts[1], firstValue);

  f.session.ScrollTo(5);  // back at the end: following again
  f.Send(TncFrames("BJ1SF", 1, 20), 1000);
  EXPECT_EQ(f.session.screen().scrollValue, 6);
  EXPECT_EQ(f.session.screen().positionText, "#6 / 6");
}

TEST(LiveSession, FolderThatCannotBeWrittenDoesNotStopReception) {
  LiveFixture f;
  WriteBytes(f.dir / "file", {1});
  f.live.RecordToFolder(f.dir / "file");  // a file where the folder should be
  f.live.Connected(f.now);
  f.Send(TncFrames("BJ1SF", 2), 1000);
  EXPECT_EQ(f.session.store().RecordCount(), 2);
  const std::string& status = f.session.screen().statusText;
  EXPECT_NE(status.find("2 records; the log is not being kept: "), std::string::npos) << status;
  EXPECT_NE(status.find(f.dir / "file"), std::string::npos) << status;
}

TEST(LiveSession, CommandsWorkOnWhatHasArrivedAndTakeTheRecordingsName) {
  LiveFixture f;
  f.live.Connected(f.now);
  f.Send(TncFrames("BJ1SF", 2), 1000);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(f.dir.path());
  f.session.WriteCsvFile();
  std::filesystem::current_path(before);
  EXPECT_EQ(testing::CrLfLines(ReadText(f.dir / "all_orvanel.csv")).size(), 3u);
  f.session.WriteTlmFile();
  EXPECT_EQ(f.session.TlmPath(), f.dir / "live/live-20261212-105602Z.tlm");
  EXPECT_TRUE(std::filesystem::exists(f.session.TlmPath()));
  // Still connected and receiving.
  f.Send(TncFrames("BJ1SF", 1), 1000);
  EXPECT_EQ(f.session.store().RecordCount(), 3);
}

TEST(LiveSession, RecordingToAFileNamesLaterConnectionsAfterIt) {
  LiveFixture f;
  f.live.RecordToFile(f.dir / "pass.kss");
  f.live.Connected(f.now);
  EXPECT_EQ(f.live.RecordingPath(), f.dir / "pass.kss");
  f.live.Lost("reset");
  f.live.Connected(f.now);
  EXPECT_EQ(f.live.RecordingPath(), f.dir / "pass-2.kss");
}

// The KISS frames of a recording, each without its FENDs.
std::vector<std::string> FramesOf(const std::string& bytes) {
  std::vector<std::string> frames;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = std::min(bytes.find('\xC0', start), bytes.size());
    if (end > start) frames.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return frames;
}

// A peer that sends without end fills one file after another, each at most the limit, split only
// between frames, never between the sender's timestamp and its frame; read one after another,
// the files give what the live run gave.
TEST(LiveSession, RecordingGoesOnInTheNextFileAtTheSizeLimit) {
  for (const bool toFile : {true, false}) {
    LiveFixture f;
    const std::filesystem::path folder = f.dir.path() / (toFile ? "named" : "live");
    const std::string stem = toFile ? "pass" : "live-20261212-105602Z";
    if (toFile) f.live.RecordToFile(folder / "pass.kss");
    constexpr std::uint64_t kLimit = 400;
    f.live.LimitRecordingSize(kLimit);
    f.live.Connected(f.now);
    // A frame at a time; every third with the sender's own timestamp.
    std::vector<std::vector<std::uint8_t>> pieces;
    for (int i = 0; i < 12; ++i) {
      if (i % 3 == 0) {
        pieces.push_back(
            testing::TimestampFrame("2016-03-01 12:00:0" + std::to_string(i % 10) + ";1;2;3"));
      }
      pieces.push_back(TncFrames(i % 2 == 0 ? "BJ1SF" : "BJ1SG", 1, i));
    }
    for (const auto& piece : pieces)
      f.Send(piece, piece.size());
    f.live.Stop();
    ASSERT_EQ(f.session.store().RecordCount(), 12) << toFile;

    const std::size_t count =
        static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    ASSERT_GE(count, 4u) << toFile;
    std::vector<std::string> times;
    for (std::size_t n = 1; n <= count; ++n) {
      const std::string name = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".kss";
      const std::string path = (folder / name).string();
      const std::string bytes = ReadText(path);
      EXPECT_LE(bytes.size(), kLimit) << name;
      ASSERT_FALSE(FramesOf(bytes).empty()) << name;
      EXPECT_NE(FramesOf(bytes).back()[0], '\x09') << name << " ends in a timestamp frame";
      if (n == count) {
        EXPECT_EQ(f.live.RecordingPath(), path);
      }
      // Each file on its own gives its records with their times.
      Session opened;
      opened.BeginOpen();
      opened.FinishOpen(std::vector<std::string>{path});
      opened.RunToEnd();
      for (int r = 1; r <= opened.store().RecordCount(); ++r)
        times.push_back(opened.store().Record(r).timeText);
    }
    EXPECT_EQ(times, f.TimeTexts()) << toFile;
  }
}

TEST(LiveSession, OverlongFramesAreNeitherRecordedNorDecodedAndTheStatusCountsThem) {
  LiveFixture f;
  f.live.Connected(f.now);
  std::vector<std::uint8_t> overlong(4 * ReceptionStamper::kMaxFrameBytes, 0x41);
  overlong.front() = 0xC0;
  f.Send(Join({TncFrames("BJ1SF", 1), overlong, TncFrames("BJ1SF", 1, 5)}), 1 << 16);
  EXPECT_EQ(f.session.store().RecordCount(), 2);
  EXPECT_EQ(f.live.DroppedFrames(), 1u);
  EXPECT_EQ(f.live.DroppedBytes(), overlong.size() - 1);
  const std::string expected = "dropped " + std::to_string(overlong.size() - 1) +
                               " received bytes that are no KISS frame of at most 16384 bytes";
  EXPECT_NE(f.session.screen().statusText.find(expected), std::string::npos)
      << f.session.screen().statusText;
  f.live.Stop();
  EXPECT_NE(f.session.screen().statusText.find(expected), std::string::npos)
      << f.session.screen().statusText;
  const std::string recording = ReadText(f.live.RecordingPath());
  EXPECT_LT(recording.size(), 1000u);
  EXPECT_EQ(recording.find("AAAA"), std::string::npos);
}

TEST(TncAddress, ParsesHostAndPort) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"localhost:8100", true, "localhost", 8100},
      {"[::1]:8001", true, "::1", 8001},
      {"10.0.0.2:65535", true, "10.0.0.2", 65535},
      {"localhost", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {":8100", false, "", 0},
      {"host:81x", false, "", 0},
      {"::1:8001", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto address = ParseTncAddress(c.text, error);
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (!c.valid) {
      EXPECT_NE(error.find(c.text), std::string::npos);
      continue;
    }
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
}

}  // namespace
}  // namespace orvanel
