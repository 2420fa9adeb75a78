#include "live/utc_time.h"

#include <cstdio>

namespace orvanel {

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

std::string CompactUtcStamp(std::uint64_t millisecondsSince1970) {
  const UtcFields f = UtcFieldsOf(millisecondsSince1970);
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
