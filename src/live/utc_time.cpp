/*
 * Formats a millisecond count since 1970 as UTC text. UtcFieldsOf splits it into calendar fields,
 * and snprintf prints them at fixed widths.
 */
#include "live/utc_time.h"

#include <chrono>
#include <cstdio>

namespace orvanel {

std::uint64_t WallClockMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Milliseconds are dropped rather than rounded, since only the fields down to f.second are
// printed.
std::string CompactUtcStamp(std::uint64_t millisecondsSince1970) {
  const UtcFields f = UtcFieldsOf(millisecondsSince1970);
  // 64 bytes hold the text for any year a long long can carry, so snprintf never cuts it short.
  char text[64];
  std::snprintf(text, sizeof text, "%04lld%02d%02d-%02d%02d%02dZ", static_cast<long long>(f.year),
                f.month, f.day, f.hour, f.minute, f.second);
  return text;
}

std::string IsoUtcText(std::uint64_t millisecondsSince1970) {
  const UtcFields f = UtcFieldsOf(millisecondsSince1970);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                static_cast<long long>(f.year), f.month, f.day, f.hour, f.minute, f.second,
                f.millisecond);
  return text;
}

}  // namespace orvanel
