#include "telemetry/value_text.h"

#include <cmath>

#include "telemetry/number_text.h"

namespace orvanel {

std::optional<std::string> ValueText(int channel, double value, char decimalMark) {
  return DisplayText(ChannelAt(channel), value, decimalMark);
}

std::optional<std::string> DisplayText(const Channel& channel, double value, char decimalMark) {
  if (std::isnan(value)) return std::string();  // a channel the record's frame does not carry
  switch (channel.display) {
    case DisplayClass::States:
      for (const StateText& state : channel.profile->states) {
        if (value == state.value) return state.text;
      }
      return channel.profile->otherState;
    case DisplayClass::Hexadecimal:
      return HexText(value);
    case DisplayClass::Number:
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
  for (const Channel& channel : ChannelTable()) {
    for (const StateText& name : channel.profile->satelliteNames) {
      if (satelliteNumber == name.value) return name.text;
    }
  }
  return std::nullopt;
}

}  // namespace orvanel
