// Times as the decoder writes and reads them: "YYYY-MM-DD hh:mm:ss", UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel {

// Calendar fields of a moment given as milliseconds since 1970-01-01 UTC (proleptic Gregorian).
struct UtcFields {
  std::int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};
UtcFields UtcFieldsOf(std::uint64_t millisecondsSince1970);

// "YYYY-MM-DD hh:mm:ss" of a count of milliseconds since 1970-01-01 UTC (the milliseconds are
// dropped).
std::string UtcText(std::uint64_t milliseconds);
// The same text written at `out`, which has room for kUtcTextRoom bytes; returns its length.
inline constexpr std::size_t kUtcTextRoom = 32;
std::size_t WriteUtcText(std::uint64_t milliseconds, char* out);

// Seconds since 1970-01-01 UTC of a time text that is exactly a date and time,
// "YYYY-MM-DD hh:mm:ss" with a real date (1970 or later) and time; nullopt for any other text. Such
// a text is what UtcText makes of those seconds, so it survives a binary timestamp unchanged.
std::optional<std::int64_t> UtcSeconds(std::string_view timeText);

// "2016-03-01T08:14:22Z" for a time text that is a date and time, else an empty text.
std::string IsoTimeText(std::string_view timeText);

}  // namespace orvanel
