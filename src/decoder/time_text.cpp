/*
 * Converts between moments and the "YYYY-MM-DD hh:mm:ss" UTC text, in both directions. To write a
 * text, the code splits milliseconds or seconds into a day number and a second of the day. It
 * turns the day into a calendar date through std::chrono, after first folding the day into one
 * 400-year cycle so that any count fits. To read a text, it accepts only exactly 19 characters
 * with a real date of 1970 or later and a real time, and it checks the time part before the date.
 * TimeTextReader and UtcTextWriter keep the date from their last call, so a run of moments on the
 * same day only needs its time of day parsed or written.
 */
#include "decoder/time_text.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace orvanel {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::int64_t kSecondsPerDay = 86400;
// The Gregorian calendar repeats every 400 years, which are this many days: a day count far
// beyond the years std::chrono::year holds (a garbled binary timestamp) is taken a whole number
// of such cycles back into them.
constexpr std::int64_t kDaysPer400Years = 146097;

// The calendar date of a day counted from 1970-01-01 (before it too), its year as a wide number.
struct CivilDate {
  std::int64_t year;
  int month, day;
};
// Splits the day into whole 400-year cycles and a rest within one cycle, so std::chrono only sees
// days 0 to 146096 from 1970; the cycles are then added back as years. For day -1, the rest -1
// becomes 146096 with cycles -1; that rest is 2369-12-31, and 2369 - 400 gives 1969-12-31.
CivilDate CivilDateOf(std::int64_t day) {
  std::int64_t cycles = day / kDaysPer400Years;
  std::int64_t rest = day % kDaysPer400Years;
  if (rest < 0) {
    rest += kDaysPer400Years;
    --cycles;
  }
  const year_month_day date{sys_days{days{rest}}};
  return {static_cast<int>(date.year()) + cycles * 400,
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day()))};
}

// The day (since 1970-01-01) of seconds, rounded down also before 1970.
std::int64_t DayOf(std::int64_t seconds) {
  // Integer division truncates toward zero, so a negative second that is not on a midnight is
  // moved down one day. Second -1 gives 0 - 1 = -1, the day 1969-12-31, while -86400 gives exactly
  // -1.
  return seconds / kSecondsPerDay - (seconds % kSecondsPerDay < 0 ? 1 : 0);
}

// Two digits of a number below 100.
void WriteTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// The number of `count` digits at text[at], or -1.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  // Callers check the text's length before calling. Any byte that is not a digit makes the whole
  // number -1, and every caller rejects that value.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The day since 1970-01-01 of a text that begins "YYYY-MM-DD" with a real date of 1970 or later.
std::optional<std::int64_t> DayOfDate(std::string_view text) {
  // Years below 1970 are refused, so every accepted day count is zero or more. date.ok() refuses
  // dates such as 2015-02-29 or a month of 13.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  if (year < 1970 || month < 0 || day < 0) return std::nullopt;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date}.time_since_epoch().count();
}

// Seconds since midnight of the " hh:mm:ss" that ends a text "YYYY-MM-DD hh:mm:ss".
std::optional<int> TimeOfDayOf(std::string_view text) {
  // The exact length of 19 means a longer text, such as one with milliseconds or a zone, is not
  // read as a date and time.
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  return ClockSeconds(text.substr(11));
}

}  // namespace

// The input is unsigned, so the division and remainder here never see negative values and need
// none of DayOf's rounding down.
UtcFields UtcFieldsOf(std::uint64_t millisecondsSince1970) {
  const auto seconds = static_cast<std::int64_t>(millisecondsSince1970 / 1000);
  UtcFields f;
  f.millisecond = static_cast<int>(millisecondsSince1970 % 1000);
  const std::int64_t secondOfDay = seconds % kSecondsPerDay;
  f.hour = static_cast<int>(secondOfDay / 3600);
  f.minute = static_cast<int>(secondOfDay / 60 % 60);
  f.second = static_cast<int>(secondOfDay % 60);
  const CivilDate date = CivilDateOf(seconds / kSecondsPerDay);
  f.year = date.year;
  f.month = date.month;
  f.day = date.day;
  return f;
}

std::size_t WriteUtcText(std::uint64_t milliseconds, char* out) {
  const UtcFields f = UtcFieldsOf(milliseconds);
  // Years past 9999 take more than four digits. The widest year a 64-bit millisecond count reaches
  // has nine, so the text still fits in kUtcTextRoom.
  if (f.year > 9999) {
    char text[64];
    const int length =
        std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d",
                      static_cast<long long>(f.year), f.month, f.day, f.hour, f.minute, f.second);
    std::memcpy(out, text, static_cast<std::size_t>(length));
    return static_cast<std::size_t>(length);
  }
  // Binary timestamps come with many frames: the usual years by hand, not through printf.
  const auto two = WriteTwoDigits;
  const int year = static_cast<int>(f.year);
  // The year is at least 1970 here and is written as two halves: 2016 gives "20" and "16".
  two(out, year / 100);
  two(out + 2, year % 100);
  out[4] = '-';
  two(out + 5, f.month);
  out[7] = '-';
  two(out + 8, f.day);
  out[10] = ' ';
  two(out + 11, f.hour);
  out[13] = ':';
  two(out + 14, f.minute);
  out[16] = ':';
  two(out + 17, f.second);
  return 19;
}

// The cached 11 bytes are the date and its following space. The time of day is written after them,
// so every call still writes the whole text at `out`.
std::size_t UtcTextWriter::operator()(std::uint64_t milliseconds, char* out) {
  const std::uint64_t seconds = milliseconds / 1000;
  const std::uint64_t day = seconds / kSecondsPerDay;
  if (day != lastDay_) {
    const std::size_t length = WriteUtcText(milliseconds, out);
    // The cache is reset before the write. A year past 9999, whose text is longer than 19,
    // therefore leaves no cached date, and the next call writes in full again.
    lastDay_.reset();
    if (length == 19) {  // not a year past 9999
      std::memcpy(lastDate_.data(), out, kDateLength);
      lastDay_ = day;
    }
    return length;
  }
  std::memcpy(out, lastDate_.data(), kDateLength);
  const auto secondOfDay = static_cast<int>(seconds % kSecondsPerDay);
  WriteTwoDigits(out + 11, secondOfDay / 3600);
  out[13] = ':';
  WriteTwoDigits(out + 14, secondOfDay / 60 % 60);
  out[16] = ':';
  WriteTwoDigits(out + 17, secondOfDay % 60);
  return 19;
}

std::string UtcText(std::uint64_t milliseconds) {
  char text[kUtcTextRoom];
  return std::string(text, WriteUtcText(milliseconds, text));
}

// Unlike UtcFieldsOf, this takes signed seconds. DayOf rounds down, so the rest is always 0 to
// 86399. For -1, the day is -1 and the rest 86399, which gives "1969-12-31 23:59:59".
std::string UtcTimeText(std::int64_t seconds) {
  const std::int64_t day = DayOf(seconds);
  const std::int64_t rest = seconds - day * kSecondsPerDay;
  const CivilDate date = CivilDateOf(day);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}

std::optional<int> ClockSeconds(std::string_view text) {
  // Accepts hours 0 to 23 and minutes and seconds 0 to 59 only, so a leap second of 60 is refused.
  // "08:14:22" gives 28800 + 840 + 22 = 29662.
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const int hour = Digits(text, 0, 2);
  const int minute = Digits(text, 3, 2);
  const int second = Digits(text, 6, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  return hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> UtcSeconds(std::string_view text) {
  // The time part is checked first because it also fixes the length at 19. "2016-03-01 08:14:22"
  // is day 16861, so it gives 16861 * 86400 + 29662 = 1456820062.
  const std::optional<int> time = TimeOfDayOf(text);
  if (!time) return std::nullopt;
  const std::optional<std::int64_t> day = DayOfDate(text);
  if (!day) return std::nullopt;
  return *day * kSecondsPerDay + *time;
}

std::string IsoTimeText(std::string_view timeText) {
  // Only a text that UtcSeconds accepts gets here, and such a text has a space at index 10.
  // Replacing that space with 'T' and appending 'Z' therefore stays in range.
  if (!UtcSeconds(timeText)) return {};
  std::string iso(timeText);
  iso[10] = 'T';
  iso += 'Z';
  return iso;
}

std::optional<std::int64_t> TimeTextReader::operator()(std::string_view timeText) {
  // If the first ten bytes match, the date is the one validated when it was cached, so only the
  // time of day is checked. TimeOfDayOf still demands the full length and the space.
  if (lastDay_ && timeText.size() >= kDateLength &&
      std::memcmp(timeText.data(), lastDate_.data(), kDateLength) == 0) {
    const std::optional<int> time = TimeOfDayOf(timeText);
    return time ? std::optional<std::int64_t>(*lastDay_ + *time) : std::nullopt;
  }
  const std::optional<std::int64_t> seconds = UtcSeconds(timeText);
  // A text that fails to parse leaves the cached date as it was.
  if (seconds) {
    std::memcpy(lastDate_.data(), timeText.data(), kDateLength);
    // The day's first second is kept, not the parsed moment, so adding a time of day to it gives
    // the moment.
    lastDay_ = DayOf(*seconds) * kSecondsPerDay;
  }
  return seconds;
}

}  // namespace orvanel
