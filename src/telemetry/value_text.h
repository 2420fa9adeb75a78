// How the record display writes each channel's value: numbers, hexadecimal, or words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "telemetry/channel_table.h"

namespace orvanel {

// The text for a value box, or nullopt where the box keeps the text it has (a state channel
// whose value no state names and that has no other text). Comparisons with states are exact.
std::optional<std::string> ValueText(int channel, double value, char decimalMark);
// The same for a channel of any profile.
std::optional<std::string> DisplayText(const Channel& channel, double value, char decimalMark);

// A time text as every view and file shows it: CR and LF become blanks, so that a stray line break
// in a timestamp frame cannot split a report's line, a CSV record or the time label.
std::string SingleLineText(std::string_view text);
void AppendSingleLineText(std::string& out, std::string_view text);

// The name the profile gives a satellite number (Channel::NamesSatellite), if any.
std::optional<std::string> SatelliteName(double satelliteNumber);

}  // namespace orvanel
