// The XW-2E/F channel rules as the program computed them before they moved into the profile
// file, kept as they were so that the profile's values can be compared bit for bit.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace orvanel::reference {

inline constexpr int kChannelCount = 92;
inline constexpr int kTelemetryFirstPosition = 20;

enum class RuleKind : std::uint8_t {
  None,
  Scaled,
  Offset,
  BitField,
  Word,
  BatteryCurrent,
  BatteryVoltage,
  Constant,
};

struct ChannelRule {
  RuleKind kind = RuleKind::None;
  std::uint8_t position = 0;
  std::uint8_t mask = 0xFF;
  std::uint8_t shift = 0;
  double factor = 1;
  double divisor = 1;
};

constexpr ChannelRule Scaled(int position, double factor, double divisor = 1) {
  return {RuleKind::Scaled, static_cast<std::uint8_t>(position), 0xFF, 0, factor, divisor};
}
constexpr ChannelRule Offset(int position) {
  return {RuleKind::Offset, static_cast<std::uint8_t>(position), 0xFF, 0, 1, 1};
}
constexpr ChannelRule Bits(int position, std::uint8_t mask) {
  return {RuleKind::BitField,
          static_cast<std::uint8_t>(position),
          mask,
          static_cast<std::uint8_t>(std::countr_zero(mask)),
          1,
          1};
}
constexpr ChannelRule Word(int position, double divisor) {
  return {RuleKind::Word, static_cast<std::uint8_t>(position), 0xFF, 0, 1, divisor};
}
constexpr ChannelRule Composite(RuleKind kind, int position) {
  return {kind, static_cast<std::uint8_t>(position), 0xFF, 0, 1, 1};
}
constexpr ChannelRule Constant(double value) {
  return {RuleKind::Constant, 0, 0, 0, value, 1};
}
constexpr ChannelRule kNoRule{};

inline constexpr std::array<ChannelRule, kChannelCount> kRules{{
    kNoRule,
    Scaled(20, (6 * 3.3) / 255),
    Scaled(21, ((1000 * 0.15) * 3.3) / 255),
    Scaled(22, (1.6 * 3.3) / 255),
    Scaled(23, ((1000 * 0.2) * 3.3) / 255),
    Scaled(24, (4 * 2.4) / 256),
    Offset(25),
    Offset(26),
    Bits(27, 0xE0),
    Bits(27, 0x1C),
    Bits(27, 0x3C),
    Composite(RuleKind::BatteryCurrent, 27),
    Composite(RuleKind::BatteryVoltage, 29),
    Bits(30, 0x20),
    Bits(30, 0x10),
    Bits(30, 0x08),
    Bits(30, 0x04),
    kNoRule,
    Scaled(31, (1.3 * 3.3) / 255),
    Scaled(32, 1.58),
    Scaled(33, 1.58 / 10),
    Scaled(34, (1000 * 2.4) / 256, 0.033 * 100),
    Offset(35),
    Offset(36),
    Offset(37),
    Offset(38),
    Offset(39),
    Offset(40),
    kNoRule,
    Constant(1),
    Constant(1),
    Bits(42, 0x20),
    Bits(42, 0x10),
    Bits(42, 0x08),
    Bits(42, 0x04),
    kNoRule,
    Bits(43, 0xF0),
    kNoRule,
    Bits(44, 0xF0),
    Bits(44, 0x0F),
    Bits(45, 0xF0),
    Bits(45, 0x0F),
    kNoRule,
    Bits(46, 0x0F),
    Bits(47, 0xF0),
    Bits(47, 0x0F),
    Word(48, 1),
    Bits(50, 0x80),
    Bits(50, 0x40),
    Bits(50, 0x20),
    Bits(50, 0x10),
    Bits(50, 0x08),
    Bits(50, 0x07),
    kNoRule,
    Bits(51, 0x08),
    Bits(51, 0x07),
    Bits(52, 0x80),
    Bits(52, 0x70),
    Bits(52, 0x08),
    Bits(52, 0x07),
    Bits(53, 0x80),
    Bits(53, 0x70),
    kNoRule,
    Bits(54, 0x70),
    Bits(54, 0x08),
    Bits(54, 0x07),
    Bits(55, 0x80),
    Bits(55, 0x78),
    kNoRule,
    Word(56, 100),
    Word(58, 100),
    Word(60, 100),
    Word(62, 100),
    Word(64, 100),
    Word(66, 100),
    Word(68, 100),
    Word(70, 100),
    Word(72, 100),
    Word(74, 100),
    Word(76, 100),
    Word(78, 100),
    Word(80, 100),
    Word(82, 100),
    Word(84, 100),
    Bits(86, 0x80),
    Bits(86, 0x70),
    Bits(86, 0x08),
    Bits(86, 0x07),
    Bits(87, 0xF0),
    Bits(87, 0x78),
    Bits(88, 0xFF),
    kNoRule,
}};

// `telemetry` points at position 20.
inline double Evaluate(const ChannelRule& rule, const std::uint8_t* telemetry) {
  const auto b = [telemetry](int position) -> unsigned {
    return telemetry[position - kTelemetryFirstPosition];
  };
  const int p = rule.position;
  switch (rule.kind) {
    case RuleKind::None:
      return 0;
    case RuleKind::Scaled:
      return (rule.factor * b(p)) / rule.divisor;
    case RuleKind::Offset:
      return static_cast<double>(b(p)) - 64;
    case RuleKind::BitField:
      return static_cast<double>((b(p) & rule.mask) >> rule.shift);
    case RuleKind::Word:
      return static_cast<double>(256 * b(p) + b(p + 1)) / rule.divisor;
    case RuleKind::BatteryCurrent: {
      const double a = 256 * (b(p) & 0x03) + b(p + 1);
      return (1000 * (((2.4 / 512) * a) - 1.5)) / (0.025 * 100);
    }
    case RuleKind::BatteryVoltage: {
      const double a = (256.0 * b(p)) + ((b(p + 1) & 0xC0) / 64.0);
      return ((((2 * 4.3) * 2.4) / 512) * a) / 100;
    }
    case RuleKind::Constant:
      return rule.factor;
  }
  return 0;
}

}  // namespace orvanel::reference
