// The bytes of KISS framing, for everything that reads or writes frames: the reader, the KISS
// writer, the reception stamper, forwarding and the reception counts.
#pragma once

#include <cstdint>

namespace orvanel {

inline constexpr std::uint8_t kFend = 0xC0;   // ends one frame and opens the next
inline constexpr std::uint8_t kFesc = 0xDB;   // escapes the byte after it
inline constexpr std::uint8_t kTfend = 0xDC;  // after FESC: the data byte 0xC0
inline constexpr std::uint8_t kTfesc = 0xDD;  // after FESC: the data byte 0xDB

// The command byte of a timestamp frame: a time text, or eight bytes of milliseconds since 1970.
inline constexpr std::uint8_t kTimestampCommand = 9;

}  // namespace orvanel
