/*
 * Checks the channel decoding of one 512-byte telemetry frame against exact expected values,
 * captions and units. Frames are built by FrameWith from a few (1-based position, byte) pairs over
 * zeros, and Decode runs DecodeChannels into a fresh record. Single-value rules are checked bit
 * for bit, with a few documented figures also checked within a tolerance. Other tests check that
 * some positions are never read and that the unnamed channels are never written. The last test
 * checks that InputOf, ChannelInput::Read and ChannelValueOfInput give each channel's decoded
 * value from its one or two input bytes.
 */
#include "telemetry/channel_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <set>
#include <string>

namespace orvanel {
namespace {

using FrameBytes = std::array<std::uint8_t, 512>;

// A frame whose positions 20..88 all hold 0, with some positions set.
using Bytes = std::vector<std::pair<int, std::uint8_t>>;

// Positions count from 1, so position p sets frame[p - 1]; every byte not listed stays 0.
FrameBytes FrameWith(const Bytes& bytes) {
  FrameBytes frame{};
  for (auto [position, value] : bytes)
    frame[static_cast<std::size_t>(position - 1)] = value;
  return frame;
}

TelemetryRecord Decode(const FrameBytes& frame) {
  TelemetryRecord record;
  DecodeChannels(frame, record);
  return record;
}

// Channels that DecodeChannels leaves untouched and whose selector caption is "Option1".
const std::set<int> kUnnamed{0, 17, 28, 35, 37, 42, 53, 62, 68, 91};

// On a zero frame most channels are 0, but some rules add an offset: channels 6, 7 and 22..27 read
// -64, channel 11 reads -600, and channels 29 and 30 read the constant 1.
TEST(ChannelTable, AllZeroFrameGivesTheOffsetsAndConstants) {
  const TelemetryRecord r = Decode(FrameWith({}));
  for (int c = 0; c < kChannelCount; ++c) {
    double expected = 0;
    if (c == 6 || c == 7 || (c >= 22 && c <= 27)) expected = -64;
    if (c == 11) expected = -600;
    if (c == 29 || c == 30) expected = 1;
    EXPECT_EQ(r.values[static_cast<std::size_t>(c)], expected) << "channel " << c;
  }
}

struct ValueCase {
  const char* name;
  Bytes bytes;
  int channel;
  // EXPECT_EQ on doubles, so a difference in the last bit fails; the failure prints both values in
  // hexfloat to show which bits differ.
  double expected;  // compared bit for bit
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

class ChannelValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ChannelValueTest, IsBitIdenticalToTheFormula) {
  const ValueCase& c = GetParam();
  const double value = Decode(FrameWith(c.bytes)).values[static_cast<std::size_t>(c.channel)];
  EXPECT_EQ(value, c.expected) << std::hexfloat << value << " vs " << c.expected;
}

// Byte 27 = 0xFF feeds channels 8, 9 and 10 through different bit fields (7, 7 and 15). Byte 87 =
// 0x58 feeds both channel 88 and channel 89. Channel 11 reads -600 from a zero pair but exactly 0
// from 0x01, 0x40.
INSTANTIATE_TEST_SUITE_P(
    Rules, ChannelValueTest,
    ::testing::Values(
        ValueCase{"PrimaryVoltageFullScale", {{20, 255}}, 1, 19.799999999999997},
        ValueCase{"PrimaryCurrent", {{21, 100}}, 2, 194.11764705882354},
        ValueCase{"BatteryCurrentZero", {{27, 0x01}, {28, 0x40}}, 11, 0},
        ValueCase{"BatteryCurrentTop", {{27, 0x03}, {28, 0xFF}}, 11, 1318.1249999999998},
        ValueCase{"BatteryVoltageSmall", {{29, 0x01}, {30, 0x40}}, 12, 0.10360312499999999},
        ValueCase{"BatteryVoltageNear8V", {{29, 0x50}, {30, 0xC0}}, 12, 8.2572093749999986},
        ValueCase{"SolarCurrentDividesLast", {{34, 1}}, 21, 2.8409090909090908},
        ValueCase{"ReflectedPower", {{33, 3}}, 20, 0.47399999999999998},
        ValueCase{"OperationModeUsesBits5To2", {{27, 0xFF}}, 10, 15},
        ValueCase{"ChargeSwitchUsesBits4To2", {{27, 0xFF}}, 9, 7},
        ValueCase{"DischargeUsesBits7To5", {{27, 0xFF}}, 8, 7},
        ValueCase{"SatelliteNumber", {{87, 0x58}}, 88, 5},
        ValueCase{"SoftwareVersionOverlaps", {{87, 0x58}}, 89, 11},
        ValueCase{"ThresholdHighByte", {{56, 0x80}, {57, 0x00}}, 69, 327.68},
        ValueCase{"ThresholdFull", {{56, 0xFF}, {57, 0xFF}}, 69, 655.35},
        ValueCase{"IndexNumberFull", {{48, 0xFF}, {49, 0xFF}}, 46, 65535},
        ValueCase{"LastThreshold", {{84, 0x03}, {85, 0x20}}, 83, 8},
        ValueCase{"CpuResetCountRaw", {{88, 0xC0}}, 90, 192},
        ValueCase{"Temperature", {{40, 100}}, 27, 36}),
    [](const auto& row) { return std::string(row.param.name); });

// Tolerance checks of the published figures, alongside the bit-exact cases above.
TEST(ChannelTable, DocumentedValuesAreApproximatelyRight) {
  EXPECT_NEAR(Decode(FrameWith({{27, 0x03}, {28, 0xFF}})).values[11], 1318.125, 1e-9);
  EXPECT_NEAR(Decode(FrameWith({{29, 0x01}, {30, 0x40}})).values[12], 0.1036, 1e-4);
  EXPECT_NEAR(Decode(FrameWith({{29, 0x50}, {30, 0xC0}})).values[12], 8.2572, 1e-4);
  EXPECT_NEAR(Decode(FrameWith({{34, 1}})).values[21], 2.8409, 1e-4);
}

// Setting positions 18, 19 or 41 to 0xFF must leave every channel as the zero frame gives it.
TEST(ChannelTable, UnreadPositionsChangeNoChannel) {
  const TelemetryRecord base = Decode(FrameWith({}));
  for (int position : {18, 19, 41}) {
    EXPECT_EQ(Decode(FrameWith({{position, 0xFF}})).values, base.values) << "position " << position;
  }
}

// A sentinel of 42 in every channel, then an all-0xFF frame: a channel still at 42 afterwards must
// be one of kUnnamed, and every other channel must have been overwritten.
TEST(ChannelTable, UnnamedChannelsAreNeverWritten) {
  TelemetryRecord record;
  for (auto& v : record.values)
    v = 42;
  FrameBytes frame;
  frame.fill(0xFF);
  DecodeChannels(frame, record);
  for (int c = 0; c < kChannelCount; ++c) {
    EXPECT_EQ(record.values[static_cast<std::size_t>(c)] == 42, kUnnamed.count(c) == 1)
        << "channel " << c;
  }
}

TEST(ChannelTable, CaptionsComeFromTheTable) {
  const auto selectors = SelectorCaptions();
  const auto units = UnitCaptions();
  for (int c : kUnnamed)
    EXPECT_EQ(selectors[static_cast<std::size_t>(c)], "Option1");
  EXPECT_EQ(selectors[1], "Primary Power Voltage");
  EXPECT_EQ(selectors[90], "CPU Reset Count");
  EXPECT_EQ(units[11], "mA");
  EXPECT_EQ(units[83], "V");
  EXPECT_EQ(units[84], "");
  int withUnit = 0;
  for (const auto& unit : units)
    withUnit += unit.empty() ? 0 : 1;
  // Exactly 34 channels carry a non-empty unit; channel 84 is one without a unit.
  EXPECT_EQ(withUnit, 34);
}

// A channel's value depends on the bytes InputOf names alone: looked up by them, it is the value
// the rule gives on the whole record, bit for bit.
TEST(ChannelInput, ValueOfTheBytesReadIsTheChannelsValue) {
  // A fixed seed, so that every run sees the same 3000 records.
  std::mt19937 random(7);
  std::vector<std::array<std::uint8_t, kTelemetryByteCount>> records(3000);
  for (auto& record : records)
    for (std::uint8_t& byte : record)
      byte = static_cast<std::uint8_t>(random());
  // The all-zero and all-0xFF records cover both extremes, whatever the random draws give.
  records[0].fill(0);
  records[1].fill(0xFF);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const ChannelInput input = InputOf(channel);
    ASSERT_LE(input.bytes, 2) << "channel " << channel;
    for (const auto& record : records) {
      const unsigned read = input.Read(record.data());
      // A two-byte input must read below 65536, and a one-byte input below 256.
      ASSERT_LT(read, 1u << (8 * input.bytes)) << "channel " << channel;
      const double looked = ChannelValueOfInput(channel, read);
      const double decoded = ChannelValue(channel, record.data());
      // The bits the value depends on are all it depends on.
      const double ofBits = ChannelValueOfInput(channel, read & input.bits);
      // The values are compared by bit pattern, so a NaN matches the same NaN and -0 differs from
      // 0, which == would not show. A channel stops at its first mismatch.
      if (std::bit_cast<std::uint64_t>(looked) != std::bit_cast<std::uint64_t>(decoded) ||
          std::bit_cast<std::uint64_t>(ofBits) != std::bit_cast<std::uint64_t>(decoded)) {
        ADD_FAILURE() << "channel " << channel << ": " << looked << ", " << ofBits << " for "
                      << decoded;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace orvanel
