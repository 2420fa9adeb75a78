/*
 * Checks how KissReader splits a byte log into frames and hands them to a FrameSink. Each log is
 * fed in pieces of many sizes, so that block ends fall between any two bytes. ReadWith runs one
 * reader through BeginLog, one Feed per piece and EndLog, and returns what the sink collected
 * along with the reader's MalformedEscapes count. Collector copies each frame into a SeenFrame,
 * because a frame is only a view during OnFrame. ResolvingCollector also accepts frames whose
 * escapes are unresolved, resolves them through the same reader and checks that they keep their
 * length and head. The cases cover framing, escapes, random round trips, length caps, escape
 * counts and the bytes earlier frames leave behind.
 */
#include "decoder/kiss_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace orvanel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a sink saw of one frame, copied out so it survives the OnFrame call; the defaulted == lets
// EXPECT_EQ compare whole vectors of them.
struct SeenFrame {
  Bytes bytes;  // positions 1..min(FrameLength, 512)
  // The length the frame reported, which goes on counting past the bytes kept: a frame of 600
  // positions has length 600 but only 512 bytes here.
  int length;
  // True only for a frame that the end of the log cut off before its closing FEND.
  bool atEndOfFile;
  bool operator==(const SeenFrame&) const = default;
};

// Lets gtest print a SeenFrame in failure messages; each byte goes out in hex and the stream is
// switched back to decimal, so the next number printed is not in hex.
void PrintTo(const SeenFrame& f, std::ostream* os) {
  *os << "{length " << f.length << (f.atEndOfFile ? ", eof" : "") << ":";
  for (auto b : f.bytes)
    *os << ' ' << std::hex << int(b) << std::dec;
  *os << "}";
}

class Collector : public FrameSink {
 public:
  // Keeps at most kFrameBufferSize bytes, so frames longer than the buffer are compared by their
  // head and their length alone; the 600-position test shows 512 of them kept.
  void OnFrame(const Frame& frame, bool atEndOfFile) override {
    const int kept = std::min(frame.length, kFrameBufferSize);
    frames.push_back({Bytes(frame.bytes, frame.bytes + kept), frame.length, atEndOfFile});
    // A frame is a view that lives only as long as this call.
    lastReadable.assign(frame.bytes, frame.bytes + frame.ReadablePositions());
  }
  // Every frame, in the order the reader delivered it.
  std::vector<SeenFrame> frames;
  Bytes lastReadable;  // every position of the last frame that a sink may read
};

// A sink that takes frames with their escapes unresolved, as the decoder does, and resolves each.
class ResolvingCollector final : public Collector {
 public:
  // Plain Collector declares no such member; the reader is given this sink's own type through the
  // FeedInPieces template.
  static constexpr bool kTakesUnresolvedFrames = true;
  // Holds the reader by reference because Resolve is asked of the same reader that delivered the
  // frame, so the reader must outlive this sink.
  explicit ResolvingCollector(KissReader& reader) : reader_(reader) {}

  // Resolved frames pass straight to Collector. Unresolved ones are counted, resolved, checked
  // against their own length and first kKeptPositions bytes, and then recorded like any other
  // frame, so both sink kinds must end with equal SeenFrame lists.
  void OnFrame(const Frame& frame, bool atEndOfFile) override {
    if (!frame.Unresolved()) {
      Collector::OnFrame(frame, atEndOfFile);
      return;
    }
    ++unresolved;
    // Copied before Resolve so the comparison does not rest on the unresolved view's bytes staying
    // as they were.
    const Bytes head(frame.bytes, frame.bytes + kKeptPositions);
    const Frame resolved = reader_.Resolve(frame);
    EXPECT_EQ(resolved.length, frame.length);
    // An unresolved frame's first 16 positions already read as they should.
    EXPECT_EQ(Bytes(resolved.bytes, resolved.bytes + kKeptPositions), head);
    Collector::OnFrame(resolved, atEndOfFile);
  }
  // Frames that arrived unresolved; the test of sixteen plain positions expects 1 or 0 of them.
  int unresolved = 0;

 private:
  KissReader& reader_;
};

// Feeds `log` in pieces of `chunk` bytes, so that block boundaries fall everywhere. Each piece is
// copied to a block that is scribbled over once Feed returns, as a reused read buffer would be.
template <typename Sink>
void FeedInPieces(KissReader& reader, const Bytes& log, std::size_t chunk, Sink& collector) {
  // Reused for every piece, like a read buffer; the last piece is shorter when the log size is not
  // a multiple of chunk, e.g. 10 bytes in chunks of 3 give 3, 3, 3 and 1.
  Bytes block;
  for (std::size_t i = 0; i < log.size(); i += chunk) {
    block.assign(log.begin() + static_cast<std::ptrdiff_t>(i),
                 log.begin() + static_cast<std::ptrdiff_t>(std::min(i + chunk, log.size())));
    reader.Feed(block, collector);
    // Scribbling 0xEE over the piece makes any byte the reader kept pointing into the block,
    // instead of copying it, show up as wrong frame contents.
    std::fill(block.begin(), block.end(), 0xEE);
  }
}

// Both kinds of sink must see the same frames.
enum class SinkKind { kPlain, kResolving };

// What a sink of that kind collected from the whole log, and the reader's escape count.
struct Reading {
  std::vector<SeenFrame> frames;
  Bytes lastReadable;
  std::uint64_t malformedEscapes = 0;
};

// A fresh reader per call, so no state carries over between chunk sizes or sink kinds; the generic
// lambda serves both collector types and copies their results out before the collector goes out of
// scope.
Reading ReadWith(const Bytes& log, std::size_t chunk, SinkKind kind) {
  KissReader reader;
  reader.BeginLog();
  const auto read = [&](auto& collector) {
    FeedInPieces(reader, log, chunk, collector);
    reader.EndLog(collector);
    return Reading{collector.frames, collector.lastReadable, reader.MalformedEscapes()};
  };
  // The resolving sink needs the reader itself in order to call Resolve.
  if (kind == SinkKind::kResolving) {
    ResolvingCollector collector(reader);
    return read(collector);
  }
  Collector collector;
  return read(collector);
}

std::vector<SeenFrame> Read(const Bytes& log, std::size_t chunk, SinkKind kind = SinkKind::kPlain) {
  return ReadWith(log, chunk, kind).frames;
}

// Two-letter names for the KISS FEND, FESC, TFEND and TFESC bytes keep the case tables close to
// the byte streams they describe.
constexpr std::uint8_t C0 = kFend, DB = kFesc, DC = kTfend, DD = kTfesc;

Bytes Cat(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const Bytes& piece : pieces)
    out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

Bytes Repeat(char byte, std::size_t count) {
  return Bytes(count, static_cast<std::uint8_t>(byte));
}

struct FramingCase {
  const char* name;
  Bytes log;
  std::vector<SeenFrame> expected;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
  *os << c.name;
}

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

// Blocks of 1, 2 and 3 bytes split every escape pair and part every FEND from its neighbours; 4096
// holds each case log in one block.
TEST_P(FramingTest, GivesTheFramesOfTheLogWhereverBlocksEnd) {
  const FramingCase& c = GetParam();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
    EXPECT_EQ(Read(c.log, chunk), c.expected) << "blocks of " << chunk;
    EXPECT_EQ(Read(c.log, chunk, SinkKind::kResolving), c.expected)
        << "resolving sink, blocks of " << chunk;
  }
}

// A frame's last position is its closing FEND, read as C0, so C0 0 'a' 'b' C0 gives 0 'a' 'b' C0
// with length 4. A frame cut off by the end repeats its last byte there instead, so C0 9 'a' 'b'
// gives 9 'a' 'b' 'b', flagged at end of file. A FESC followed by anything but TFEND or TFESC
// drops both bytes, so 0 DB 'x' 'y' reads 0 'y'.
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
        // Frames longer than the reader's look-ahead, with escapes well inside them.
        FramingCase{"EscapeFarIntoALongFrame",
                    Cat({{C0, 0}, Repeat('a', 70), {DB, DC, 'b', C0}}),
                    {{Cat({{0}, Repeat('a', 70), {C0, 'b', C0}}), 74, false}}},
        FramingCase{"BadEscapeFarIntoALongFrame",
                    Cat({{C0, 0}, Repeat('a', 80), {DB, 'x', 'y', C0}}),
                    {{Cat({{0}, Repeat('a', 80), {'y', C0}}), 83, false}}},
        FramingCase{"EscapeBeforeFendFarIntoALongFrame",
                    Cat({{C0, 0}, Repeat('a', 70), {DB, C0, 0, 'b', C0}}),
                    {{Cat({{0}, Repeat('a', 70), {C0}}), 72, false}, {{0, 'b', C0}, 3, false}}},
        FramingCase{"LongFramesWithEscapesInARow",
                    Cat({{C0, 0},
                         Repeat('a', 60),
                         {DB, DD},
                         Repeat('b', 10),
                         {C0, 0},
                         Repeat('c', 100),
                         {DB, DC, C0, 0, DB, DD, 'd', C0}}),
                    {{Cat({{0}, Repeat('a', 60), {DB}, Repeat('b', 10), {C0}}), 73, false},
                     {Cat({{0}, Repeat('c', 100), {C0, C0}}), 103, false},
                     {{0, DB, 'd', C0}, 4, false}}},
        FramingCase{"EmptyLogGivesNothing", {}, {}},
        FramingCase{"OnlyFendsGiveNothing", {C0, C0, C0}, {}},
        FramingCase{"NoFendAtAllGivesNothing", {'a', 'b', 'c'}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// KISS-escapes `body` into a frame of its own.
void AppendFrame(Bytes& log, const Bytes& body) {
  log.push_back(C0);
  for (std::uint8_t byte : body) {
    // Only FEND and FESC need escaping; TFEND and TFESC go through as they are, and the
    // transposed-bytes case shows that they read back as data.
    if (byte == C0) {
      log.insert(log.end(), {DB, DC});
    } else if (byte == DB) {
      log.insert(log.end(), {DB, DD});
    } else {
      log.push_back(byte);
    }
  }
  log.push_back(C0);
}

class RoundTripTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RoundTripTest, EscapedFramesComeBackWhereverTheirFramingBytesFall) {
  // Frames of 1..300 bytes, rich in bytes that need escapes, so that FENDs and escapes fall on
  // every offset within the blocks and within the reader's look-ahead.
  std::mt19937 random(2016);
  // Mixes both escaped bytes, both transposed bytes and zero into about one body byte in four.
  constexpr std::uint8_t kAlphabet[] = {C0, DB, DC, DD, 'a', 'b', 0};
  Bytes log;
  std::vector<SeenFrame> expected;
  for (int frame = 0; frame < 400; ++frame) {
    // random() % 300 is 0..299, so bodies are 1..300 bytes long; the fixed seed makes every run
    // draw the same log.
    Bytes body(1 + random() % 300);
    for (auto& byte : body)
      byte = random() % 4 == 0 ? kAlphabet[random() % 7]
                               : static_cast<std::uint8_t>('a' + random() % 26);
    AppendFrame(log, body);
    if (random() % 5 == 0) log.push_back(C0);  // now and then a run of FENDs
    // The reader reports the closing FEND as one more position, so each expected frame is the body
    // plus C0, and its length is the body size + 1.
    Bytes seen = body;
    seen.push_back(C0);
    expected.push_back({seen, static_cast<int>(seen.size()), false});
  }
  EXPECT_EQ(Read(log, GetParam()), expected);
  EXPECT_EQ(Read(log, GetParam(), SinkKind::kResolving), expected) << "resolving sink";
}

// 63, 64 and 65 put block ends just either side of a power of two; 1 << 20 is larger than the
// whole log, so the log arrives as one block.
INSTANTIATE_TEST_SUITE_P(Kiss, RoundTripTest,
                         ::testing::Values(1, 2, 3, 63, 64, 65, 1000, 4096, 1 << 20),
                         [](const auto& row) { return "BlocksOf" + std::to_string(row.param); });

TEST(KissReader, OnlyFramesWithSixteenPlainPositionsAreHandedOverUnresolved) {
  // The decoder skips most frames without copying them; that holds only where the address and
  // the kept positions can be read in the block as they are.
  const Bytes late = Cat({{C0, 0}, Repeat('a', 20), {DB, DC, C0}});
  const Bytes early = Cat({{C0, 0}, Repeat('a', 5), {DB, DC}, Repeat('b', 20), {C0}});
  // late has its escape at position 22, after sixteen plain positions, and must arrive unresolved
  // once; early has it at position 7, so it must arrive already resolved.
  for (const auto& [log, unresolved] : {std::pair{late, 1}, std::pair{early, 0}}) {
    KissReader reader;
    ResolvingCollector collector(reader);
    reader.BeginLog();
    reader.Feed(log, collector);
    reader.EndLog(collector);
    EXPECT_EQ(collector.frames.size(), 1u);
    EXPECT_EQ(collector.unresolved, unresolved);
  }
}

// 599 data bytes plus the closing FEND make 600 positions; only the first 512 are kept, and
// position 512 holds byte index 511, which is 511 % 100 = 11.
TEST(KissReader, LongFrameKeepsItsFirst512BytesAndItsFullLength) {
  Bytes log{C0};
  for (int i = 0; i < 599; ++i)
    log.push_back(static_cast<std::uint8_t>(i % 100));
  log.push_back(C0);
  log.insert(log.end(), {C0, 0, 'z', C0});
  // Put together from pieces, and straight from one block.
  for (std::size_t chunk : {std::size_t{64}, std::size_t{65536}}) {
    const auto frames = Read(log, chunk);
    ASSERT_EQ(frames.size(), 2u) << "blocks of " << chunk;
    EXPECT_EQ(frames[0].length, 600) << "blocks of " << chunk;
    EXPECT_EQ(frames[0].bytes.size(), 512u) << "blocks of " << chunk;
    EXPECT_EQ(frames[0].bytes[511], 511 % 100) << "blocks of " << chunk;
    EXPECT_EQ(frames[1], (SeenFrame{{0, 'z', C0}, 3, false})) << "blocks of " << chunk;
  }
}

// The first frame has 40002 positions and the second, cut off by the end of the log, has 40003;
// both report kMaxFrameLength, the second is still flagged at end of file, and its escape at
// position 2 still reads C0.
TEST(KissReader, FrameLengthStopsAt32767) {
  const Bytes log = Cat({{C0, 0}, Repeat('a', 40000), {C0}, {C0, 0, DB, DC}, Repeat('b', 40000)});
  for (std::size_t chunk : {std::size_t{4096}, std::size_t{65536}}) {
    const auto frames = Read(log, chunk);
    ASSERT_EQ(frames.size(), 2u) << "blocks of " << chunk;
    EXPECT_EQ(frames[0].length, kMaxFrameLength) << "blocks of " << chunk;
    EXPECT_FALSE(frames[0].atEndOfFile);
    EXPECT_EQ(frames[1].length, kMaxFrameLength) << "blocks of " << chunk;
    EXPECT_TRUE(frames[1].atEndOfFile);
    EXPECT_EQ(Bytes(frames[1].bytes.begin(), frames[1].bytes.begin() + 3), (Bytes{0, C0, 'b'}));
  }
}

// A log and the number of malformed escapes the reader must count in it.
struct EscapeCountCase {
  const char* name;
  Bytes log;
  std::uint64_t malformed;
};

void PrintTo(const EscapeCountCase& c, std::ostream* os) {
  *os << c.name;
}

class EscapeCountTest : public ::testing::TestWithParam<EscapeCountCase> {};

// The count must come out the same whatever the block size and whether or not the sink resolves
// frames itself.
TEST_P(EscapeCountTest, CountsEachDroppedEscapeOnceWhereverBlocksEnd) {
  const EscapeCountCase& c = GetParam();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
    for (const SinkKind kind : {SinkKind::kPlain, SinkKind::kResolving}) {
      EXPECT_EQ(ReadWith(c.log, chunk, kind).malformedEscapes, c.malformed)
          << "blocks of " << chunk << (kind == SinkKind::kResolving ? ", resolving sink" : "");
    }
  }
}

// FarIntoALongFrame counts FESC 'x' and the FESC before the FEND as two errors past position 90;
// an escape before the first FEND, or one left open at the end of the log, counts nothing.
INSTANTIATE_TEST_SUITE_P(
    Kiss, EscapeCountTest,
    ::testing::Values(
        EscapeCountCase{"GoodEscapesAreNoErrors", {C0, 0, DB, DC, DB, DD, C0}, 0},
        EscapeCountCase{"OtherByteAfterFesc", {C0, 0, DB, 'x', C0}, 1},
        EscapeCountCase{"FendAfterFesc", {C0, 0, 'a', DB, C0, 0, 'b', C0}, 1},
        EscapeCountCase{"FescAfterFesc", {C0, 0, DB, DB, DC, C0}, 1},
        EscapeCountCase{"FarIntoALongFrame", Cat({{C0, 0}, Repeat('a', 90), {DB, 'x', DB, C0}}), 2},
        EscapeCountCase{"BeforeTheFirstFendNothingCounts", {DB, 'x', C0, 0, 'a', C0}, 0},
        EscapeCountCase{"OpenEscapeAtTheEndOfTheLog", {C0, 0, 'a', DB}, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Positions 1..16 of the last frame of a log, as a sink sees them.
struct OverlayCase {
  const char* name;
  Bytes log;
  Bytes expected;
};

void PrintTo(const OverlayCase& c, std::ostream* os) {
  *os << c.name;
}

class OverlayTest : public ::testing::TestWithParam<OverlayCase> {};

// Reads the first 16 readable positions of the last frame, which may include bytes that the frame
// itself never wrote.
TEST_P(OverlayTest, ShortFrameShowsWhatEarlierFramesLeftUpToPosition16) {
  const OverlayCase& c = GetParam();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
    for (const SinkKind kind : {SinkKind::kPlain, SinkKind::kResolving}) {
      const Bytes readable = ReadWith(c.log, chunk, kind).lastReadable;
      ASSERT_GE(readable.size(), 16u) << "blocks of " << chunk;
      EXPECT_EQ(Bytes(readable.begin(), readable.begin() + 16), c.expected)
          << "blocks of " << chunk << (kind == SinkKind::kResolving ? ", resolving sink" : "");
    }
  }
}

// Eighteen data bytes 'a'..'r' after a command byte 0.
Bytes LongFrame() {
  Bytes frame{C0, 0};
  for (char ch = 'a'; ch <= 'r'; ++ch)
    frame.push_back(static_cast<std::uint8_t>(ch));
  frame.push_back(C0);
  return frame;
}

// A frame writes only its own positions, so a short frame shows the earlier frame's bytes after
// its end: 1 C0 after 0 'a' 'b' 'c' 'd' C0 shows 'b' 'c' 'd' C0 left from the first frame, then
// zeros where no frame wrote. A dropped escape writes nothing, so in BadEscapeWritesNothing the
// FEND lands at position 2 and 'b' stays at position 3.
INSTANTIATE_TEST_SUITE_P(
    Kiss, OverlayTest,
    ::testing::Values(
        OverlayCase{"AfterAShortPlainFrame",
                    {C0, 0, 'a', 'b', 'c', 'd', C0, C0, 1, C0},
                    {1, C0, 'b', 'c', 'd', C0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        OverlayCase{"AfterAPlainFrame",
                    Cat({LongFrame(), {C0, 1, C0}}),
                    {1, C0, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'}},
        OverlayCase{"AfterAFrameWithEscapes",
                    Cat({{C0,  0,   DB,  DC,  'b', 'c', 'd', 'e', 'f', 'g', 'h',
                          'i', 'j', 'k', 'l', 'm', DB,  DD,  'o', 'p', C0},
                         {C0, 1, 'x', C0}}),
                    {1, 'x', C0, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', DB, 'o'}},
        OverlayCase{"EachOfSeveralShortFramesLeavesItsBytes",
                    Cat({LongFrame(), {C0, 1, 'v', 'w', 'x', 'y', C0}, {C0, 2, C0}}),
                    {2, C0, 'w', 'x', 'y', C0, 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'}},
        OverlayCase{"ShortFrameWithAnEscape",
                    Cat({LongFrame(), {C0, 1, DB, DC, C0}}),
                    {1, C0, C0, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'}},
        OverlayCase{"BadEscapeWritesNothing",
                    Cat({LongFrame(), {C0, 1, DB, 'z', C0}}),
                    {1, C0, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'}},
        OverlayCase{"CutOffFrameRepeatsItsLastByte",
                    Cat({LongFrame(), {C0, 1, 'x', 'y'}}),
                    {1, 'x', 'y', 'y', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'}},
        OverlayCase{"FrameOfSixteenPositionsHasNoLeftovers",
                    Cat({LongFrame(),
                         {C0, 1, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
                          'N', C0}}),
                    {1, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', C0}},
        OverlayCase{"FirstFrameShowsZeros",
                    {C0, 1, C0},
                    {1, C0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

// A second BeginLog drops the half-read frame, so the TFEND after it is noise before the first
// FEND and no frame of the old log is delivered; the bytes the abandoned frame wrote stay, so
// position 4 still reads 'c'.
TEST(KissReader, NewLogForgetsAnOpenFrameOfThePreviousOneButNotItsBytes) {
  KissReader reader;
  Collector collector;
  reader.BeginLog();
  reader.Feed(Bytes{C0, 0, 'a', 'b', 'c', DB}, collector);
  reader.BeginLog();  // the last log was abandoned half-way
  reader.Feed(Bytes{DC, C0, 0, 'x', C0}, collector);
  reader.EndLog(collector);
  ASSERT_EQ(collector.frames.size(), 1u);
  EXPECT_EQ(collector.frames[0], (SeenFrame{{0, 'x', C0}, 3, false}));
  EXPECT_EQ(collector.lastReadable[3], 'c');  // written by the abandoned frame
}

}  // namespace
}  // namespace orvanel
