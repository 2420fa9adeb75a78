// Texts of a moment given as milliseconds since 1970-01-01 UTC, for file names and the texts of
// received frames.
#pragma once

#include <cstdint>
#include <string>

#include "decoder/time_text.h"

namespace orvanel {

// Now, by the system's clock, in milliseconds since 1970-01-01 UTC.
std::uint64_t WallClockMs();

// "20261212-105602Z", the stamp of a recording's file name.
std::string CompactUtcStamp(std::uint64_t millisecondsSince1970);

// "2026-12-12T10:56:02.000Z": ISO 8601 with milliseconds, always written.
std::string IsoUtcText(std::uint64_t millisecondsSince1970);

}  // namespace orvanel
