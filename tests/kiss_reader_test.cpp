#include "decoder/kiss_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanel {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct SeenFrame {
  Bytes bytes;  // positions 1..min(FrameLength, 512)
  int length;
  bool atEndOfFile;
  bool operator==(const SeenFrame&) const = default;
};

void PrintTo(const SeenFrame& f, std::ostream* os) {
  *os << "{length " << f.length << (f.atEndOfFile ? ", eof" : "") << ":";
  for (auto b : f.bytes)
    *os << ' ' << std::hex << int(b) << std::dec;
  *os << "}";
}

class Collector : public FrameSink {
 public:
  void OnFrame(const Frame& frame, bool atEndOfFile) override {
    const int kept = std::min(frame.FrameLength, kFrameBufferSize);
    frames.push_back({Bytes(frame.FrameBuffer.begin(), frame.FrameBuffer.begin() + kept),
                      frame.FrameLength, atEndOfFile});
    last = frame;
  }
  std::vector<SeenFrame> frames;
  Frame last;
};

// Feeds `log` in pieces of `chunk` bytes, so that block boundaries fall everywhere.
std::vector<SeenFrame> Read(const Bytes& log, std::size_t chunk) {
  KissReader reader;
  Collector collector;
  reader.BeginLog();
  for (std::size_t i = 0; i < log.size(); i += chunk) {
    reader.Feed(std::span(log).subspan(i, std::min(chunk, log.size() - i)), collector);
  }
  reader.EndLog(collector);
  return collector.frames;
}

constexpr std::uint8_t C0 = kFend, DB = kFesc, DC = kTfend, DD = kTfesc;

struct FramingCase {
  const char* name;
  Bytes log;
  std::vector<SeenFrame> expected;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
  *os << c.name;
}

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, GivesTheFramesOfTheLogWhereverBlocksEnd) {
  const FramingCase& c = GetParam();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
    EXPECT_EQ(Read(c.log, chunk), c.expected) << "blocks of " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kiss, FramingTest,
    ::testing::Values(
        FramingCase{"FramesWithTheirOwnFends",
                    {C0, 0, 'a', 'b', C0, C0, 0, 'c', 'd', C0},
                    {{{0, 'a', 'b', C0}, 4, false}, {{0, 'c', 'd', C0}, 4, false}}},
        FramingCase{"FramesSharingOneFendAreBothRead",
                    {C0, 0, 'a', C0, 0, 'b', C0},
                    {{{0, 'a', C0}, 3, false}, {{0, 'b', C0}, 3, false}}},
        FramingCase{"RunsOfFendsMakeNoEmptyFrames",
                    {C0, C0, C0, 0, 'a', C0, C0, C0},
                    {{{0, 'a', C0}, 3, false}}},
        FramingCase{"NoiseBeforeTheFirstFendIsDroppedWithoutTheFirstFrame",
                    {'x', 'y', C0, 0, 'a', C0},
                    {{{0, 'a', C0}, 3, false}}},
        FramingCase{"EscapesAreUndone", {C0, 0, DB, DC, DB, DD, C0}, {{{0, C0, DB, C0}, 4, false}}},
        FramingCase{"TransposedBytesWithoutEscapeAreData",
                    {C0, 0, DC, DD, C0},
                    {{{0, DC, DD, C0}, 4, false}}},
        FramingCase{"BadEscapeDropsBothBytesAndSparesLaterFrames",
                    {C0, 0, DB, 'x', 'y', C0, C0, 0, DC, C0},
                    {{{0, 'y', C0}, 3, false}, {{0, DC, C0}, 3, false}}},
        FramingCase{"EscapeBeforeFendEndsTheFrameAndDiesWithIt",
                    {C0, 0, 'a', DB, C0, 0, DC, C0},
                    {{{0, 'a', C0}, 3, false}, {{0, DC, C0}, 3, false}}},
        FramingCase{
            "LastFrameClosedByItsFendIsNotAtTheEnd", {C0, 0, 'a', C0}, {{{0, 'a', C0}, 3, false}}},
        FramingCase{"FrameCutOffByTheEndCountsOneMorePosition",
                    {C0, 9, 'a', 'b'},
                    {{{9, 'a', 'b', 'b'}, 4, true}}},
        FramingCase{"EmptyLogGivesNothing", {}, {}},
        FramingCase{"OnlyFendsGiveNothing", {C0, C0, C0}, {}},
        FramingCase{"NoFendAtAllGivesNothing", {'a', 'b', 'c'}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KissReader, LongFrameKeepsItsFirst512BytesAndItsFullLength) {
  Bytes log{C0};
  for (int i = 0; i < 599; ++i)
    log.push_back(static_cast<std::uint8_t>(i % 100));
  log.push_back(C0);
  log.insert(log.end(), {C0, 0, 'z', C0});
  const auto frames = Read(log, 64);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].length, 600);
  EXPECT_EQ(frames[0].bytes.size(), 512u);
  EXPECT_EQ(frames[0].bytes[511], 511 % 100);
  EXPECT_EQ(frames[1], (SeenFrame{{0, 'z', C0}, 3, false}));
}

TEST(KissReader, BufferKeepsEarlierBytesBeyondAShortFrame) {
  KissReader reader;
  Collector collector;
  reader.BeginLog();
  const Bytes log{C0, 0, 'a', 'b', 'c', 'd', C0, C0, 1, C0};
  reader.Feed(log, collector);
  const Frame& frame = collector.last;
  EXPECT_EQ(frame.FrameLength, 2);
  EXPECT_EQ(frame.At(1), 1);
  EXPECT_EQ(frame.At(2), C0);
  EXPECT_EQ(frame.At(3), 'b');  // left by the first frame
}

TEST(KissReader, NewLogForgetsAnOpenFrameOfThePreviousOne) {
  KissReader reader;
  Collector collector;
  reader.BeginLog();
  reader.Feed(Bytes{C0, 0, 'a', DB}, collector);
  reader.BeginLog();  // the last log was abandoned half-way
  reader.Feed(Bytes{DC, C0, 0, 'b', C0}, collector);
  reader.EndLog(collector);
  ASSERT_EQ(collector.frames.size(), 1u);
  EXPECT_EQ(collector.frames[0], (SeenFrame{{0, 'b', C0}, 3, false}));
}

}  // namespace
}  // namespace orvanel
