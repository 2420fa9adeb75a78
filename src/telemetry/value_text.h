// How the record display writes each channel's value: numbers, hexadecimal, or words.
#pragma once

#include <optional>
#include <string>

namespace orvanel {

enum class DisplayClass {
  OperationMode,  // channel 10: the long mode text for 1..9
  ModeNumber,     // channel 52: "Mode 1".."Mode 9"
  Deployment,     // "NO DEPLOYED" for 0, "DEPLOYED" otherwise
  CheckResult,    // "OK" for 0, "FAIL" otherwise
  Switch,         // "ON" for 0, "OFF" otherwise: the satellite reports 0 for on
  Hexadecimal,
  Satellite,  // the number; the satellite's name goes to the satellite label
  TwoDecimals,
  WholeNumber,
};

DisplayClass DisplayClassOf(int channel);

// The text for a value box, or nullopt where the box keeps the text it has (a mode channel whose
// value is not one of 1..9). Comparisons with 0 and 1..9 are exact.
std::optional<std::string> ValueText(int channel, double value, char decimalMark);

// "XW-2A (BJ1SB)" .. "XW-2F (BJ1SG)" for satellite numbers 1..6.
std::optional<std::string> SatelliteName(double satelliteNumber);

}  // namespace orvanel
