/*
 * Tests the log decoder and record store by building KISS-framed logs with the synthesis helpers,
 * feeding them to a LogDecoder that is built from a RecordStore, and checking the stored records,
 * the decoder's counters and its last seen callsign, time text and timestamp numbers. Decoding
 * pairs a store with a decoder and runs one log as BeginLog, Feed and EndLog, after StartRun on
 * the store. Several tests feed a log in pieces from a block that is overwritten after each Feed,
 * so any state that spans blocks must not point into that block. The timestamp tests cover text
 * frames holding semicolon-separated numbers and binary frames holding milliseconds, and how their
 * order decides the time text and the numbers.
 */
#include "decoder/log_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "decoder/time_text.h"
#include "logsynth/logsynth.h"

namespace orvanel {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace synth = logsynth;

// A UI frame of `source` whose information field fills positions 18..`positions`.
Bytes Ui(std::string_view source, int ssid, int positions = 88, std::uint8_t command = 0) {
  // With the default 88 positions the information field holds 88 - 17 = 71 bytes of 0x11; passing
  // 87 or 30 gives a satellite frame short of a full one.
  Bytes info(static_cast<std::size_t>(positions - 17), 0x11);
  return synth::Ax25Frame("CQ", source, ssid, info, command);
}

// Each body is framed by AppendKissFrame, so delimiters and escapes come from the synthesizer
// rather than from the test.
Bytes Log(std::initializer_list<Bytes> bodies) {
  Bytes log;
  for (const Bytes& body : bodies)
    synth::AppendKissFrame(log, body);
  return log;
}

Bytes Timestamp(std::string_view text) {
  Bytes log;
  synth::AppendTimestampFrame(log, text);
  return log;
}

// Joins byte sequences that are already framed without changing them, so text stamps, binary
// stamps and telemetry frames can be set in any order.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The store is declared before the decoder, so it is constructed first and is ready when the
// decoder is built from it.
struct Decoding {
  RecordStore store;
  LogDecoder decoder{store};

  // StartRun comes before any log, so the first stored frame becomes record 1.
  Decoding() { store.StartRun(); }
  // Runs one whole log through a single Feed; tests that call this twice rely on the time text not
  // carrying from one call to the next.
  void Log(const Bytes& bytes) {
    decoder.BeginLog();
    decoder.Feed(bytes);
    decoder.EndLog();
  }
};

TEST(ShiftRight, IsALogicalShiftByOneBit) {
  // 0x84 >> 1 = 0x42, the letter B from its shifted address byte; 0xFF giving 0x7F shows the top
  // bit is filled with zero, not copied.
  EXPECT_EQ(ShiftRight(0x84, 1), 0x42);
  EXPECT_EQ(ShiftRight(0xFF, 1), 0x7F);
  EXPECT_EQ(ShiftRight(0x01, 1), 0x00);
  EXPECT_EQ(ShiftRight(0x84, 2), 0x21);
}

struct CallsignCase {
  const char* name;
  // Written over body index 14, the SSID byte that follows the six padded callsign bytes at
  // indices 8..13.
  std::uint8_t ssidByte;
  const char* callsign;
  bool accepted;
};

void PrintTo(const CallsignCase& c, std::ostream* os) {
  *os << c.name;
}

class SourceCallsignTest : public ::testing::TestWithParam<CallsignCase> {};

// The SSID is bits 1..4 of the byte: 0x62 >> 1 = 0x31, low four bits 1, so "-1"; 0x7E gives 15;
// 0x61 and 0xE0 both give 0, which shows that bits 0 and 7 do not count.
TEST_P(SourceCallsignTest, DecodesTheSsidAndAcceptsOnlySsidZero) {
  const CallsignCase& c = GetParam();
  Bytes body = Ui("BJ1SF", 0);
  // Guards the layout the test relies on: if the source's first character were elsewhere, index 14
  // would not be the SSID byte.
  ASSERT_EQ(body[8], 0x84);  // B, shifted left
  body[14] = c.ssidByte;
  Decoding d;
  d.Log(Log({body}));
  EXPECT_EQ(d.decoder.LastSourceCallsign(), c.callsign);
  // Only an SSID of 0 leads to a stored record, but the callsign is decoded either way.
  EXPECT_EQ(d.store.RecordCount(), c.accepted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Ssid, SourceCallsignTest,
                         ::testing::Values(CallsignCase{"Zero", 0x60, "BJ1SF", true},
                                           CallsignCase{"One", 0x62, "BJ1SF-1", false},
                                           CallsignCase{"Fifteen", 0x7E, "BJ1SF-15", false},
                                           CallsignCase{"Bit0Ignored", 0x61, "BJ1SF", true},
                                           CallsignCase{"Bit7Ignored", 0xE0, "BJ1SF", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Of five frames only two become records, stored in log order, first one mapped to Xw2F and then
// one to Xw2E. The lowercase callsign is not accepted, and LastSourceCallsign follows every frame,
// stored or not.
TEST(FrameStep, AcceptsOnlyTheTwoSatellitesWithAnyCommandButNine) {
  Decoding d;
  d.Log(Log(
      {Ui("BJ1SG", 0, 88, 1), Ui("BJ1SF", 0), Ui("BJ1SH", 0), Ui("bj1sf", 0), Ui("DL1ABC", 0)}));
  EXPECT_EQ(d.store.RecordCount(), 2);
  EXPECT_EQ(d.decoder.LastSourceCallsign(), "DL1ABC");
  EXPECT_EQ(d.store.Record(1).satellite, Satellite::Xw2F);
  EXPECT_EQ(d.store.Record(2).satellite, Satellite::Xw2E);
}

// 87 positions is one short of a full frame and 30 is far short; both are counted as short and
// neither becomes a record.
TEST(FrameStep, ShortSatelliteFramesAreSkippedNotFilledFromEarlierBytes) {
  Decoding d;
  // The empty frame and the 30-position frame would otherwise reuse the first frame's bytes.
  Bytes log = Log({Ui("BJ1SF", 0), Ui("BJ1SF", 0, 87), Ui("BJ1SF", 0, 30)});
  d.Log(log);
  EXPECT_EQ(d.store.RecordCount(), 1);
  EXPECT_EQ(d.decoder.Counts().shortFrames, 2u);
}

TEST(FrameStep, FrameCutOffByTheEndIsNoRecordButAClosedLastFrameIs) {
  Decoding closed;
  closed.Log(Log({Ui("BJ1SF", 0)}));
  EXPECT_EQ(closed.store.RecordCount(), 1);

  Decoding cut;
  Bytes log = Log({Ui("BJ1SF", 0)});
  // Removing the last byte drops the closing FEND, so the frame runs into the end of the log.
  log.pop_back();  // no closing FEND
  cut.Log(log);
  EXPECT_EQ(cut.store.RecordCount(), 0);
  EXPECT_EQ(cut.decoder.Counts().cutOffFrames, 1u);
}

struct TimestampCase {
  const char* name;
  std::string text;
  std::string timeText;
  // Expected numbers; a field the tested text lacks keeps the value set by the earlier
  // "x;10;20;30" stamp.
  double extras[3];  // starting from 10, 20, 30
};

void PrintTo(const TimestampCase& c, std::ostream* os) {
  *os << c.name;
}

class TimestampTest : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampTest, SetsTimeTextAndTheNumbersThatAreThere) {
  const TimestampCase& c = GetParam();
  Decoding d;
  // The first stamp sets 10, 20 and 30, so an absent field keeps its old value, while a field that
  // is present but not a number reads as 0.
  d.Log(Concat({Timestamp("x;10;20;30"), Timestamp(c.text), Log({Ui("BJ1SF", 0)})}));
  ASSERT_EQ(d.store.RecordCount(), 1);
  const TelemetryRecord& r = d.store.Record(1);
  EXPECT_EQ(r.timeText, c.timeText);
  EXPECT_EQ(r.timestampNumbers[0], c.extras[0]);
  EXPECT_EQ(r.timestampNumbers[1], c.extras[1]);
  EXPECT_EQ(r.timestampNumbers[2], c.extras[2]);
}

// Traces: "TrailingUnit" reads 12.5 and stops at the V; "NotANumber" gives 0 for V12, inf and nan;
// "TooLarge" turns 1e999 into 0; "TwoFieldsAt14And15" has an empty field and the field "yyyy",
// both 0, and no third field, so 30 stays; 12345678901234567 becomes the nearest double,
// 12345678901234568.
INSTANTIATE_TEST_SUITE_P(
    Text, TimestampTest,
    ::testing::Values(
        TimestampCase{
            "AllFields", "2016-03-01 12:00:05;1.5;-2;300", "2016-03-01 12:00:05", {1.5, -2, 300}},
        TimestampCase{"OneNumber", "2016-03-01 12:00:05;7", "2016-03-01 12:00:05", {7, 20, 30}},
        TimestampCase{"NoNumbers", "abc", "abc", {10, 20, 30}},
        TimestampCase{"TrailingUnit", "x;12.5V", "x", {12.5, 20, 30}},
        TimestampCase{"NotANumber", "x;V12;inf;nan", "x", {0, 0, 0}},
        TimestampCase{"Empty", "", "", {10, 20, 30}},
        TimestampCase{"MoreFieldsIgnored", "t;1;2;3;4;5", "t", {1, 2, 3}},
        TimestampCase{"PointWhateverTheLocale", "t;1,5;+.25;1e3", "t", {1, 0.25, 1000}},
        TimestampCase{"TooLargeCountsAsNoNumber", "t;1e999;2;3", "t", {0, 2, 3}},
        // Whole numbers are read apart from others: their ends, and digits beyond what a
        // double holds exactly.
        TimestampCase{"WholeNumbersAndTheirEnds", "t; 007 Hz;-12e1;435E3", "t", {7, -120, 435000}},
        TimestampCase{"FifteenDigits",
                      "t;999999999999999;-100000000000000;3.",
                      "t",
                      {999999999999999, -100000000000000, 3}},
        TimestampCase{"MoreDigitsThanADoubleHolds",
                      "t;12345678901234567;1234567890123456789012;9",
                      "t",
                      {12345678901234568.0, 1.234567890123456789012e21, 9}},
        // Long texts, with their ';' on either side of 16 and 64 bytes: a text with fewer than
        // three must not drop the numbers it lacks.
        TimestampCase{"TwoFieldsAt14And15",
                      std::string(14, 'x') + ";;yyyy",
                      std::string(14, 'x'),
                      {0, 0, 30}},
        TimestampCase{
            "OneFieldAt16", std::string(16, 'x') + ";4", std::string(16, 'x'), {4, 20, 30}},
        TimestampCase{"TwoFieldsIn16Bytes", "x;4;5yyyyyyyyyyy", "x", {4, 5, 30}},
        TimestampCase{"TwoFieldsAt15And31",
                      std::string(15, 'x') + ";" + std::string(15, 'y') + ";5",
                      std::string(15, 'x'),
                      {0, 5, 30}},
        TimestampCase{"OneFieldThenALongTail", "t;7" + std::string(70, 'x'), "t", {7, 20, 30}},
        TimestampCase{
            "TwoFieldsPast64", std::string(70, 'x') + ";8;9", std::string(70, 'x'), {8, 9, 30}},
        TimestampCase{"ThreeFieldsAcross64",
                      std::string(62, 'x') + ";1;2;",
                      std::string(62, 'x'),
                      {1, 2, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

// Feeds a log in pieces of `chunk` bytes from a block that is scribbled over after each Feed, as
// a reused read buffer is.
void FeedInPieces(LogDecoder& decoder, const Bytes& log, std::size_t chunk) {
  // The last piece may be shorter than chunk; assign resizes the block to fit it.
  Bytes block;
  for (std::size_t i = 0; i < log.size(); i += chunk) {
    block.assign(log.begin() + static_cast<std::ptrdiff_t>(i),
                 log.begin() + static_cast<std::ptrdiff_t>(std::min(i + chunk, log.size())));
    decoder.Feed(block);
    // Overwriting with 0xEE means that any bytes the decoder only pointed at, rather than copied,
    // would read back as 0xEE and fail the checks.
    std::fill(block.begin(), block.end(), 0xEE);
  }
}

struct PendingTextCase {
  const char* name;
  std::string text;
  const char* timeText;
  double extra1;
};

void PrintTo(const PendingTextCase& c, std::ostream* os) {
  *os << c.name;
}

class PendingTextTest : public ::testing::TestWithParam<PendingTextCase> {};

TEST_P(PendingTextTest, OutlivesTheBlockItCameIn) {
  const PendingTextCase& c = GetParam();
  // A chunk of stamp.size() gives the timestamp frame a block of its own, 1 and 7 split it across
  // blocks, and log.size() feeds everything at once.
  const Bytes stamp = Timestamp(c.text);
  // The frame in the middle is not stored, yet the text of the stamp must still reach the record
  // that follows it.
  const Bytes log = Concat({stamp, Log({Ui("DL1ABC", 0), Ui("BJ1SF", 0)})});
  // The timestamp frame alone in a block, or split over blocks, or with the rest of the log.
  for (std::size_t chunk : {stamp.size(), std::size_t{1}, std::size_t{7}, log.size()}) {
    Decoding d;
    d.decoder.BeginLog();
    FeedInPieces(d.decoder, log, chunk);
    d.decoder.EndLog();
    ASSERT_EQ(d.store.RecordCount(), 1) << "blocks of " << chunk;
    EXPECT_EQ(d.store.Record(1).timeText, c.timeText) << "blocks of " << chunk;
    EXPECT_EQ(d.store.Record(1).timestampNumbers[0], c.extra1) << "blocks of " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Text, PendingTextTest,
    ::testing::Values(PendingTextCase{"Plain", "2016-03-01 12:00:05;1.5;-2;300",
                                      "2016-03-01 12:00:05", 1.5},
                      PendingTextCase{"Short", "ab;3", "ab", 3},
                      PendingTextCase{"WithEscapedBytes", "\xC0\xDB;4", "\xC0\xDB", 4}),
    [](const auto& row) { return std::string(row.param.name); });

// EndLog is never called, so the time text and numbers are read between Feed calls: "c" gives the
// text, "b;4" the first number, and "a;1;2;3" the other two.
TEST(FrameStep, TimestampTextIsReadWhenAskedForBetweenBlocks) {
  const Bytes log = Concat({Timestamp("a;1;2;3"), Timestamp("b;4"), Timestamp("c")});
  for (std::size_t chunk : {std::size_t{1}, std::size_t{9}, std::size_t{64}}) {
    Decoding d;
    d.decoder.BeginLog();
    FeedInPieces(d.decoder, log, chunk);
    EXPECT_EQ(d.decoder.LastTimeText(), "c") << "blocks of " << chunk;
    EXPECT_EQ(d.decoder.LastTimestampNumbers()[0], 4) << "blocks of " << chunk;
    EXPECT_EQ(d.decoder.LastTimestampNumbers()[1], 2) << "blocks of " << chunk;
    EXPECT_EQ(d.decoder.LastTimestampNumbers()[2], 3) << "blocks of " << chunk;
  }
}

struct ShortSourceCase {
  const char* name;
  Bytes log;
  const char* callsign;
  // Expected number of frames counted as short.
  std::uint64_t shortFrames;
};

void PrintTo(const ShortSourceCase& c, std::ostream* os) {
  *os << c.name;
}

class ShortSourceTest : public ::testing::TestWithParam<ShortSourceCase> {};

TEST_P(ShortSourceTest, FrameShorterThanItsAddressReadsTheRestFromEarlierFrames) {
  const ShortSourceCase& c = GetParam();
  // Chunks of 1 and 3 split the frames, so bytes left over from an earlier frame must survive
  // across blocks.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, c.log.size()}) {
    Decoding d;
    d.decoder.BeginLog();
    FeedInPieces(d.decoder, c.log, chunk);
    d.decoder.EndLog();
    EXPECT_EQ(d.decoder.LastSourceCallsign(), c.callsign) << "blocks of " << chunk;
    EXPECT_EQ(d.decoder.Counts().shortFrames, c.shortFrames) << "blocks of " << chunk;
  }
}

// Puts a 0xC0 and a 0xDB byte into the information field, so the framed body carries escape
// sequences; positions are counted on the unescaped bytes, so the overlay still lines up.
Bytes WithEscapedInfo(Bytes body) {
  body[30] = 0xC0;
  body[40] = 0xDB;
  return body;
}

// Keeps only the first positions bytes of the body.
Bytes Truncated(Bytes body, std::size_t positions) {
  body.resize(positions);
  return body;
}

// Traces: in PartOfAnAddress the FEND 0xC0 shifted right is 0x60, the backquote, and positions
// 12..13 keep S and F from the earlier frame. In CutOffFrame, position 9 is D, position 10 repeats
// it, and the rest reads 1SF. Frames not from a satellite are not counted as short.
INSTANTIATE_TEST_SUITE_P(
    Overlay, ShortSourceTest,
    ::testing::Values(
        // Positions 9..15 all left by the telemetry frame: the short frame counts as the
        // satellite's.
        ShortSourceCase{"NoAddressOfItsOwn", Log({Ui("BJ1SF", 0), {0, 'x'}}), "BJ1SF", 1},
        ShortSourceCase{"AfterAFrameWithEscapes", Log({WithEscapedInfo(Ui("BJ1SG", 0)), {0, 'x'}}),
                        "BJ1SG", 1},
        // Positions 9..10 of its own, 11 its FEND (shifted: '`'), 12..15 from before.
        ShortSourceCase{"PartOfAnAddress", Log({Ui("BJ1SF", 0), Truncated(Ui("DL1ABC", 0), 10)}),
                        "DL`SF", 0},
        ShortSourceCase{"ShortTimestampFrame", Concat({Log({Ui("BJ1SF", 0)}), Timestamp("ab")}),
                        "BJ1SF", 0},
        // A frame cut off by the end repeats its last byte once more, in position 10.
        ShortSourceCase{"CutOffFrame",
                        [] {
                          // pop_back removes the closing FEND of the truncated frame, so the log
                          // ends right after its position 9.
                          Bytes log = Log({Ui("BJ1SF", 0), Truncated(Ui("DL1ABC", 0), 9)});
                          log.pop_back();
                          return log;
                        }(),
                        "DD1SF", 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The second log has no stamp of its own: its record gets an empty time text but keeps the numbers
// 1 and 3 from the first log.
TEST(FrameStep, TimeTextBelongsToItsLogButNumbersCarryOver) {
  Decoding d;
  d.Log(Concat({Timestamp("2016-03-01 12:00:05;1;2;3"), Log({Ui("BJ1SF", 0)})}));
  d.Log(Log({Ui("BJ1SG", 0)}));
  ASSERT_EQ(d.store.RecordCount(), 2);
  EXPECT_EQ(d.store.Record(2).timeText, "");
  EXPECT_EQ(d.store.Record(2).timestampNumbers[0], 1);
  EXPECT_EQ(d.store.Record(2).timestampNumbers[2], 3);
}

TEST(FrameStep, EarlierTimestampNumbersSurviveALaterShortText) {
  // Timestamps are parsed only when needed; a later text without numbers must not lose the
  // numbers of an earlier one.
  Decoding d;
  d.Log(Concat({Timestamp("a;1;2;3"), Timestamp("b;4"), Timestamp("c"), Log({Ui("BJ1SF", 0)})}));
  const TelemetryRecord& r = d.store.Record(1);
  EXPECT_EQ(r.timeText, "c");
  EXPECT_EQ(r.timestampNumbers[0], 4);
  EXPECT_EQ(r.timestampNumbers[1], 2);
  EXPECT_EQ(r.timestampNumbers[2], 3);
}

// Without its closing FEND the stamp still gives the full text and all three numbers once the log
// ends.
TEST(FrameStep, CutOffTimestampStillCountsWithAllItsBytes) {
  Decoding d;
  d.Log(Log({Ui("BJ1SF", 0)}));
  Bytes cut = Timestamp("2016-03-01 12:00:05;4;5;6");
  cut.pop_back();
  d.Log(cut);
  EXPECT_EQ(d.decoder.LastTimeText(), "2016-03-01 12:00:05");
  EXPECT_EQ(d.decoder.LastTimestampNumbers()[0], 4);
  EXPECT_EQ(d.decoder.LastTimestampNumbers()[2], 6);
}

TEST(FrameStep, TimestampFrameLeavesTheCallsignOfTheLastStation) {
  Decoding d;
  // Read as an address, "-01 12:" would give control characters and SSID 13.
  d.Log(Concat({Log({Ui("DL1ABC", 0)}), Timestamp("2016-03-01 12:00:05")}));
  EXPECT_EQ(d.decoder.LastSourceCallsign(), "DL1ABC");
}

Bytes BinaryTimestamp(std::uint64_t milliseconds) {
  // Braces make a one-byte vector holding 9, the command byte, not a vector of nine zero bytes;
  // the eight bytes of milliseconds follow, most significant first.
  Bytes body{9};
  for (int shift = 56; shift >= 0; shift -= 8) {
    body.push_back(static_cast<std::uint8_t>(milliseconds >> shift));
  }
  return Log({body});
}

TEST(FrameStep, BinaryTimestampSetsTheTimeTextInUtcAndKeepsTheNumbers) {
  Decoding d;
  // 2016-03-01 12:00:05.750 UTC; the escapes of a 0xC0 byte in it must not matter.
  d.Log(Concat({Timestamp("x;1;2;3"), BinaryTimestamp(1456833605750), Log({Ui("BJ1SF", 0)}),
                BinaryTimestamp(951782400000ull + 0xC0), Log({Ui("BJ1SF", 0)})}));
  ASSERT_EQ(d.store.RecordCount(), 2);
  EXPECT_EQ(d.store.Record(1).timeText, "2016-03-01 12:00:05");
  EXPECT_EQ(d.store.Record(1).timestampNumbers[0], 1);
  EXPECT_EQ(d.store.Record(1).timestampNumbers[2], 3);
  EXPECT_EQ(d.store.Record(2).timeText, "2000-02-29 00:00:00");
}

// Binary timestamps are written as text only when a record or a reader takes the time, so their
// order against text timestamps must still decide: the latest of either kind gives the time text,
// and only texts give numbers, the earlier ones where a later text has no field of its own.
struct StampOrderCase {
  const char* name;
  // Framed stamps in log order, text and binary mixed.
  std::vector<Bytes> stamps;
  const char* timeText;
  std::array<double, 3> numbers;
};

void PrintTo(const StampOrderCase& c, std::ostream* os) {
  *os << c.name;
}

class StampOrderTest : public ::testing::TestWithParam<StampOrderCase> {};

constexpr std::uint64_t kStampA = 1456833605750;  // 2016-03-01 12:00:05.750
constexpr std::uint64_t kStampB = 951782400000;   // 2000-02-29 00:00:00

TEST_P(StampOrderTest, LatestStampGivesTheTimeAndTextsTheNumbers) {
  const StampOrderCase& c = GetParam();
  Bytes log;
  for (const Bytes& stamp : c.stamps)
    log.insert(log.end(), stamp.begin(), stamp.end());
  const Bytes record = Log({Ui("BJ1SF", 0)});
  log.insert(log.end(), record.begin(), record.end());
  // Kept and not kept: a full store takes the time only when it is asked for.
  for (const int maxRecords : {kDefaultMaxRecords, 1}) {
    Decoding d;
    d.store.SetMaxRecords(maxRecords);
    if (maxRecords == 1) d.Log(Log({Ui("BJ1SG", 0)}));  // fills the store
    d.decoder.BeginLog();
    d.decoder.Feed(log);
    if (maxRecords != 1) {
      ASSERT_EQ(d.store.RecordCount(), 1);
      EXPECT_EQ(d.store.Record(1).timeText, c.timeText);
      EXPECT_EQ(d.store.Record(1).timestampNumbers, c.numbers);
    }
    // Read before EndLog, while the stamps of this log are still current.
    EXPECT_EQ(d.decoder.LastTimeText(), c.timeText) << "store of " << maxRecords;
    EXPECT_EQ(d.decoder.LastTimestampNumbers(), c.numbers) << "store of " << maxRecords;
    d.decoder.EndLog();
  }
}

// TwoBinaries gives 0, 0, 0 since no text ever set a number; in BinariesAroundAShortText, "b" has
// no numbers, so 1, 2 and 3 stay, while the time text comes from the last binary stamp.
INSTANTIATE_TEST_SUITE_P(
    Orders, StampOrderTest,
    ::testing::Values(
        StampOrderCase{"BinaryAfterText",
                       {Timestamp("a;1;2;3"), BinaryTimestamp(kStampA)},
                       "2016-03-01 12:00:05",
                       {1, 2, 3}},
        StampOrderCase{
            "TextAfterBinary", {BinaryTimestamp(kStampA), Timestamp("a;1;2;3")}, "a", {1, 2, 3}},
        StampOrderCase{"TwoBinaries",
                       {BinaryTimestamp(kStampA), BinaryTimestamp(kStampB)},
                       "2000-02-29 00:00:00",
                       {0, 0, 0}},
        StampOrderCase{"ShortTextAfterTextAndBinary",
                       {Timestamp("a;1;2;3"), BinaryTimestamp(kStampA), Timestamp("b;4")},
                       "b",
                       {4, 2, 3}},
        StampOrderCase{"BinaryBetweenTwoFullTexts",
                       {Timestamp("a;1;2;3"), BinaryTimestamp(kStampA), Timestamp("b;4;5;6")},
                       "b",
                       {4, 5, 6}},
        StampOrderCase{"BinariesAroundAShortText",
                       {Timestamp("a;1;2;3"), BinaryTimestamp(kStampA), Timestamp("b"),
                        BinaryTimestamp(kStampB)},
                       "2000-02-29 00:00:00",
                       {1, 2, 3}}),
    [](const auto& row) { return std::string(row.param.name); });

// The numbers of the earlier log carry over, but its binary time does not become the next log's
// time text.
TEST(FrameStep, BinaryTimestampOfAnEarlierLogIsNotItsTime) {
  Decoding d;
  d.Log(Concat({Timestamp("a;1;2;3"), BinaryTimestamp(kStampA)}));
  d.Log(Log({Ui("BJ1SF", 0)}));
  ASSERT_EQ(d.store.RecordCount(), 1);
  EXPECT_EQ(d.store.Record(1).timeText, "");
  EXPECT_EQ(d.store.Record(1).timestampNumbers[0], 1);
}

TEST(UtcText, WritesYearsOfAnyLength) {
  EXPECT_EQ(UtcText(0), "1970-01-01 00:00:00");
  EXPECT_EQ(UtcText(kStampA), "2016-03-01 12:00:05");
  EXPECT_EQ(UtcText(253402300799999), "9999-12-31 23:59:59");
  // 253402300800000 ms is the first instant of year 10000, written with five digits.
  EXPECT_EQ(UtcText(253402300800000), "10000-01-01 00:00:00");
}

// Eight characters match the length of a binary payload, yet the frame is still read as text.
TEST(FrameStep, EightByteTextTimestampIsStillText) {
  Decoding d;
  d.Log(Concat({Timestamp("12:00:05"), Log({Ui("BJ1SF", 0)})}));
  EXPECT_EQ(d.store.Record(1).timeText, "12:00:05");
}

TEST(RecordStore, KeepsTheFirst2000FramesAndCountsTheRest) {
  Decoding d;
  Bytes log;
  for (int i = 0; i < 2003; ++i) {
    Bytes body = Ui("BJ1SF", 0);
    // Record n comes from i = n - 1, so record 2000 holds byte 1999 % 251 = 242.
    body[19] = static_cast<std::uint8_t>(i % 251);  // position 20: channel 1
    synth::AppendKissFrame(log, body);
  }
  d.Log(log);
  EXPECT_EQ(d.store.RecordCount(), kDefaultMaxRecords);
  EXPECT_EQ(d.store.NotStored(), 3u);
  // The decoder counts the three frames the store refused as well as the store does.
  EXPECT_EQ(d.decoder.Counts().notStored, 3u);
  EXPECT_EQ(d.store.Record(2000).values[1], 18.790588235294116);  // byte 1999 % 251
}

TEST(RecordStore, NewRunRewritesFromRecordOneAndLeavesTheRest) {
  Decoding d;
  Bytes ten, three;
  for (int i = 0; i < 10; ++i)
    synth::AppendKissFrame(ten, Ui("BJ1SF", 0));
  for (int i = 0; i < 3; ++i) {
    Bytes body = Ui("BJ1SG", 0);
    body[19] = 7;
    synth::AppendKissFrame(three, body);
  }
  d.Log(Concat({Timestamp("first"), ten}));
  // A new run rewrites from record 1; the count drops to the three new records while record 4
  // keeps the text of the first run.
  d.store.StartRun();
  d.Log(three);
  EXPECT_EQ(d.store.RecordCount(), 3);
  EXPECT_EQ(d.store.Record(3).timeText, "");
  EXPECT_EQ(d.store.Record(4).timeText, "first");
  EXPECT_EQ(d.store.Record(3).values[1], 0.54352941176470582);
}

// Every record reads back the time text and numbers it was stored with, bit for bit, however the
// texts fall on the store's text blocks, whatever the numbers are, and after a new run has
// rewritten the first records.
TEST(RecordStore, TimeTextsAndNumbersComeBackExactly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::array<double, 3>> numbers = {{1, 8, 3228},
                                                      {1.5, -2, 300},
                                                      {-0.0, 0, 0},
                                                      {nan, 1, 2},
                                                      {2147483647, -2147483648.0, 0},
                                                      {2147483648.0, 0, 0},
                                                      {1e300, -1e-300, inf},
                                                      {0.1, 0.2, 0.30000000000000004}};
  std::vector<std::string> texts;
  // 256 texts of 256 bytes each hold 65536 bytes in all.
  for (int i = 0; i < 256; ++i)  // 256-byte texts: the last of them ends right at a block's end
    texts.push_back(std::string(255, static_cast<char>('a' + i % 26)) + std::to_string(i % 10));
  texts.push_back("");
  texts.push_back(std::string(70000, 'L'));  // longer than a block
  texts.push_back("");
  std::mt19937 random(5);
  for (int i = 0; i < 3000; ++i)
    texts.push_back(std::string(random() % 511, static_cast<char>(random())));

  RecordStore store(kAllRecords);
  // All telemetry bytes are zero, so only texts and numbers are under test.
  const std::array<std::uint8_t, kTelemetryByteCount> bytes{};
  // Bit patterns are compared so that NaN equals itself and -0.0 differs from 0, which comparing
  // the doubles would not do.
  const auto bits = [](const std::array<double, 3>& a) {
    return std::array{std::bit_cast<std::uint64_t>(a[0]), std::bit_cast<std::uint64_t>(a[1]),
                      std::bit_cast<std::uint64_t>(a[2])};
  };
  std::size_t appended = 0;
  const auto append = [&](std::size_t from, std::size_t to) {
    appended = to;
    for (std::size_t i = from; i < to; ++i) {
      // Now and then two records share a stamp, or only the numbers change.
      const std::size_t t = i % 7 == 3 ? i - 1 : i;
      store.Append(bytes.data(), texts[t], numbers[i % numbers.size()], Satellite::Xw2E);
    }
  };
  const auto check = [&](int from) {
    for (std::size_t i = static_cast<std::size_t>(from); i < appended; ++i) {
      const std::size_t t = i % 7 == 3 ? i - 1 : i;
      const int n = static_cast<int>(i) + 1;
      ASSERT_EQ(store.TimeText(n), texts[t]) << "record " << n;
      ASSERT_EQ(store.Record(n).timeText, texts[t]) << "record " << n;
      ASSERT_EQ(bits(store.Record(n).timestampNumbers), bits(numbers[i % numbers.size()]))
          << "record " << n;
    }
  };
  append(0, 257);  // the empty text right after the full block is the last one for now
  check(0);
  append(257, texts.size());
  check(0);
  // One append after StartRun rewrites record 1 only; check(1) then verifies that records 2 onward
  // are unchanged.
  store.StartRun();
  store.Append(bytes.data(), "new", {9, 9, 9}, Satellite::Xw2F);
  EXPECT_EQ(store.TimeText(1), "new");
  EXPECT_EQ(store.Record(1).timestampNumbers, (std::array<double, 3>{9, 9, 9}));
  check(1);
}

}  // namespace
}  // namespace orvanel
