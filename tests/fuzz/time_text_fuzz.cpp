// libFuzzer target: time texts. The bytes are read as a time text and as a count of milliseconds;
// what the program makes of them must be what the standard library's calendar makes of them:
//  - UtcSeconds accepts exactly the texts "YYYY-MM-DD hh:mm:ss" of a real date from 1970 on, gives
//    the calendar's seconds for them, and UtcText gives the same text back;
//  - IsoTimeText is that text with T and Z, or empty;
//  - UtcFieldsOf, UtcText, IsoUtcText and CompactUtcStamp of a count of milliseconds show the
//    calendar's fields, and UtcSeconds reads UtcText back to the count's seconds;
//  - the export reader takes a time before "|" exactly when the text, trimmed, is such a time
//    (with T for the blank, a fraction and a Z allowed), also right after a line of another time
//    of the same day (it remembers the last date it checked).
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/frame_export.h"
#include "decoder/time_text.h"
#include "fuzz_check.h"
#include "live/utc_time.h"

namespace orvanel {
namespace {

using fuzz::Check;
namespace chrono = std::chrono;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int Number(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

// The seconds of a "YYYY-MM-DD hh:mm:ss" text by the standard library's calendar.
std::optional<std::int64_t> CalendarSeconds(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (want == '0' ? !IsDigit(text[i]) : text[i] != want) return std::nullopt;
  }
  const chrono::year_month_day date{chrono::year(Number(text, 0, 4)),
                                    chrono::month(static_cast<unsigned>(Number(text, 5, 2))),
                                    chrono::day(static_cast<unsigned>(Number(text, 8, 2)))};
  const int hour = Number(text, 11, 2);
  const int minute = Number(text, 14, 2);
  const int second = Number(text, 17, 2);
  if (!date.ok() || date.year() < chrono::year(1970) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  return chrono::sys_days(date).time_since_epoch().count() * std::int64_t{86400} + hour * 3600 +
         minute * 60 + second;
}

std::string Two(long long value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) +
         static_cast<char>('0' + value % 10);
}

void CheckText(std::string_view text) {
  const std::optional<std::int64_t> got = UtcSeconds(text);
  const std::optional<std::int64_t> want = CalendarSeconds(text);
  Check(got == want, [&] {
    return "UtcSeconds(\"" + std::string(text) + "\") = " + (got ? std::to_string(*got) : "none") +
           ", the calendar's " + (want ? std::to_string(*want) : "none");
  });
  const std::string iso = IsoTimeText(text);
  if (got) {
    Check(UtcText(static_cast<std::uint64_t>(*got) * 1000) == text,
          [&] { return "UtcText does not give \"" + std::string(text) + "\" back"; });
    Check(iso == std::string(text.substr(0, 10)) + "T" + std::string(text.substr(11)) + "Z",
          [&] { return "IsoTimeText(\"" + std::string(text) + "\") = \"" + iso + "\""; });
  } else {
    Check(iso.empty(), [&] { return "IsoTimeText of a text that is no time: \"" + iso + "\""; });
  }
}

void CheckMilliseconds(std::uint64_t ms) {
  const UtcFields f = UtcFieldsOf(ms);
  Check(f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour >= 0 && f.hour <= 23 &&
            f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 59 &&
            f.millisecond >= 0 && f.millisecond <= 999 && f.year >= 1970,
        [&] { return "UtcFieldsOf(" + std::to_string(ms) + ") out of range"; });
  // The calendar of the standard library reaches to the year 32767.
  constexpr std::uint64_t kCalendarEnd = 971890963200000;  // 32768-01-01 in milliseconds
  if (ms >= kCalendarEnd) return;
  const chrono::sys_time<chrono::milliseconds> time{chrono::milliseconds(ms)};
  const auto days = chrono::floor<chrono::days>(time);
  const chrono::year_month_day date{days};
  const chrono::hh_mm_ss<chrono::milliseconds> clock{time - days};
  Check(f.year == static_cast<int>(date.year()) &&
            f.month == static_cast<int>(static_cast<unsigned>(date.month())) &&
            f.day == static_cast<int>(static_cast<unsigned>(date.day())) &&
            f.hour == clock.hours().count() && f.minute == clock.minutes().count() &&
            f.second == clock.seconds().count() && f.millisecond == clock.subseconds().count(),
        [&] { return "UtcFieldsOf(" + std::to_string(ms) + ") differs from the calendar's"; });
  const std::string date10 = std::to_string(f.year) + "-" + Two(f.month) + "-" + Two(f.day);
  const std::string clock8 = Two(f.hour) + ":" + Two(f.minute) + ":" + Two(f.second);
  const std::string millis = std::to_string(1000 + f.millisecond).substr(1);
  if (f.year <= 9999) {
    const std::string year = std::to_string(10000 + f.year).substr(1);
    const std::string text = year + date10.substr(date10.size() - 6) + " " + clock8;
    Check(UtcText(ms) == text,
          [&] { return "UtcText(" + std::to_string(ms) + ") = " + UtcText(ms); });
    Check(UtcSeconds(text) == static_cast<std::int64_t>(ms / 1000),
          [&] { return "UtcSeconds does not read UtcText(" + std::to_string(ms) + ") back"; });
    Check(IsoUtcText(ms) ==
              year + date10.substr(date10.size() - 6) + "T" + clock8 + "." + millis + "Z",
          [&] { return "IsoUtcText(" + std::to_string(ms) + ") = " + IsoUtcText(ms); });
    std::string compact =
        year + Two(f.month) + Two(f.day) + "-" + Two(f.hour) + Two(f.minute) + Two(f.second) + "Z";
    Check(CompactUtcStamp(ms) == compact,
          [&] { return "CompactUtcStamp(" + std::to_string(ms) + ") = " + CompactUtcStamp(ms); });
  }
}

// The time the export reader documents before "|": blanks around, "YYYY-MM-DD hh:mm:ss" with T
// or a blank in the middle, then a fraction of digits and a Z, each optional.
std::optional<std::string> ExportTime(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  if (text.size() < 19) return std::nullopt;
  std::string time(text.substr(0, 19));
  if (time[10] == 'T') time[10] = ' ';
  if (!CalendarSeconds(time)) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    if (rest.empty() || !IsDigit(rest.front())) return std::nullopt;
    while (!rest.empty() && IsDigit(rest.front()))
      rest.remove_prefix(1);
  }
  if (rest == "Z") rest = {};
  if (!rest.empty()) return std::nullopt;
  return time;
}

void CheckExportTime(std::string_view text, std::vector<std::uint8_t>& frame) {
  if (text.find('|') != std::string_view::npos || text.find('\n') != std::string_view::npos ||
      text.size() > 200) {
    return;
  }
  const std::optional<std::string> want = ExportTime(text);
  const std::string line = std::string(text) + "|00";
  const ExportLine got = ParseExportLine(line, frame);
  const std::string gotTime(got.timeText.data(), got.timeText.size());
  Check(got.hasTime == want.has_value() && (!want || gotTime == *want), [&] {
    return "the export reader takes \"" + std::string(text) + "\" as " +
           (got.hasTime ? "\"" + gotTime + "\"" : "no time") + ", documented " +
           (want ? "\"" + *want + "\"" : "no time");
  });
}

}  // namespace
}  // namespace orvanel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckText(text);
  // A time text is 19 characters: every window of them too, so that a few bytes of noise around
  // a date still reach the checks.
  for (std::size_t at = 0; at + 19 <= text.size() && at < 64; ++at)
    CheckText(text.substr(at, 19));

  std::uint64_t ms = 0;
  if (size > 0) std::memcpy(&ms, data, std::min<std::size_t>(size, sizeof ms));
  CheckMilliseconds(ms);
  // Most counts of 64 bits lie far beyond any real date: the low 45 bits reach the year 3085.
  CheckMilliseconds(ms & ((std::uint64_t{1} << 45) - 1));

  static std::vector<std::uint8_t> frame;
  // Once on its own, once after the reader checked a date of another time of the same day.
  CheckExportTime(text, frame);
  if (const std::optional<std::string> time = ExportTime(text)) {
    std::string sameDay =
        time->substr(0, 10) + (time->substr(11) == "00:00:00" ? " 00:00:01" : " 00:00:00");
    CheckExportTime(sameDay, frame);
  } else if (text.size() >= 10) {
    CheckExportTime(std::string(text.substr(0, 10)) + " 12:00:00", frame);
  }
  CheckExportTime(text, frame);
  return 0;
}
