/*
 * Downloads telemetry frames of given satellites from the SatNOGS DB into one archive per NORAD
 * ID. Each archive has a ".csv" of "time|HEX|observer" lines, appended and flushed to disk, and a
 * ".windows" file of the time ranges already fetched whole. Download::Start opens the archives and
 * cuts the run's range into calendar-month slots, each holding a task for every part a satellite
 * still lacks. NextRequest and Answered then drive one request at a time. They follow the page
 * links, back off after failures and 429 answers, and halve a window that may be too large for the
 * server. When a slot has no tasks left, the run frames of all archives in it go, in time order,
 * into the run text. The caller collects the run text and the messages with TakeRunText and
 * TakeMessages.
 */
#include "live/satnogs_db.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "decoder/text_trim.h"
#include "decoder/time_text.h"
#include "live/forwarding.h"
#include "platform/files.h"

namespace orvanel::satnogs {
namespace {

using Json = nlohmann::json;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Plain ASCII tests and case folding, independent of the locale.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "YYYY-MM-DD" alone: its midnight.
std::optional<std::int64_t> DateSeconds(std::string_view text) {
  // Exactly 10 characters. UtcSeconds checks the rest, so "2024-03-05" reads as "2024-03-05
  // 00:00:00".
  if (text.size() != 10) return std::nullopt;
  return UtcSeconds(std::string(text) + " 00:00:00");
}

// The first second of the calendar month after the one `seconds` lies in.
std::int64_t NextMonth(std::int64_t seconds) {
  // The fields come from milliseconds, so the seconds are scaled by 1000.
  const UtcFields fields = UtcFieldsOf(static_cast<std::uint64_t>(seconds) * 1000);
  std::int64_t year = fields.year;
  int month = fields.month + 1;
  // December rolls over into January of the next year: any time in 2024-12 gives 2025-01-01
  // 00:00:00.
  if (month > 12) {
    month = 1;
    ++year;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-01 00:00:00", static_cast<long long>(year), month);
  // If the built text cannot be read, the slot simply ends 31 days on, so the month loop in Start
  // still advances.
  return UtcSeconds(text).value_or(seconds + 31 * 86400);
}

// Only the letters a-f are raised. The archive stores one spelling, so the same frame sent in
// either case gives the same line and the same digest.
std::string UpperHex(std::string_view hex) {
  std::string out(hex);
  for (char& c : out)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool IsHexFrame(std::string_view hex) {
  // A non-empty run of hexadecimal digits of even length, so that it holds whole bytes.
  if (hex.empty() || hex.size() % 2 != 0) return false;
  return std::all_of(hex.begin(), hex.end(), [](char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The observer as a field of an export line: no "|", no control characters.
std::string ObserverField(std::string_view observer) {
  std::string out(TrimBlanksAndLineEnds(observer));
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // A "|" would split the line into more fields, and a control character could break it, so both
    // become "_": "a|b" is written as "a_b".
    if (c == '|' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  return out;
}

// The observer field and its bar are left out when the cleaned observer is empty. Archive::Open
// reads back only lines whose first "|" is at position 19.
std::string LineOf(std::int64_t seconds, std::string_view hex, std::string_view observer) {
  std::string line = UtcText(static_cast<std::uint64_t>(seconds) * 1000);
  line += '|';
  line += UpperHex(hex);
  const std::string field = ObserverField(observer);
  if (!field.empty()) {
    line += '|';
    line += field;
  }
  return line;
}

// Counts every problem but keeps only the message of the first.
void Note(std::uint64_t& count, std::string& first, const std::string& what) {
  if (count++ == 0) first = what;
}

// "1 frame" for one, "2 frames" for two.
std::string Plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Writes `text` to `path` whole or not at all: a temporary renamed into place.
std::string ReplaceFile(const std::string& path, std::string_view text) {
  // A leftover ".new" file from an interrupted run is removed first.
  const std::string temporary = path + ".new";
  std::error_code ignored;
  std::filesystem::remove(platform::FsPath(temporary), ignored);
  const int fd = platform::CreateNewFile(temporary, false);
  if (fd < 0) return std::strerror(errno);
  std::string error = platform::WriteAll(fd, text);
  // Write, flush to disk, close, rename: the first error wins. The target is touched only by the
  // rename, so on any error it keeps its old text and the temporary is removed.
  if (error.empty()) error = platform::FlushToDisk(fd);
  const std::string closed = platform::CloseFile(fd);
  if (error.empty()) error = closed;
  if (error.empty()) error = platform::RenameReplacing(temporary, path);
  if (!error.empty()) {
    std::filesystem::remove(platform::FsPath(temporary), ignored);
    return error;
  }
  // Flushes the folder so that the rename itself is on disk. The result is not checked, since the
  // new text is in place either way.
  platform::FlushFolderToDisk(platform::PathText(platform::FsPath(path).parent_path()));
  return {};
}

std::string DayText(std::int64_t seconds) {
  // The first 16 characters of UtcText's text, for the window names in messages.
  return UtcText(static_cast<std::uint64_t>(seconds) * 1000).substr(0, 16);
}

}  // namespace

// Reads "YYYY-MM-DD", then "T", "t" or a blank, then "hh:mm:ss". An optional fraction follows,
// which is dropped, and then nothing, "Z" or an offset. "2024-03-05T12:00:00.5+02:00" gives the
// seconds of 10:00:00 UTC.
std::optional<std::int64_t> IsoSeconds(std::string_view text) {
  text = TrimBlanksAndLineEnds(text);
  if (text.size() < 19 || (text[10] != 'T' && text[10] != 't' && text[10] != ' ')) {
    return std::nullopt;
  }
  std::string base(text.substr(0, 19));
  base[10] = ' ';
  const std::optional<std::int64_t> seconds = UtcSeconds(base);
  if (!seconds) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    // A "." must be followed by at least one digit.
    if (rest.empty() || !IsDigit(rest.front())) return std::nullopt;
    while (!rest.empty() && IsDigit(rest.front()))
      rest.remove_prefix(1);
  }
  if (rest.empty() || rest == "Z" || rest == "z") return seconds;
  // An offset: +hh:mm, +hhmm or +hh.
  if (rest.front() != '+' && rest.front() != '-') return std::nullopt;
  const int sign = rest.front() == '+' ? 1 : -1;
  std::string digits;
  // Colons are skipped wherever they stand; only the count of digits is checked.
  for (const char c : rest.substr(1)) {
    if (IsDigit(c)) {
      digits += c;
    } else if (c != ':') {
      return std::nullopt;
    }
  }
  // "+02" and "+0200" pass; "+2" and "+020" do not.
  if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
  const int hours = (digits[0] - '0') * 10 + (digits[1] - '0');
  const int minutes = digits.size() == 4 ? (digits[2] - '0') * 10 + (digits[3] - '0') : 0;
  if (hours > 23 || minutes > 59) return std::nullopt;
  // The offset is subtracted to get UTC: 12:00 at +02:00 is 10:00 UTC, and at -05:00 it is 17:00
  // UTC.
  return *seconds - sign * (hours * 3600 + minutes * 60);
}

// The ISO form used in the request URLs and in the ".windows" file.
std::string IsoText(std::int64_t seconds) {
  return IsoTimeText(UtcText(static_cast<std::uint64_t>(seconds) * 1000));
}

std::optional<std::int64_t> StartSeconds(std::string_view text) {
  if (const auto day = DateSeconds(text)) return day;
  return IsoSeconds(text);
}

// Ends are exclusive. A date ends at the next midnight, so "2024-03-05" gives 2024-03-06 00:00:00.
// A moment ends one second later, so that its own second is included.
std::optional<std::int64_t> EndSeconds(std::string_view text) {
  if (const auto day = DateSeconds(text)) return *day + 86400;
  if (const auto moment = IsoSeconds(text)) return *moment + 1;
  return std::nullopt;
}

std::optional<TimeRange> RangeFrom(const std::optional<std::string>& since,
                                   const std::optional<std::string>& until, std::int64_t now,
                                   std::string& error) {
  // By default the range ends one second after `now`, so that `now` itself is included. `until` is
  // read before `since`, so a range with no start spans the 30 days before the end it was given.
  TimeRange range{0, now + 1};
  if (until) {
    const std::optional<std::int64_t> end = EndSeconds(*until);
    if (!end) {
      error = "--until " + *until + " is no date YYYY-MM-DD nor an ISO 8601 time";
      return std::nullopt;
    }
    range.end = *end;
  }
  if (since) {
    const std::optional<std::int64_t> begin = StartSeconds(*since);
    if (!begin) {
      error = "--since " + *since + " is no date YYYY-MM-DD nor an ISO 8601 time";
      return std::nullopt;
    }
    range.begin = *begin;
  } else {
    range.begin = range.end - 30 * 86400;
  }
  if (range.Empty()) {
    error = "the range ends before it starts";
    return std::nullopt;
  }
  return range;
}

// Counts are summed. The first message of `other` is taken only when this object has none of that
// kind yet.
void ItemProblems::Add(const ItemProblems& other) {
  const auto add = [](std::uint64_t& count, std::string& first, std::uint64_t more,
                      const std::string& otherFirst) {
    if (count == 0 && more > 0) first = otherFirst;
    count += more;
  };
  add(notHex, firstNotHex, other.notHex, other.firstNotHex);
  add(wrongSatellite, firstWrongSatellite, other.wrongSatellite, other.firstWrongSatellite);
  add(badTime, firstBadTime, other.badTime, other.firstBadTime);
  add(incomplete, firstIncomplete, other.incomplete, other.firstIncomplete);
}

// One part per kind that occurred, joined with "; ", e.g. "2 frames that are not hexadecimal
// skipped (the first: ...)". An empty text means no problem.
std::string ItemProblems::Text() const {
  std::string text;
  const auto part = [&text](std::uint64_t count, std::string_view one, std::string_view many,
                            const std::string& first) {
    if (count == 0) return;
    if (!text.empty()) text += "; ";
    text += Plural(count, one, many) + " skipped (the first: " + first + ")";
  };
  part(notHex, "frame that is not hexadecimal", "frames that are not hexadecimal", firstNotHex);
  part(wrongSatellite, "item of another satellite", "items of another satellite",
       firstWrongSatellite);
  part(badTime, "item with an unreadable timestamp", "items with an unreadable timestamp",
       firstBadTime);
  part(incomplete, "item without frame or timestamp", "items without frame or timestamp",
       firstIncomplete);
  return text;
}

// For `<a>; rel="next", <b>; rel="last"`, the parameters of the first entry become `;rel=next,`
// once blanks and quotes are removed and letters lowered. The value then runs up to the next ";"
// or ",", which gives "next", and `a` is returned.
std::optional<std::string> NextLink(std::string_view header) {
  // Entries "<url>; param; param", separated by commas; a URL may hold commas, so it is read
  // between its brackets.
  std::size_t at = 0;
  while (true) {
    const std::size_t open = header.find('<', at);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = header.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view url = header.substr(open + 1, close - open - 1);
    std::size_t end = header.find('<', close);
    const std::string_view params =
        header.substr(close + 1, end == std::string_view::npos ? end : end - close - 1);
    std::string lower;
    for (const char c : params)
      if (c != ' ' && c != '"' && c != '\t') lower += Lower(c);
    // rel may name several relations: rel="next last".
    const std::size_t rel = lower.find("rel=");
    if (rel != std::string::npos) {
      const std::string_view value =
          std::string_view(lower).substr(rel + 4, lower.find_first_of(";,", rel) - rel - 4);
      // Any value that holds "next" counts, so `rel="next last"` is matched as well.
      if (value == "next" || value.starts_with("next") || value.find("next") != std::string::npos) {
        return std::string(TrimBlanksAndLineEnds(url));
      }
    }
    // No more entries means no next page.
    if (end == std::string_view::npos) return std::nullopt;
    at = end;
  }
}

std::string Origin(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  std::string out;
  for (const char c : url.substr(0, scheme))
    out += Lower(c);
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty()) return {};
  std::string host;
  for (const char c : authority)
    host += Lower(c);
  // A port is what follows the last ":" outside an IPv6 address's brackets.
  const std::size_t colon = host.rfind(':');
  const std::size_t bracket = host.rfind(']');
  // A colon before the last "]" lies inside an IPv6 address, so there is no port yet. Only https
  // and http get a default port.
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    host += out == "https" ? ":443" : out == "http" ? ":80" : "";
  }
  return out + "://" + host;
}

// Takes two shapes of answer. One is a bare array, whose next page is named by the Link header.
// The other is an object whose "results" array holds the items and whose "next" is the next page's
// URL or null. An item is kept only if it is an object with a string "frame" and "timestamp", with
// a "norad_cat_id" equal to `noradId`, with even-length hex, and with a readable time. Every other
// item is counted in `problems` under its first message.
Page ReadPage(std::string_view body, std::string_view linkHeader, int noradId,
              std::string_view where) {
  Page page;
  Json json;
  try {
    json = Json::parse(body.begin(), body.end());
  } catch (const Json::parse_error& e) {
    // A parse error whose byte lies past the end of the body means the answer was cut off, not
    // that it holds a wrong character.
    page.error = std::string(where) + ": the answer is no JSON (" +
                 (e.byte > body.size() ? std::string("it ends too early")
                                       : "at byte " + std::to_string(e.byte)) +
                 ")";
    return page;
  }
  const Json* items = nullptr;
  if (json.is_array()) {
    items = &json;
    if (!linkHeader.empty()) page.next = NextLink(linkHeader);
  } else if (json.is_object() && json.contains("results") && json["results"].is_array()) {
    items = &json["results"];
    if (const auto next = json.find("next"); next != json.end() && next->is_string()) {
      page.next = next->get<std::string>();
    } else if (next != json.end() && !next->is_null()) {
      page.error = std::string(where) + ": \"next\" is neither an address nor null";
      return page;
    }
  } else {
    page.error = std::string(where) + ": the answer is neither a list of frames nor an object " +
                 "with \"results\"";
    return page;
  }
  page.frames.reserve(items->size());
  std::size_t index = 0;
  for (const Json& item : *items) {
    ++index;
    const std::string what = std::string(where) + ", item " + std::to_string(index);
    ItemProblems& p = page.problems;
    if (!item.is_object()) {
      Note(p.incomplete, p.firstIncomplete, what + " is no object");
      continue;
    }
    const auto frame = item.find("frame");
    const auto timestamp = item.find("timestamp");
    if (frame == item.end() || !frame->is_string() || timestamp == item.end() ||
        !timestamp->is_string()) {
      Note(p.incomplete, p.firstIncomplete, what + " lacks frame or timestamp");
      continue;
    }
    const auto norad = item.find("norad_cat_id");
    std::optional<std::int64_t> itemNorad;
    if (norad != item.end() && norad->is_number_integer()) {
      itemNorad = norad->get<std::int64_t>();
    } else if (norad != item.end() && norad->is_string()) {
      std::int64_t number = 0;
      const std::string text = norad->get<std::string>();
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      // The ID may come as a number or as a string that is a number and nothing else. "123abc"
      // gives no ID, and the item is reported as "of no satellite".
      if (ec == std::errc() && end == text.data() + text.size()) itemNorad = number;
    }
    // An item with no ID compares unequal too, so it is skipped as belonging to another satellite.
    if (itemNorad != noradId) {
      Note(p.wrongSatellite, p.firstWrongSatellite,
           what + " is of " +
               (itemNorad ? "NORAD " + std::to_string(*itemNorad) : std::string("no satellite")) +
               ", not " + std::to_string(noradId));
      continue;
    }
    const std::string& hex = frame->get_ref<const std::string&>();
    if (!IsHexFrame(hex)) {
      Note(p.notHex, p.firstNotHex,
           what + ": \"" + hex.substr(0, 24) + (hex.size() > 24 ? "..." : "") + "\"");
      continue;
    }
    const std::string& time = timestamp->get_ref<const std::string&>();
    const std::optional<std::int64_t> seconds = IsoSeconds(time);
    if (!seconds) {
      Note(p.badTime, p.firstBadTime, what + ": \"" + time.substr(0, 40) + "\"");
      continue;
    }
    std::string observer;
    if (const auto who = item.find("observer"); who != item.end() && who->is_string()) {
      observer = who->get<std::string>();
    }
    // The fraction of a second is already gone from `seconds`, and LineOf uppercases the hex and
    // cleans the observer. Lines from the DB and lines read back from the archive therefore agree.
    page.frames.push_back({*seconds, LineOf(*seconds, hex, observer)});
  }
  return page;
}

// Merges `range` with every stored range that overlaps it or touches it, so [0,10) and [10,20)
// become [0,20). The list stays sorted by start, and no two of its ranges overlap or touch, which
// Missing needs.
void CompleteRanges::Add(TimeRange range) {
  if (range.Empty()) return;
  std::vector<TimeRange> merged;
  for (const TimeRange& r : ranges_) {
    if (r.end < range.begin || r.begin > range.end) {
      merged.push_back(r);
    } else {
      range = {std::min(range.begin, r.begin), std::max(range.end, r.end)};
    }
  }
  merged.push_back(range);
  std::sort(merged.begin(), merged.end(),
            [](const TimeRange& a, const TimeRange& b) { return a.begin < b.begin; });
  ranges_ = std::move(merged);
}

// Walks the sorted ranges and collects the gaps inside `range`. With [10,20) and [30,40) stored,
// Missing([0,50)) gives [0,10), [20,30) and [40,50).
std::vector<TimeRange> CompleteRanges::Missing(TimeRange range) const {
  std::vector<TimeRange> missing;
  std::int64_t at = range.begin;
  for (const TimeRange& r : ranges_) {
    if (r.end <= at) continue;
    if (r.begin >= range.end) break;
    if (r.begin > at) missing.push_back({at, r.begin});
    at = std::max(at, r.end);
    if (at >= range.end) break;
  }
  if (at < range.end) missing.push_back({at, range.end});
  return missing;
}

// A comment line, then one "start end" line per range in IsoText form, the shape FromText reads
// back.
std::string CompleteRanges::Text(int noradId) const {
  std::string text = "# Times of NORAD " + std::to_string(noradId) +
                     " the SatNOGS DB has given whole: start (included) and end (not)\n";
  for (const TimeRange& r : ranges_)
    text += IsoText(r.begin) + " " + IsoText(r.end) + "\n";
  return text;
}

// Skips blank lines, "#" lines, lines without a blank and lines whose times cannot be read. Each
// good line goes through Add, so overlapping lines written by hand still merge.
CompleteRanges CompleteRanges::FromText(std::string_view text) {
  CompleteRanges ranges;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = TrimBlanksAndLineEnds(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const auto begin = IsoSeconds(line.substr(0, blank));
    const auto finish = IsoSeconds(line.substr(blank + 1));
    if (begin && finish) ranges.Add({*begin, *finish});
  }
  return ranges;
}

// The digest key is random for each archive and is never stored, so digests are compared only
// within this run.
Archive::Archive(std::string folder, int noradId, TimeRange runRange)
    : folder_(std::move(folder)),
      noradId_(noradId),
      runRange_(runRange),
      exportPath_(platform::PathText(platform::FsPath(folder_) /
                                     platform::FsPath(std::to_string(noradId) + ".csv"))),
      windowsPath_(platform::PathText(platform::FsPath(folder_) /
                                      platform::FsPath(std::to_string(noradId) + ".windows"))),
      key_(RandomSipHashKey()) {}

// The archive remembers a 128-bit SipHash of each line instead of the line itself.
FrameDigest Archive::DigestOf(std::string_view line) const {
  return SipHash128(key_, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
}

// Every line goes into the duplicate set. Only lines in the run's range, start included and end
// not, are kept for the run text.
void Archive::Remember(DbFrame frame) {
  kept_.insert(DigestOf(frame.line));
  if (frame.seconds >= runRange_.begin && frame.seconds < runRange_.end) {
    runFrames_.push_back(std::move(frame));
  }
}

// Makes the folder, loads the complete ranges, then loads the known lines. A missing ".windows"
// file leaves nothing complete, and a missing ".csv" leaves nothing known; neither is an error.
std::string Archive::Open() {
  std::error_code made;
  std::filesystem::create_directories(platform::FsPath(folder_), made);
  if (made) return folder_ + " could not be made: " + made.message();
  {
    std::ifstream windows(platform::FsPath(windowsPath_), std::ios::binary);
    if (windows) {
      const std::string text((std::istreambuf_iterator<char>(windows)),
                             std::istreambuf_iterator<char>());
      complete_ = CompleteRanges::FromText(text);
    }
  }
  std::ifstream in(platform::FsPath(exportPath_), std::ios::binary);
  if (!in) return {};
  std::string line;
  std::uint64_t goodBytes = 0;  // up to the end of the last whole line
  bool cutOff = false;
  while (std::getline(in, line)) {
    // getline sets eof only when the last line has no LF. That line is not read, and the file is
    // cut back to the end of the last whole line, so the next append starts on a line of its own.
    if (in.eof()) {  // no LF after it: a line a killed run left cut off
      cutOff = true;
      break;
    }
    // The count includes a "\r" and the LF, so that `goodBytes` matches the file's own bytes.
    goodBytes += line.size() + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // time|HEX[|observer], as Add writes it; other lines (a user's) are kept but not read.
    const std::size_t bar = line.find('|');
    if (bar != 19) continue;
    const auto seconds = UtcSeconds(std::string_view(line).substr(0, 19));
    if (!seconds) continue;
    const std::size_t second = line.find('|', bar + 1);
    const std::string_view hex = std::string_view(line).substr(
        bar + 1, second == std::string::npos ? std::string::npos : second - bar - 1);
    if (!IsHexFrame(hex)) continue;
    const std::string_view observer = second == std::string::npos
                                          ? std::string_view()
                                          : std::string_view(line).substr(second + 1);
    // The line is rebuilt with LineOf, so that its digest matches the same frame coming from the
    // DB.
    Remember({*seconds, LineOf(*seconds, hex, observer)});
  }
  in.close();
  if (cutOff) {
    std::error_code error;
    std::filesystem::resize_file(platform::FsPath(exportPath_), goodBytes, error);
    if (error)
      return exportPath_ + ": its cut-off last line could not be removed: " + error.message();
  }
  return {};
}

// Drops lines already in the archive and repeats within `frames`. The rest are appended in one
// write, then flushed and synced. Only after all of that succeeded are they remembered, so lines
// from a failed write are tried again the next time. `added` is 0 on any error.
std::string Archive::Add(const std::vector<DbFrame>& frames, std::uint64_t& added) {
  added = 0;
  std::string text;
  std::vector<const DbFrame*> fresh;
  std::unordered_set<FrameDigest, DigestHash> seen;
  for (const DbFrame& frame : frames) {
    const FrameDigest digest = DigestOf(frame.line);
    if (kept_.contains(digest) || !seen.insert(digest).second) continue;
    fresh.push_back(&frame);
    text += frame.line;
    text += '\n';
  }
  // Nothing new: the file is not even opened.
  if (fresh.empty()) return {};
  std::FILE* file = platform::OpenStream(exportPath_, "ab");
  if (file == nullptr) return exportPath_ + " could not be opened: " + std::strerror(errno);
  std::string error;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
    error = std::strerror(errno);
  }
  if (error.empty()) error = platform::FlushToDisk(fileno(file));
  if (std::fclose(file) != 0 && error.empty()) error = std::strerror(errno);
  if (!error.empty()) return exportPath_ + " could not be written: " + error;
  for (const DbFrame* frame : fresh)
    Remember(*frame);
  added = fresh.size();
  return {};
}

// The ".windows" file is rewritten only when the merge changed the set. `complete_` takes the new
// set only once the file holds it, so memory never claims more than the disk.
std::string Archive::MarkComplete(TimeRange range) {
  CompleteRanges updated = complete_;
  updated.Add(range);
  if (updated.Ranges() == complete_.Ranges()) return {};
  const std::string error = ReplaceFile(windowsPath_, updated.Text(noradId_));
  if (!error.empty()) return windowsPath_ + " could not be written: " + error;
  complete_ = std::move(updated);
  return {};
}

// The stable sort keeps the file order of frames that share a second.
std::vector<const DbFrame*> Archive::RunFramesIn(TimeRange range) const {
  std::vector<const DbFrame*> frames;
  for (const DbFrame& frame : runFrames_)
    if (frame.seconds >= range.begin && frame.seconds < range.end) frames.push_back(&frame);
  std::stable_sort(frames.begin(), frames.end(),
                   [](const DbFrame* a, const DbFrame* b) { return a->seconds < b->seconds; });
  return frames;
}

// The trailing "/" lets paths such as "api/telemetry/" be appended directly.
Download::Download(DownloadOptions options) : options_(std::move(options)) {
  if (!options_.baseUrl.empty() && options_.baseUrl.back() != '/') options_.baseUrl += '/';
  origin_ = Origin(options_.baseUrl);
}

std::string Download::SatelliteName(std::size_t index) const {
  const int norad = archives_[index]->noradId();
  const KnownSatellite* satellite = SatelliteOfNoradId(norad);
  return satellite != nullptr ? std::string(satellite->name) : "NORAD " + std::to_string(norad);
}

std::string Download::WindowText(const Task& task) const {
  return SatelliteName(task.satellite) + " " + DayText(task.range.begin) + " to " +
         DayText(task.range.end);
}

// Fails when the base URL has no origin, or when an archive cannot be opened. A range from
// 2024-01-15 to 2024-03-10 gives the slots [01-15, 02-01), [02-01, 03-01) and [03-01, 03-10). Each
// slot holds one task per missing part per satellite.
bool Download::Start() {
  if (origin_.empty()) {
    Fatal("SATNOGS_DB_URL " + UrlForDisplay(options_.baseUrl) +
          " is no http:// or https:// address");
    return false;
  }
  for (const int norad : options_.noradIds) {
    auto archive = std::make_unique<Archive>(options_.folder, norad, options_.range);
    if (std::string error = archive->Open(); !error.empty()) {
      Fatal(std::move(error));
      return false;
    }
    archives_.push_back(std::move(archive));
  }
  // Calendar months; of each, the parts every satellite still lacks. The newest days are asked
  // again whatever was done before.
  const std::int64_t recent = options_.nowSeconds - kAlwaysAskedAgainSeconds;
  for (std::int64_t begin = options_.range.begin; begin < options_.range.end;) {
    const std::int64_t end = std::min(NextMonth(begin), options_.range.end);
    Slot slot{{begin, end}, {}};
    for (std::size_t s = 0; s < archives_.size(); ++s) {
      CompleteRanges complete = archives_[s]->Complete();
      std::vector<TimeRange> missing = complete.Missing(slot.range);
      // What lies in the newest days counts as missing too.
      if (end > recent) {
        CompleteRanges old;
        for (const TimeRange& r : complete.Ranges())
          old.Add({r.begin, std::min(r.end, recent)});
        missing = old.Missing(slot.range);
      }
      for (const TimeRange& range : missing)
        slot.tasks.push_back({s, range});
    }
    // The total of windows starts as the task count; later splits raise it.
    progress_.windowsTotal += slot.tasks.size();
    slots_.push_back(std::move(slot));
    begin = end;
  }
  // At first a window may span 31 days, so a month's task goes out whole until a failure halves
  // it.
  windowSeconds_ = 31 * 86400;
  return true;
}

std::string Download::FirstPageUrl(const Task& task) const {
  // start and end are both included: the end second of one window is the start of the next,
  // and a frame of that second kept twice is kept once.
  return options_.baseUrl +
         "api/telemetry/?satellite=" + std::to_string(archives_[task.satellite]->noradId()) +
         "&start=" + IsoText(task.range.begin) + "&end=" + IsoText(task.range.end) + "&format=json";
}

// A 60 s timeout, and an answer of at most 32 MiB (33554432 bytes).
HttpRequest Download::RequestFor(const std::string& url) const {
  HttpRequest request;
  request.url = url;
  request.headers = {"Accept: application/json"};
  // The key goes only to the server SATNOGS_DB_URL names.
  if (!options_.token.empty() && Origin(url) == origin_) {
    request.headers.push_back("Authorization: Token " + options_.token);
  }
  request.timeoutSeconds = 60;
  request.mostAnswerBytes = std::size_t{32} << 20;
  return request;
}

// Slots are done in time order. A slot goes into the run text only once all its tasks are done, so
// the run text stays in time order.
void Download::StartNextTask() {
  while (!task_ && slot_ < slots_.size()) {
    Slot& slot = slots_[slot_];
    if (slot.tasks.empty()) {
      EmitSlot(slot);
      ++slot_;
      continue;
    }
    Task task = slot.tasks.front();
    slot.tasks.pop_front();
    // Longer than the server has shown it can take: the rest goes first in line.
    if (task.range.end - task.range.begin > windowSeconds_) {
      Task rest = task;
      rest.range.begin = task.range.begin + windowSeconds_;
      task.range.end = rest.range.begin;
      slot.tasks.push_front(rest);
      ++progress_.windowsTotal;
    }
    task_ = task;
    url_ = FirstPageUrl(task);
    page_ = 1;
    // The first URL counts as visited, so that a next link pointing back to it is caught.
    visited_ = {url_};
    collected_.clear();
    tries_ = 0;
    progress_.window = WindowText(task);
  }
  if (!task_ && slot_ >= slots_.size()) {
    finished_ = true;
    progress_.window.clear();
  }
}

// At most one request is in flight, and none is made before `notBeforeMs_`. The request is for
// `url_`, which is the next page or the page to be asked again.
std::optional<HttpRequest> Download::NextRequest(std::uint64_t nowMs) {
  if (finished_ || inFlight_ || nowMs < notBeforeMs_) return std::nullopt;
  StartNextTask();
  if (finished_) return std::nullopt;
  inFlight_ = true;
  ++progress_.requests;
  return RequestFor(url_);
}

// An answer with no request in flight, or one that comes after Cancel or Fatal, is ignored.
void Download::Answered(const HttpAnswer& answer, std::uint64_t nowMs) {
  if (!inFlight_ || finished_) return;
  inFlight_ = false;
  const int status = answer.status;
  if (status == 429) {
    ++progress_.throttled;
    // Only 429 answers in a row count towards the limit. Any other answer resets the count below.
    if (++throttledInARow_ >= kMostThrottledInARow) {
      Fatal("the SatNOGS DB throttled " + std::to_string(throttledInARow_) +
            " requests in a row (429); try again later");
      return;
    }
    // Retry-After in seconds; without one (or in another form) a minute.
    std::int64_t wait = 60;
    const std::string after(TrimBlanksAndLineEnds(answer.Header("retry-after")));
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(after.data(), after.data() + after.size(), seconds);
    // Only a whole number of seconds of at least 0 is taken. A date form, or an empty or malformed
    // value, waits 60 s.
    if (!after.empty() && ec == std::errc() && end == after.data() + after.size() && seconds >= 0) {
      wait = seconds;
    }
    // A 429 is neither a failure nor a try: `url_` stays, and the same page is asked for again
    // after the wait.
    notBeforeMs_ = nowMs + static_cast<std::uint64_t>(wait) * 1000;
    Say("the SatNOGS DB asks to wait " + std::to_string(wait) + " s (429, too many requests)");
    return;
  }
  throttledInARow_ = 0;
  if (status == 200) {
    TakePage(answer, nowMs);
    return;
  }
  if (status == 401 || status == 403) {
    Fatal("the SatNOGS DB refused the request (" + std::to_string(status) +
          "): SATNOGS_DB_TOKEN (or --token-file) must hold the API key of your account");
    return;
  }
  // A gateway that gave up, or an answer that did not come in time, may mean a window too large
  // for the server; a refused connection or another 5xx does not.
  if (status == 0) {
    Failed("no answer (" + WithoutCredentials(answer.error) + ")", answer.mayHaveArrived, nowMs);
  } else if (status >= 500 || status == 408) {
    Failed("the server answered " + std::to_string(status),
           status == 502 || status == 504 || status == 408, nowMs);
  } else {
    // Any other status, such as 404, means the base URL is wrong, and asking again cannot help.
    Fatal("the SatNOGS DB answered " + std::to_string(status) + " to " + UrlForDisplay(url_) +
          "; SATNOGS_DB_URL must name the DB's base address");
  }
}

void Download::TakePage(const HttpAnswer& answer, std::uint64_t nowMs) {
  const std::string where = "page " + std::to_string(page_) + " of " + WindowText(*task_);
  Page page =
      ReadPage(answer.body, answer.Header("link"), archives_[task_->satellite]->noradId(), where);
  if (!page.error.empty()) {
    // An unreadable page is retried like a failed request, but it never halves the window.
    if (progress_.badPages++ == 0) progress_.firstBadPage = page.error;
    Failed(page.error, false, nowMs);
    return;
  }
  // A good page ends the backoff and the tries of this window.
  failures_ = 0;
  tries_ = 0;
  ++progress_.pages;
  progress_.frames += page.frames.size();
  if (page.problems.Total() > 0) {
    Say(where + ": " + page.problems.Text());
    progress_.problems.Add(page.problems);
  }
  std::move(page.frames.begin(), page.frames.end(), std::back_inserter(collected_));
  // No next page: the window is complete and is marked so.
  if (!page.next || page.next->empty()) {
    KeepCollected(true);
    return;
  }
  // Frames from another origin are never asked for, since the token would not be sent there. What
  // was collected is kept, but the window is not marked complete.
  if (Origin(*page.next) != origin_) {
    Say(where + ": the next page lies on another server (" + UrlForDisplay(*page.next) +
        "), where the key is not sent; this window is left incomplete");
    KeepCollected(false);
    ++progress_.windowsGivenUp;
    return;
  }
  // A next link that leads back to a page already read would loop forever.
  if (!visited_.insert(*page.next).second) {
    Say(where + ": the next page is one read before; this window is left incomplete");
    KeepCollected(false);
    ++progress_.windowsGivenUp;
    return;
  }
  url_ = *page.next;
  ++page_;
}

// The wait doubles with each failure in a row, across windows: 1, 2, 4, 8 s and so on. It is
// capped at kLongestFailureWaitSeconds, and the shift stops at 20.
void Download::Failed(const std::string& why, bool mayBeTooLarge, std::uint64_t nowMs) {
  ++progress_.failures;
  ++failures_;
  ++tries_;
  const std::int64_t wait = std::min<std::int64_t>(std::int64_t{1} << std::min(failures_ - 1, 20),
                                                   kLongestFailureWaitSeconds);
  notBeforeMs_ = nowMs + static_cast<std::uint64_t>(wait) * 1000;
  const std::string where = "page " + std::to_string(page_) + " of " + WindowText(*task_);
  const std::int64_t length = task_->range.end - task_->range.begin;
  // A first page that fails may be a window too large for the server: halves of it are asked,
  // and later windows are no longer than they.
  if (mayBeTooLarge && page_ == 1 && length > kSmallestWindowSeconds) {
    const std::int64_t half = std::max(kSmallestWindowSeconds, length / 2);
    windowSeconds_ = std::min(windowSeconds_, half);
    Task rest = *task_;
    rest.range.begin = task_->range.begin + half;
    slots_[slot_].tasks.push_front(rest);
    ++progress_.windowsTotal;
    task_.reset();
    Say(where + ": " + why + "; asking again in windows of " +
        (half >= 86400 ? std::to_string(half / 86400) + " days"
                       : std::to_string(half / 3600) + " hours") +
        " in " + std::to_string(wait) + " s");
    Task first = rest;
    first.range = {rest.range.begin - half, rest.range.begin};
    // Pushed after `rest`, so the first half is asked next and the slot keeps its time order.
    slots_[slot_].tasks.push_front(first);
    return;
  }
  // After kMostTries failures of the same window, the pages collected so far are kept, but the
  // window stays incomplete for the next run.
  if (tries_ >= kMostTries) {
    Say(where + ": " + why + "; given up after " + std::to_string(tries_) +
        " tries, the window is asked again next time");
    KeepCollected(false);
    ++progress_.windowsGivenUp;
    return;
  }
  // Otherwise the task and `url_` stay as they are, and the same page is asked for again after the
  // wait.
  Say(where + ": " + why + "; trying again in " + std::to_string(wait) + " s");
}

// A write error is fatal, and the window stays incomplete. A complete window is marked only up to
// `recent`. When it begins after `recent`, the marked range is empty, and MarkComplete finds
// nothing changed.
void Download::KeepCollected(bool complete) {
  Archive& archive = *archives_[task_->satellite];
  std::uint64_t added = 0;
  if (std::string error = archive.Add(collected_, added); !error.empty()) {
    // Nothing of this window is kept, and so it stays incomplete; the disk will not take the
    // others either.
    Fatal(std::move(error));
    return;
  }
  progress_.newFrames += added;
  if (complete) {
    // The newest days stay open: stations upload late.
    const std::int64_t recent = options_.nowSeconds - kAlwaysAskedAgainSeconds;
    const TimeRange done{task_->range.begin, std::min(task_->range.end, recent)};
    if (std::string error = archive.MarkComplete(done); !error.empty()) {
      Fatal(std::move(error));
      return;
    }
  }
  ++progress_.windowsDone;
  collected_.clear();
  task_.reset();
}

// Stable sort: frames of the same second keep the order of the archives, which is the order of the
// NORAD IDs given.
void Download::EmitSlot(const Slot& slot) {
  std::vector<const DbFrame*> frames;
  for (const auto& archive : archives_) {
    std::vector<const DbFrame*> some = archive->RunFramesIn(slot.range);
    frames.insert(frames.end(), some.begin(), some.end());
  }
  std::stable_sort(frames.begin(), frames.end(),
                   [](const DbFrame* a, const DbFrame* b) { return a->seconds < b->seconds; });
  for (const DbFrame* frame : frames) {
    runText_ += frame->line;
    runText_ += '\n';
  }
  progress_.runFrames += frames.size();
}

// Saves the frames of the current window's pages but does not mark the window complete. A write
// error is ignored here.
void Download::Cancel() {
  if (finished_) return;
  cancelled_ = true;
  finished_ = true;
  // What the pages of the current window gave is kept, the window is not complete.
  if (task_ && !collected_.empty()) {
    std::uint64_t added = 0;
    if (archives_[task_->satellite]->Add(collected_, added).empty()) progress_.newFrames += added;
  }
  task_.reset();
  Say("stopped; the windows not done are asked again next time");
}

// Saves what was collected when the task's archive exists. Fatal also runs from Start before any
// archive is open, and when Add itself failed, so the result of this Add is not checked.
void Download::Fatal(std::string why) {
  if (task_ && !collected_.empty()) {
    std::uint64_t added = 0;
    if (archives_.size() > task_->satellite &&
        archives_[task_->satellite]->Add(collected_, added).empty()) {
      progress_.newFrames += added;
    }
    collected_.clear();
  }
  task_.reset();
  fatal_ = why;
  finished_ = true;
  progress_.window.clear();
  Say(std::move(why));
}

// Swapping hands out what came since the last take and leaves `runText_` empty.
std::string Download::TakeRunText() {
  std::string text;
  text.swap(runText_);
  return text;
}

std::vector<std::string> Download::TakeMessages() {
  std::vector<std::string> messages;
  messages.swap(messages_);
  return messages;
}

void Download::Say(std::string message) {
  messages_.push_back(std::move(message));
}

}  // namespace orvanel::satnogs
