// Times as the decoder writes and reads them: "YYYY-MM-DD hh:mm:ss", UTC. The one calendar of the
// program: the files written, duplicate detection and the chart's time axis all read a time text
// through UtcSeconds, so that a record is placed in time by each of them or by none.
#pragma once

#include <array>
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
// "YYYY-MM-DD hh:mm:ss" of seconds since 1970-01-01 UTC, also of seconds before it.
std::string UtcTimeText(std::int64_t seconds);

// Seconds since 1970-01-01 UTC of a time text that is exactly a date and time,
// "YYYY-MM-DD hh:mm:ss" with a real date (1970 or later) and time; nullopt for any other text. Such
// a text is what UtcText makes of those seconds, so it survives a binary timestamp unchanged.
std::optional<std::int64_t> UtcSeconds(std::string_view timeText);

// Seconds since midnight of a text that is exactly a time of day, "hh:mm:ss".
std::optional<int> ClockSeconds(std::string_view text);

// "2016-03-01T08:14:22Z" for a time text that is a date and time, else an empty text.
std::string IsoTimeText(std::string_view timeText);

// UtcSeconds for texts read one after another: a run's texts share a few dates, and a text of the
// date read last needs only its time of day read.
class TimeTextReader {
 public:
  std::optional<std::int64_t> operator()(std::string_view timeText);

 private:
  static constexpr std::size_t kDateLength = 10;  // "YYYY-MM-DD"
  std::array<char, kDateLength> lastDate_{};
  std::optional<std::int64_t> lastDay_;  // the first second of lastDate_
};

// WriteUtcText for moments written one after another: a run's binary timestamps share a few days,
// and a moment of the day written last needs only its time of day written.
class UtcTextWriter {
 public:
  std::size_t operator()(std::uint64_t milliseconds, char* out);

 private:
  static constexpr std::size_t kDateLength = 11;  // "YYYY-MM-DD "
  std::array<char, kDateLength> lastDate_{};
  std::optional<std::uint64_t> lastDay_;  // days since 1970 of lastDate_
};

}  // namespace orvanel
