#include "telemetry/channel_table.h"

#include <bit>

#include "ui/form_layout.h"

namespace orvanel {
namespace {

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

constexpr DisplayClass kModeText = DisplayClass::OperationMode;
constexpr DisplayClass kModeNumber = DisplayClass::ModeNumber;
constexpr DisplayClass kDeployment = DisplayClass::Deployment;
constexpr DisplayClass kCheck = DisplayClass::CheckResult;
constexpr DisplayClass kSwitch = DisplayClass::Switch;
constexpr DisplayClass kHex = DisplayClass::Hexadecimal;
constexpr DisplayClass kSatellite = DisplayClass::Satellite;
constexpr DisplayClass kTwo = DisplayClass::TwoDecimals;
constexpr DisplayClass kWhole = DisplayClass::WholeNumber;
constexpr bool kBlanked = true;
constexpr bool kKept = false;

// A channel without a name keeps the default caption its selector was made with, the name of
// the selectors' array, and files that list channels by caption carry it too. The geometry
// table holds that name (as plain data, so the core reads it without the window).
constexpr std::string_view kUnnamedCaption = layout::kSelectorArrayName;

// The constant parts keep the grouping of the satellite's formulas: (6 * 3.3) / 255 is rounded
// to a double before it meets the byte, which fixes the last bit of every value.
constexpr std::array<Channel, kChannelCount> kChannels{{
    {0, "", "", kNoRule, kWhole, kKept},
    {1, "Primary Power Voltage", "V", Scaled(20, (6 * 3.3) / 255), kTwo, kBlanked},
    {2, "Primary Power Current", "mA", Scaled(21, ((1000 * 0.15) * 3.3) / 255), kTwo, kBlanked},
    {3, "DC/DC Converter Volts", "V", Scaled(22, (1.6 * 3.3) / 255), kTwo, kBlanked},
    {4, "DC/DC Converter Curr", "mA", Scaled(23, ((1000 * 0.2) * 3.3) / 255), kTwo, kBlanked},
    {5, "OBC Power Volts", "V", Scaled(24, (4 * 2.4) / 256), kTwo, kBlanked},
    {6, "OBC Temperature", "C", Offset(25), kWhole, kBlanked},
    {7, "RF PA Temperature", "C", Offset(26), kWhole, kBlanked},
    {8, "Battery Discharge", "", Bits(27, 0xE0), kWhole, kBlanked},
    {9, "Battery Charge Switch", "", Bits(27, 0x1C), kWhole, kBlanked},
    {10, "Operation Mode", "", Bits(27, 0x3C), kModeText, kBlanked},
    {11, "Bat Charge/Disch Curr", "mA", Composite(RuleKind::BatteryCurrent, 27), kTwo, kBlanked},
    {12, "Battery Voltage", "V", Composite(RuleKind::BatteryVoltage, 29), kTwo, kBlanked},
    {13, "CRC Check result", "", Bits(30, 0x20), kCheck, kBlanked},
    {14, "Instruction identifies", "", Bits(30, 0x10), kCheck, kBlanked},
    {15, "Autonomous Operation", "", Bits(30, 0x08), kSwitch, kBlanked},
    {16, "Bat Anomaly Mode", "", Bits(30, 0x04), kSwitch, kBlanked},
    {17, "", "", kNoRule, kWhole, kBlanked},
    {18, "RX ACG Voltage", "V", Scaled(31, (1.3 * 3.3) / 255), kTwo, kBlanked},
    {19, "RF forward Power", "mW", Scaled(32, 1.58), kTwo, kBlanked},
    {20, "RF Reflected Power", "mW", Scaled(33, 1.58 / 10), kTwo, kBlanked},
    {21, "Solar Array Current", "mA", Scaled(34, (1000 * 2.4) / 256, 0.033 * 100), kTwo, kBlanked},
    {22, "Bat Pack central Temp", "C", Offset(35), kWhole, kBlanked},
    {23, "Bat Pack edges Temp", "C", Offset(36), kWhole, kBlanked},
    {24, "+X Panel Temp", "C", Offset(37), kWhole, kBlanked},
    {25, "+Y Panel Temp", "C", Offset(38), kWhole, kBlanked},
    {26, "-Y Panel Temp", "C", Offset(39), kWhole, kBlanked},
    {27, "-Z Panel Temp", "C", Offset(40), kWhole, kBlanked},
    {28, "", "", kNoRule, kWhole, kBlanked},
    {29, "UHF Ant Deploy Status", "", Constant(1), kDeployment, kBlanked},
    {30, "VHF Ant Deploy Status", "", Constant(1), kDeployment, kBlanked},
    {31, "Ant Deployment Master", "", Bits(42, 0x20), kSwitch, kBlanked},
    {32, "UHF Ant Deploy Switch", "", Bits(42, 0x10), kSwitch, kBlanked},
    {33, "VHF Ant Deploy Switch", "", Bits(42, 0x08), kSwitch, kBlanked},
    {34, "CRC Check results", "", Bits(42, 0x04), kCheck, kBlanked},
    {35, "", "", kNoRule, kWhole, kBlanked},
    {36, "AX.25 RX Counter", "", Bits(43, 0xF0), kHex, kBlanked},
    {37, "", "", kNoRule, kHex, kBlanked},
    {38, "OC Instr RX Count", "", Bits(44, 0xF0), kHex, kBlanked},
    {39, "OC Instr Exec Count", "", Bits(44, 0x0F), kHex, kBlanked},
    {40, "Data Instr RX Count", "", Bits(45, 0xF0), kHex, kBlanked},
    {41, "Data Instr Exec Count", "", Bits(45, 0x0F), kHex, kBlanked},
    {42, "", "", kNoRule, kHex, kBlanked},
    {43, "Downlink TX Count", "", Bits(46, 0x0F), kHex, kBlanked},
    {44, "Intersat Instr RX Count", "", Bits(47, 0xF0), kHex, kBlanked},
    {45, "Intersat Instr TX Count", "", Bits(47, 0x0F), kHex, kBlanked},
    {46, "Index Number", "", Word(48, 1), kWhole, kBlanked},
    {47, "Write Flash Success", "", Bits(50, 0x80), kCheck, kBlanked},
    {48, "Ant Deploy Enable", "", Bits(50, 0x40), kWhole, kBlanked},
    {49, "State flag", "", Bits(50, 0x20), kWhole, kBlanked},
    {50, "Reset Count Flash Write", "", Bits(50, 0x10), kWhole, kBlanked},
    {51, "Data Auth Status", "", Bits(50, 0x08), kCheck, kBlanked},
    {52, "Power On OP Mode", "", Bits(50, 0x07), kModeNumber, kBlanked},
    {53, "", "", kNoRule, kWhole, kBlanked},
    {54, "TC SW WD Switch", "", Bits(51, 0x08), kSwitch, kBlanked},
    {55, "TC SW WD Resets", "", Bits(51, 0x07), kWhole, kBlanked},
    {56, "ADC SW WD Switch", "", Bits(52, 0x80), kSwitch, kBlanked},
    {57, "ADC SW WD Resets", "", Bits(52, 0x70), kWhole, kBlanked},
    {58, "Temp SW WD Switch", "", Bits(52, 0x08), kSwitch, kBlanked},
    {59, "Temp SW WD Resets", "", Bits(52, 0x07), kWhole, kBlanked},
    {60, "Intersat SW WD Switch", "", Bits(53, 0x80), kSwitch, kBlanked},
    {61, "Intersat SW WD Resets", "", Bits(53, 0x70), kWhole, kBlanked},
    {62, "", "", kNoRule, kWhole, kKept},
    {63, "Intersat Frequency", "", Bits(54, 0x70), kWhole, kKept},
    {64, "Flash Success Conf", "", Bits(54, 0x08), kCheck, kKept},
    {65, "Telemetry Packet Count", "", Bits(54, 0x07), kWhole, kKept},
    {66, "Bat Reconnect Enable", "", Bits(55, 0x80), kSwitch, kKept},
    {67, "Bat Reconnect Count", "", Bits(55, 0x78), kWhole, kKept},
    {68, "", "", kNoRule, kWhole, kKept},
    {69, "Bat Voltage Tresh1", "V", Word(56, 100), kTwo, kKept},
    {70, "Bat Voltage Tresh2", "V", Word(58, 100), kTwo, kKept},
    {71, "Bat Voltage Tresh3", "V", Word(60, 100), kTwo, kKept},
    {72, "Bat Voltage Tresh4", "V", Word(62, 100), kTwo, kKept},
    {73, "Bat Voltage Tresh5", "V", Word(64, 100), kTwo, kKept},
    {74, "Bat Voltage Tresh6", "V", Word(66, 100), kTwo, kKept},
    {75, "Bat Voltage Tresh7", "V", Word(68, 100), kTwo, kKept},
    {76, "Bat Voltage Tresh8", "V", Word(70, 100), kTwo, kKept},
    {77, "Bat Voltage Tresh9", "V", Word(72, 100), kTwo, kKept},
    {78, "Bat Voltage Tresh10", "V", Word(74, 100), kTwo, kKept},
    {79, "Bat Voltage Tresh11", "V", Word(76, 100), kTwo, kKept},
    {80, "Bat Voltage Tresh12", "V", Word(78, 100), kTwo, kKept},
    {81, "Bat Voltage Tresh13", "V", Word(80, 100), kTwo, kKept},
    {82, "Bat Voltage Tresh14", "V", Word(82, 100), kTwo, kKept},
    {83, "Bat Voltage Tresh15", "V", Word(84, 100), kTwo, kKept},
    {84, "CPU Aq WD", "", Bits(86, 0x80), kSwitch, kKept},
    {85, "CPU Aq Freq Count", "", Bits(86, 0x70), kWhole, kKept},
    {86, "PLL SW WD Switch", "", Bits(86, 0x08), kSwitch, kKept},
    {87, "PLL SW WD Resets", "", Bits(86, 0x07), kWhole, kKept},
    {88, "Satellite Number", "", Bits(87, 0xF0), kSatellite, kKept},
    {89, "Software Version", "", Bits(87, 0x78), kWhole, kKept},
    {90, "CPU Reset Count", "", Bits(88, 0xFF), kWhole, kKept},
    {91, "", "", kNoRule, kWhole, kKept},
}};

static_assert([] {
  for (int i = 0; i < kChannelCount; ++i) {
    if (kChannels[static_cast<std::size_t>(i)].number != i) return false;
  }
  return true;
}());

// The bytes a rule reads.
constexpr ChannelInput InputOfRule(const ChannelRule& rule) {
  switch (rule.kind) {
    case RuleKind::None:
    case RuleKind::Constant:
      return {};
    case RuleKind::Scaled:
    case RuleKind::Offset:
      return {rule.position - kTelemetryFirstPosition, 1, 0xFF};
    case RuleKind::BitField:
      return {rule.position - kTelemetryFirstPosition, 1, rule.mask};
    case RuleKind::Word:
      return {rule.position - kTelemetryFirstPosition, 2, 0xFFFF};
    case RuleKind::BatteryCurrent:  // bits 1-0 of the first byte, all of the second
      return {rule.position - kTelemetryFirstPosition, 2, 0x03FF};
    case RuleKind::BatteryVoltage:  // all of the first byte, bits 7-6 of the second
      return {rule.position - kTelemetryFirstPosition, 2, 0xFFC0};
  }
  return {};
}

// Records keep only positions 20..88: every byte a rule reads must lie there.
static_assert([] {
  for (const Channel& channel : kChannels) {
    const ChannelInput input = InputOfRule(channel.rule);
    if (input.bytes > 0 &&
        (input.offset < 0 || input.offset + input.bytes > static_cast<int>(kTelemetryByteCount))) {
      return false;
    }
  }
  return true;
}());

// `telemetry` points at position 20.
double Evaluate(const ChannelRule& rule, const std::uint8_t* telemetry) {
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

}  // namespace

std::string_view Channel::Caption() const {
  return name.empty() ? kUnnamedCaption : name;
}

const std::array<Channel, kChannelCount>& ChannelTable() {
  return kChannels;
}

std::array<std::string, kChannelCount> SelectorCaptions() {
  std::array<std::string, kChannelCount> captions;
  for (const Channel& channel : kChannels) {
    captions[static_cast<std::size_t>(channel.number)] = channel.Caption();
  }
  return captions;
}

std::array<std::string, kChannelCount> UnitCaptions() {
  std::array<std::string, kChannelCount> captions;
  for (const Channel& channel : kChannels) {
    captions[static_cast<std::size_t>(channel.number)] = channel.unit;
  }
  return captions;
}

void DecodeChannels(const std::array<std::uint8_t, 512>& frame, TelemetryRecord& record) {
  DecodeChannels(frame.data() + (kTelemetryFirstPosition - 1), record.values);
}

void DecodeChannels(const std::uint8_t* telemetry, std::array<double, kChannelCount>& values) {
  for (const Channel& channel : kChannels) {
    if (channel.rule.kind != RuleKind::None) {
      values[static_cast<std::size_t>(channel.number)] = Evaluate(channel.rule, telemetry);
    }
  }
}

double ChannelValue(int channel, const std::uint8_t* telemetry) {
  return Evaluate(ChannelAt(channel).rule, telemetry);
}

ChannelInput InputOf(int channel) {
  return InputOfRule(ChannelAt(channel).rule);
}

double ChannelValueOfInput(int channel, unsigned input) {
  // The rule itself, on a record that holds just these bytes.
  std::array<std::uint8_t, kTelemetryByteCount> telemetry{};
  const ChannelInput at = InputOf(channel);
  const auto offset = static_cast<std::size_t>(at.offset);
  if (at.bytes == 1) telemetry[offset] = static_cast<std::uint8_t>(input);
  if (at.bytes == 2) {
    telemetry[offset] = static_cast<std::uint8_t>(input >> 8);
    telemetry[offset + 1] = static_cast<std::uint8_t>(input);
  }
  return Evaluate(ChannelAt(channel).rule, telemetry.data());
}

}  // namespace orvanel
