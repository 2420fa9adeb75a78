#include "decoder/time_text.h"

#include <cstdio>
#include <cstring>

namespace orvanel {
namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

int DaysInMonth(std::int64_t year, std::int64_t month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The number of `count` digits at text[at], or -1.
std::int64_t Digits(std::string_view text, std::size_t at, std::size_t count) {
  std::int64_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

UtcFields UtcFieldsOf(std::uint64_t millisecondsSince1970) {
  const auto seconds = static_cast<std::int64_t>(millisecondsSince1970 / 1000);
  UtcFields f;
  f.millisecond = static_cast<int>(millisecondsSince1970 % 1000);
  const std::int64_t secondOfDay = seconds % 86400;
  f.hour = static_cast<int>(secondOfDay / 3600);
  f.minute = static_cast<int>(secondOfDay / 60 % 60);
  f.second = static_cast<int>(secondOfDay % 60);
  // Civil date from a day count (proleptic Gregorian calendar).
  const std::int64_t days = seconds / 86400 + 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  f.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  f.year = yearOfEra + era * 400 + (f.month <= 2 ? 1 : 0);
  return f;
}

std::size_t WriteUtcText(std::uint64_t milliseconds, char* out) {
  const UtcFields f = UtcFieldsOf(milliseconds);
  if (f.year > 9999) {
    char text[64];
    const int length =
        std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d",
                      static_cast<long long>(f.year), f.month, f.day, f.hour, f.minute, f.second);
    std::memcpy(out, text, static_cast<std::size_t>(length));
    return static_cast<std::size_t>(length);
  }
  // Binary timestamps come with many frames: the usual years by hand, not through printf.
  const auto two = [](char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  const int year = static_cast<int>(f.year);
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

std::string UtcText(std::uint64_t milliseconds) {
  char text[kUtcTextRoom];
  return std::string(text, WriteUtcText(milliseconds, text));
}

std::optional<std::int64_t> UtcSeconds(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const std::int64_t year = Digits(text, 0, 4);
  const std::int64_t month = Digits(text, 5, 2);
  const std::int64_t day = Digits(text, 8, 2);
  const std::int64_t hour = Digits(text, 11, 2);
  const std::int64_t minute = Digits(text, 14, 2);
  const std::int64_t second = Digits(text, 17, 2);
  if (year < 1970 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  if (day > DaysInMonth(year, month)) return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string IsoTimeText(std::string_view timeText) {
  if (!UtcSeconds(timeText)) return {};
  std::string iso(timeText);
  iso[10] = 'T';
  iso += 'Z';
  return iso;
}

}  // namespace orvanel
