// How the record display writes each channel's value: numbers, hexadecimal, or words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "telemetry/channel_table.h"

namespace orvanel {

// The text for a value box, or nullopt where the box keeps the text it has (a mode channel whose
// value is not one of 1..9). Comparisons with 0 and 1..9 are exact.
std::optional<std::string> ValueText(int channel, double value, char decimalMark);
// The same for any channel shown as `display`.
std::optional<std::string> DisplayText(DisplayClass display, double value, char decimalMark);

// A time text as every view and file shows it: CR and LF become blanks, so that a stray line break
// in a timestamp frame cannot split a report's line, a CSV record or the time label.
std::string SingleLineText(std::string_view text);
void AppendSingleLineText(std::string& out, std::string_view text);

// "XW-2A (BJ1SB)" .. "XW-2F (BJ1SG)" for satellite numbers 1..6.
std::optional<std::string> SatelliteName(double satelliteNumber);

}  // namespace orvanel
