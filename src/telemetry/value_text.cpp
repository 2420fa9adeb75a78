#include "telemetry/value_text.h"

#include <array>
#include <string_view>

#include "telemetry/number_text.h"

namespace orvanel {
namespace {

constexpr std::array<std::string_view, 9> kModeTexts = {
    "Mode 1: CW Beacon transmit per 6 minutes",
    "Mode 2: CW Beacon continously",
    "Mode 3: CW Beacon and Linear Transponder",
    "Mode 4: CW Beacon and Telemetry",
    "Mode 5: CW Beacon and Telemetry and Linear Transponder",
    "Mode 6: Inter-Satellite Link",
    "Mode 7: Testmode",
    "Mode 8: CW Beacon, Telemetry, Transponder, 2 Ch Heater",
    "Mode 9: CW Beacon, Telemetry, Transponder, 4 Ch Heater",
};

constexpr std::array<std::string_view, 6> kSatelliteNames = {
    "XW-2A (BJ1SB)", "XW-2B (BJ1SC)", "XW-2C (BJ1SD)",
    "XW-2D (BJ1SE)", "XW-2E (BJ1SF)", "XW-2F (BJ1SG)",
};

// 1..count when the value is exactly that whole number, else 0.
int SmallWhole(double value, int count) {
  for (int k = 1; k <= count; ++k) {
    if (value == k) return k;
  }
  return 0;
}

}  // namespace

std::optional<std::string> ValueText(int channel, double value, char decimalMark) {
  return DisplayText(ChannelAt(channel).display, value, decimalMark);
}

std::optional<std::string> DisplayText(DisplayClass display, double value, char decimalMark) {
  switch (display) {
    case DisplayClass::OperationMode:
      if (const int mode = SmallWhole(value, 9))
        return std::string(kModeTexts[static_cast<std::size_t>(mode - 1)]);
      return std::nullopt;
    case DisplayClass::ModeNumber:
      if (const int mode = SmallWhole(value, 9)) return "Mode " + std::to_string(mode);
      return std::nullopt;
    case DisplayClass::Deployment:
      return value == 0 ? "NO DEPLOYED" : "DEPLOYED";
    case DisplayClass::CheckResult:
      return value == 0 ? "OK" : "FAIL";
    case DisplayClass::Switch:
      return value == 0 ? "ON" : "OFF";
    case DisplayClass::Hexadecimal:
      return HexText(value);
    case DisplayClass::Satellite:
      return GeneralNumberText(value, decimalMark);
    case DisplayClass::TwoDecimals:
      return TwoDecimalText(value, decimalMark);
    case DisplayClass::WholeNumber:
      return WholeNumberText(value);
  }
  return std::nullopt;
}

std::string SingleLineText(std::string_view text) {
  std::string out;
  AppendSingleLineText(out, text);
  return out;
}

void AppendSingleLineText(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out += text;
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

std::optional<std::string> SatelliteName(double satelliteNumber) {
  if (const int n = SmallWhole(satelliteNumber, 6))
    return std::string(kSatelliteNames[static_cast<std::size_t>(n - 1)]);
  return std::nullopt;
}

}  // namespace orvanel
