// The TLM report: the record on screen as a fixed-width text, a copy of the screen's texts.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "telemetry/record_store.h"

namespace orvanel {

// `text` followed by blanks up to `width` characters; a longer text is never cut.
std::string PadRight(std::string_view text, int width);

// What the report copies from the screen.
struct ReportScreen {
  const std::string& satelliteText;                            // satellite name or callsign
  const std::string& timeText;                                 // time text
  const std::array<std::string, kChannelCount>& channelNames;  // channel names
  const std::array<std::string, kChannelCount>& valueTexts;    // values as shown
  const std::array<std::string, kChannelCount>& unitTexts;     // units
};

// 49 lines, each ended by CR LF: a banner, a rule, the satellite and time, an empty line, then
// channels 1..90 in pairs (odd on the left, even on the right) in fields of 32, 10, 10, the
// separator " |  ", 32, 10 and 8 characters. A text longer than its field moves the rest right.
std::string ReportText(const ReportScreen& screen);

}  // namespace orvanel
