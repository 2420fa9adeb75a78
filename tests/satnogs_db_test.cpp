// The rules of downloading from the SatNOGS DB, against a DB in memory and a clock of the test's
// own: no network, no sleeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "live/satnogs_db.h"
#include "test_files.h"

namespace orvanel::satnogs {
namespace {

using Json = nlohmann::json;
using testing::ReadText;
using testing::TempDir;

// Every item time and range in these tests is an offset in seconds from this value, with 86400 as
// one day.
constexpr std::int64_t kJan2021 = 1609459200;  // 2021-01-01T00:00:00Z
// MemoryDb answers 401 unless a request carries exactly "Authorization: Token " followed by this
// text, and the key tests check that it appears in no URL and no message.
constexpr const char* kToken = "s3cr3t-key-0123456789";

// One item as the DB lists it.
struct Item {
  // The satellite number the item is listed under; MemoryDb serves an item only to requests whose
  // satellite parameter matches it.
  int norad = 40909;
  // Unix seconds, compared inclusively against the start and end of a request's window.
  std::int64_t seconds = 0;
  std::string frame;
  std::string observer = "DL1ABC-JO62";
  Json extra;  // replaces the item when not null (a spoiled item)
};

// Formats "A0B1" followed by eight upper-case hex digits of n, so distinct n give distinct frames;
// for example, n = 255 gives "A0B1000000FF".
std::string HexOf(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "A0B1%08X", static_cast<unsigned>(n));
  return text;
}

// A DB that answers as the real one documents, with faults the test chooses.
class MemoryDb final : public BlockingTransport {
 public:
  // Link serves a bare JSON array with the next page in a "link" header, and Object serves
  // {"next", "previous", "results"}. The download must handle both.
  enum class Form { Link, Object };
  std::vector<Item> items;
  Form form = Form::Link;
  // Items per page. A page holds the slice from (page - 1) * pageSize up to page * pageSize of the
  // newest-first selection.
  std::size_t pageSize = 25;
  // The comparison is on end - start, so a window of exactly this length is still answered.
  std::int64_t mostWindowSeconds = 0;  // 502 beyond (0: any)
  // Request numbers count from 1 in the order of `seen`, for this and the sets below.
  std::set<int> throttled;             // request numbers answered 429
  int retryAfter = 3;
  std::set<int> spoiled;  // request numbers answered with a cut-off body
  std::set<int> failing;  // request numbers answered 502
  int stopAfter = 0;      // the transport is "killed" after this many requests (0: never)
  // DownloadFrom points this at the flag RunDownload watches, so reaching stopAfter ends the run
  // as a kill would.
  std::atomic<bool>* stop = nullptr;

  // Fake clock. It moves 10 ms per exchange and jumps forward on WaitUntil, so waits can be
  // measured exactly without sleeping.
  std::uint64_t now = 1700000000000;  // the clock, in ms
  struct Seen {
    std::uint64_t atMs;
    std::string url;
    std::vector<std::string> headers;
    int status;
  };
  std::vector<Seen> seen;

  // The answer is computed before the exchange is recorded, so inside Answer seen.size() + 1 is
  // this request's 1-based number.
  HttpAnswer Exchange(const HttpRequest& request) override {
    HttpAnswer answer = Answer(request);
    seen.push_back({now, request.url, request.headers, answer.status});
    now += 10;
    // The stop flag is set only after the answer is built, so the request that reaches stopAfter
    // is still answered and recorded.
    if (stopAfter > 0 && static_cast<int>(seen.size()) >= stopAfter && stop) stop->store(true);
    return answer;
  }
  std::uint64_t NowMs() override { return now; }
  // Jumps the clock to the requested moment but never moves it back. The stop flag is ignored,
  // because no real time passes.
  void WaitUntil(std::uint64_t ms, const std::atomic<bool>&) override { now = std::max(now, ms); }

 private:
  // Returns the text after the first "name=" up to the next '&' or the end, or empty when absent.
  // For "...?satellite=40909&start=X", Param(url, "satellite") is "40909".
  static std::string Param(const std::string& url, const std::string& name) {
    const std::size_t at = url.find(name + "=");
    if (at == std::string::npos) return {};
    const std::size_t end = url.find('&', at);
    return url.substr(at + name.size() + 1,
                      end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
  }

  // Checks run in the real server's order: key first, then the throttled and failing sets, then
  // the window size. A request without the key therefore gets 401 even when its number is also in
  // `throttled`.
  HttpAnswer Answer(const HttpRequest& request) {
    HttpAnswer answer;
    const int number = static_cast<int>(seen.size()) + 1;
    const bool keyed =
        std::find(request.headers.begin(), request.headers.end(),
                  std::string("Authorization: Token ") + kToken) != request.headers.end();
    if (!keyed) {
      answer.status = 401;
      return answer;
    }
    if (throttled.contains(number)) {
      answer.status = 429;
      answer.headers = {{"retry-after", std::to_string(retryAfter)}};
      return answer;
    }
    if (failing.contains(number)) {
      answer.status = 502;
      return answer;
    }
    // The satellite, start and end query parameters are read as the download writes them, and the
    // ISO times go back through IsoSeconds.
    const int norad = std::stoi(Param(request.url, "satellite"));
    const std::int64_t start = *IsoSeconds(Param(request.url, "start"));
    const std::int64_t end = *IsoSeconds(Param(request.url, "end"));
    if (mostWindowSeconds > 0 && end - start > mostWindowSeconds) {
      answer.status = 502;
      return answer;
    }
    std::vector<const Item*> selected;
    // Both ends are inclusive, so an item at exactly `end` is served, even though the download's
    // ranges are half-open.
    for (const Item& item : items)
      if (item.norad == norad && item.seconds >= start && item.seconds <= end)
        selected.push_back(&item);
    // Newest first, as the DB lists. The stable sort keeps equal-time items, such as one frame
    // heard by several stations, in their insertion order.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const Item* a, const Item* b) { return a->seconds > b->seconds; });
    const std::string pageText = Param(request.url, "page");
    // A URL without a page parameter is page 1.
    const std::size_t page = pageText.empty() ? 1 : std::stoul(pageText);
    Json list = Json::array();
    // For page 2 with pageSize 25, this takes indices 25 to 49. A page past the end gives an empty
    // list.
    for (std::size_t i = (page - 1) * pageSize; i < std::min(selected.size(), page * pageSize);
         ++i) {
      const Item& item = *selected[i];
      // A non-null `extra` is served verbatim in place of the item, which lets a test send
      // malformed or foreign items.
      if (!item.extra.is_null()) {
        list.push_back(item.extra);
        continue;
      }
      list.push_back({{"norad_cat_id", item.norad},
                      {"frame", item.frame},
                      {"timestamp", IsoText(item.seconds)},
                      {"observer", item.observer},
                      {"app_source", "network"},
                      {"transmitter", "abc"},
                      {"version", "1"}});
    }
    // Drops "&page=..." and everything after it, so the next link built from a page-2 URL carries
    // one page parameter, not two.
    std::string base = request.url.substr(0, request.url.find("&page="));
    // With 50 selected items and page 2, 2 * 25 < 50 is false, so no next link is given.
    const bool more = page * pageSize < selected.size();
    const std::string next = base + "&page=" + std::to_string(page + 1);
    if (form == Form::Link) {
      answer.body = list.dump();
      if (more) answer.headers = {{"link", "<" + next + ">; rel=\"next\""}};
    } else {
      answer.body = Json{
          {"next", more ? Json(next) : Json(nullptr)},
          {"previous", nullptr},
          {"results",
           list}}.dump();
    }
    // Halving the body cuts the JSON mid-way, which gives a page that fails to parse.
    if (spoiled.contains(number)) answer.body.resize(answer.body.size() / 2);
    answer.status = 200;
    return answer;
  }
};

// The base URL never resolves to a real host, because every request goes through MemoryDb. The
// archive folder is "satnogs" under the test's temp dir.
DownloadOptions Options(const TempDir& dir, std::vector<int> norads, TimeRange range,
                        std::int64_t now) {
  DownloadOptions options;
  options.baseUrl = "http://db.test:8000";
  options.token = kToken;
  options.noradIds = std::move(norads);
  options.range = range;
  options.folder = dir / "satnogs";
  options.nowSeconds = now;
  return options;
}

struct Outcome {
  std::string runText;
  std::vector<std::string> messages;
  Progress progress;
  bool succeeded = false;
};

// Runs one whole download against `db`. The local stop flag is used unless the caller passes one
// to watch after the run.
Outcome DownloadFrom(MemoryDb& db, DownloadOptions options, std::atomic<bool>* stopFlag = nullptr) {
  std::atomic<bool> stop{false};
  db.stop = stopFlag != nullptr ? stopFlag : &stop;
  Download download(std::move(options));
  Outcome outcome;
  EXPECT_TRUE(download.Start());
  // The lambda appends whatever run text and messages the download has ready each time RunDownload
  // calls it, so nothing produced between calls is lost.
  RunDownload(download, db, *db.stop, [&] {
    outcome.runText += download.TakeRunText();
    for (std::string& message : download.TakeMessages())
      outcome.messages.push_back(std::move(message));
  });
  outcome.progress = download.progress();
  outcome.succeeded = download.Succeeded();
  return outcome;
}

// Gives `count` items of one satellite, `step` seconds apart from `first`, each with a distinct
// frame from HexOf.
std::vector<Item> Frames(int count, std::int64_t first, std::int64_t step, int norad = 40909) {
  std::vector<Item> items;
  for (int i = 0; i < count; ++i)
    items.push_back({norad, first + i * step, HexOf(i + norad * 100000), "DL1ABC-JO62", nullptr});
  return items;
}

// The export lines these items give, oldest first.
std::string ExpectedLines(std::vector<Item> items, TimeRange range) {
  // Sorts a copy, taken by value, oldest first. The stable sort keeps the duplicate station lines
  // in insertion order, as the run is expected to.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.seconds < b.seconds; });
  std::string text;
  for (const Item& item : items) {
    // The range is half-open: an item at range.end is left out.
    if (item.seconds < range.begin || item.seconds >= range.end) continue;
    // The date (first ten characters) and time (eight from index 11) of the ISO text, joined by a
    // space, then frame and observer separated by '|'.
    text += IsoText(item.seconds).substr(0, 10) + " " + IsoText(item.seconds).substr(11, 8) + "|" +
            item.frame + "|" + item.observer + "\n";
  }
  return text;
}

// Splits on '\n' and drops any text after the last newline. Sorting lets archives, whose line
// order is not fixed, be compared as sets with counts.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(SatnogsTime, IsoTimesAsTheDbWritesThem) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Fractions of a second are dropped and offsets are applied, including the colon-less form. An
  // offset of 24 hours, a day the month lacks, and a dot with no digits are all refused.
  const Case cases[] = {
      {"2021-01-01T00:00:00Z", kJan2021},
      {"2021-01-01T00:00:00.123456Z", kJan2021},
      {"2021-01-01 00:00:00", kJan2021},
      {"2021-01-01T02:00:00+02:00", kJan2021},
      {"2020-12-31T23:30:00-0030", kJan2021},
      {"2021-01-01T00:00:00+24:00", std::nullopt},
      {"2021-02-30T00:00:00Z", std::nullopt},
      {"2021-01-01T00:00:00.Z", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsoSeconds(c.text), c.seconds) << c.text;
}

// A date-only until includes that whole day, so the end is the next midnight. A time until
// includes its second, so the end is one past it.
TEST(SatnogsTime, RangeOfSinceAndUntil) {
  std::string error;
  EXPECT_EQ(RangeFrom("2021-01-01", "2021-01-31", 0, error),
            (TimeRange{kJan2021, kJan2021 + 31 * 86400}));
  EXPECT_EQ(RangeFrom("2021-01-01T00:00:00Z", "2021-01-01T00:00:09Z", 0, error),
            (TimeRange{kJan2021, kJan2021 + 10}));
  // With neither bound, the range is the 30 days ending one second after `now`.
  EXPECT_EQ(RangeFrom(std::nullopt, std::nullopt, kJan2021, error),
            (TimeRange{kJan2021 + 1 - 30 * 86400, kJan2021 + 1}));
  EXPECT_FALSE(RangeFrom("2021-01-02", "2021-01-01", 0, error));
  EXPECT_FALSE(RangeFrom("01/02/2021", std::nullopt, kJan2021, error));
  // A rejected input is quoted in the error text.
  EXPECT_NE(error.find("01/02/2021"), std::string::npos);
}

TEST(SatnogsPage, NextLinkIsTakenExactlyAsGiven) {
  struct Case {
    const char* header;
    std::optional<std::string> next;
  };
  // Only a link whose rel is next counts, matched without regard to case or quotes. The URL is
  // kept as written, commas included, and an unclosed '<' gives no link.
  const Case cases[] = {
      {"<http://h/a?page=2&x=1,2>; rel=\"next\"", "http://h/a?page=2&x=1,2"},
      {"<http://h/p1>; rel=\"prev\", <http://h/p3>; rel=\"next\"", "http://h/p3"},
      {"<http://h/p3>; REL=next", "http://h/p3"},
      {"<http://h/p1>; rel=\"prev\"", std::nullopt},
      {"", std::nullopt},
      {"<http://h/p3", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextLink(c.header), c.next) << c.header;
}

// The good item comes first, so notHex is item 2 in the 1-based numbering the problems use.
TEST(SatnogsPage, BadItemsAreCountedAndNamedAndTheOthersKept) {
  const Json good = {{"norad_cat_id", 40909},
                     {"frame", "a0b1"},
                     {"timestamp", "2021-01-05T22:28:09Z"},
                     {"observer", "DL1ABC-JO62"},
                     {"observation_id", 7}};
  Json list = Json::array({good});
  Json notHex = good;
  notHex["frame"] = "A0G1";
  Json odd = good;
  odd["frame"] = "A0B";
  Json other = good;
  other["norad_cat_id"] = 40910;
  Json badTime = good;
  badTime["timestamp"] = "2021-13-05T22:28:09Z";
  Json noFrame = good;
  noFrame.erase("frame");
  // Counts expected: notHex counts the non-hex frame and the odd-length one, incomplete counts the
  // item without a frame and the bare number, and both copies of `good` are kept.
  list.insert(list.end(), {notHex, odd, other, badTime, noFrame, Json(3), good});
  const Page page = ReadPage(list.dump(), "", 40909, "page 1");
  EXPECT_TRUE(page.error.empty());
  ASSERT_EQ(page.frames.size(), 2u);
  // The lower-case frame of `good` comes out upper-case in the line.
  EXPECT_EQ(page.frames[0].line, "2021-01-05 22:28:09|A0B1|DL1ABC-JO62");
  EXPECT_EQ(page.problems.notHex, 2u);
  EXPECT_EQ(page.problems.wrongSatellite, 1u);
  EXPECT_EQ(page.problems.badTime, 1u);
  EXPECT_EQ(page.problems.incomplete, 2u);
  EXPECT_NE(page.problems.firstNotHex.find("item 2"), std::string::npos)
      << page.problems.firstNotHex;
  EXPECT_NE(page.problems.firstWrongSatellite.find("40910"), std::string::npos);
  EXPECT_NE(page.problems.Text().find("2 frames that are not hexadecimal"), std::string::npos)
      << page.problems.Text();
}

TEST(SatnogsPage, WholePageFaultsAreNamed) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Each whole-page fault names its kind: a cut-off body, text that is not JSON, an object without
  // results, and a "next" that is not a string or null.
  const Case cases[] = {
      {"[{\"frame\": \"A0\", \"timest", "ends too early"},
      {"<html>Bad Gateway</html>", "no JSON"},
      {"{\"detail\": \"x\"}", "neither a list"},
      {"{\"next\": 3, \"results\": []}", "\"next\""},
  };
  for (const Case& c : cases) {
    const Page page = ReadPage(c.body, "", 40909, "page 2 of XW-2E");
    EXPECT_NE(page.error.find(c.error), std::string::npos) << c.body << ": " << page.error;
    EXPECT_TRUE(page.error.starts_with("page 2 of XW-2E")) << page.error;
  }
  // An observer that would break the line is made harmless.
  const Page odd = ReadPage(
      R"([{"norad_cat_id": "40909", "frame": "A0", "timestamp": "2021-01-05T22:28:09Z", "observer": "A|B\nC"}])",
      "", 40909, "p");
  ASSERT_EQ(odd.frames.size(), 1u);
  EXPECT_EQ(odd.frames[0].line, "2021-01-05 22:28:09|A0|A_B_C");
}

TEST(SatnogsRanges, MissingPartsAndMerging) {
  CompleteRanges ranges;
  ranges.Add({10, 20});
  ranges.Add({30, 40});
  // Missing parts are reported in order, including both outer edges. A range inside a complete one
  // has none missing.
  EXPECT_EQ(ranges.Missing({0, 50}), (std::vector<TimeRange>{{0, 10}, {20, 30}, {40, 50}}));
  EXPECT_EQ(ranges.Missing({12, 18}), std::vector<TimeRange>{});
  // Ranges that touch merge into one: [10,20), [20,30) and [30,40) become [10,40).
  ranges.Add({20, 30});
  EXPECT_EQ(ranges.Ranges(), (std::vector<TimeRange>{{10, 40}}));
  // Reading text back skips lines it cannot parse.
  const CompleteRanges back = CompleteRanges::FromText(ranges.Text(40909) + "garbage\n");
  EXPECT_EQ(back.Ranges(), ranges.Ranges());
}

class BothForms : public ::testing::TestWithParam<MemoryDb::Form> {};

// Frames of two satellites over two months, three stations hearing one frame: everything comes
// once into the archive and oldest first into the run, whatever the form of the pages.
TEST_P(BothForms, EveryFrameOnceArchivedAndOldestFirstInTheRun) {
  TempDir dir;
  MemoryDb db;
  db.form = GetParam();
  // 300 frames 17000 s apart span about 59 days, so pages and windows are both crossed.
  db.items = Frames(300, kJan2021 + 100, 17000);
  const std::vector<Item> second = Frames(120, kJan2021 + 50, 40000, 40910);
  db.items.insert(db.items.end(), second.begin(), second.end());
  for (const char* station : {"OK1XYZ-JN79", "W1AW-FN31"}) {
    // Copies item 5 with two more observers, so one frame appears three times. The run and the
    // archive must keep all three lines.
    Item again = db.items[5];
    again.observer = station;
    db.items.push_back(again);
  }
  const TimeRange range{kJan2021, kJan2021 + 59 * 86400};
  const Outcome outcome =
      DownloadFrom(db, Options(dir, {40909, 40910}, range, kJan2021 + 400 * 86400));
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(outcome.runText, ExpectedLines(db.items, range));
  // In a first run into an empty folder, every frame counts as new.
  EXPECT_EQ(outcome.progress.frames, outcome.progress.newFrames);
  // Every request carried the key; pages were followed to the end.
  for (const auto& seen : db.seen)
    EXPECT_EQ(seen.status, 200) << seen.url;
  std::string archived = ReadText(dir / "satnogs/40909.csv") + ReadText(dir / "satnogs/40910.csv");
  std::vector<Item> all = db.items;
  // The archive is compared with every item up to and including range.end, matching the DB's
  // inclusive end, while the run keeps the half-open range.
  EXPECT_EQ(SortedLines(archived), SortedLines(ExpectedLines(all, {0, range.end + 1})));
}

INSTANTIATE_TEST_SUITE_P(Forms, BothForms,
                         ::testing::Values(MemoryDb::Form::Link, MemoryDb::Form::Object),
                         [](const auto& param) {
                           return param.param == MemoryDb::Form::Link ? "Link" : "Object";
                         });

// A second run asks only for the last seven days; its run holds every frame again.
TEST(SatnogsDownload, SecondRunAsksOnlyTheNewestDaysAgain) {
  TempDir dir;
  MemoryDb db;
  const std::int64_t now = kJan2021 + 70 * 86400;
  // 500 frames 12000 s apart cover the 70 days up to `now`.
  db.items = Frames(500, kJan2021, 12000);
  const TimeRange range{kJan2021, now};
  const Outcome first = DownloadFrom(db, Options(dir, {40909}, range, now));
  ASSERT_TRUE(first.succeeded);
  const std::size_t firstRequests = db.seen.size();
  // A station uploads late.
  db.items.push_back({40909, now - 86400, "C0FFEE", "LATE-JO62", nullptr});
  db.seen.clear();
  const Outcome second = DownloadFrom(db, Options(dir, {40909}, range, now));
  EXPECT_TRUE(second.succeeded);
  // Only the newest days are asked again, so a handful of requests suffices, each with a start no
  // earlier than eight days before `now`.
  EXPECT_LT(db.seen.size(), 5u) << "first run: " << firstRequests;
  for (const auto& seen : db.seen)
    EXPECT_GE(*IsoSeconds(seen.url.substr(seen.url.find("start=") + 6, 20)), now - 8 * 86400)
        << seen.url;
  EXPECT_EQ(second.runText, ExpectedLines(db.items, range));
  // Only the late frame is new. The other frames of the run come from the archive.
  EXPECT_EQ(second.progress.newFrames, 1u);
}

// A run stopped halfway, then started again: no frame missing, none twice.
TEST(SatnogsDownload, StoppedRunResumesWithoutGapOrDuplicate) {
  TempDir dir;
  const std::int64_t now = kJan2021 + 200 * 86400;
  const TimeRange range{kJan2021, kJan2021 + 120 * 86400};
  std::vector<Item> items = Frames(2000, kJan2021, 5000);
  // Three runs share `dir`, each ended after 7, 23 and 41 requests, so each resumes from what the
  // earlier ones left.
  for (const int stopAfter : {7, 23, 41}) {
    MemoryDb db;
    db.items = items;
    db.stopAfter = stopAfter;
    std::atomic<bool> stop{false};
    const Outcome stopped = DownloadFrom(db, Options(dir, {40909}, range, now), &stop);
    EXPECT_FALSE(stopped.succeeded);
  }
  MemoryDb db;
  db.items = items;
  const Outcome resumed = DownloadFrom(db, Options(dir, {40909}, range, now));
  EXPECT_TRUE(resumed.succeeded);
  EXPECT_EQ(resumed.runText, ExpectedLines(items, range));
  EXPECT_EQ(SortedLines(ReadText(dir / "satnogs/40909.csv")),
            SortedLines(ExpectedLines(items, range)));
}

// A killed run may leave half a line at the end of the archive: it is removed, and the frame
// comes again with its window.
TEST(SatnogsArchive, CutOffLastLineIsRemovedAndItsFrameFetchedAgain) {
  TempDir dir;
  std::filesystem::create_directories(dir / "satnogs");
  const std::vector<Item> items = Frames(30, kJan2021, 600);
  const std::string whole = ExpectedLines(items, {0, kJan2021 + 86400});
  // Writes the first whole line and then only 20 characters of the second, with no newline, as a
  // killed write would leave them.
  std::ofstream(dir / "satnogs/40909.csv", std::ios::binary)
      << whole.substr(0, whole.find('\n') + 1) << whole.substr(whole.find('\n') + 1, 20);
  MemoryDb db;
  db.items = items;
  const TimeRange range{kJan2021, kJan2021 + 86400};
  const Outcome outcome = DownloadFrom(db, Options(dir, {40909}, range, kJan2021 + 90 * 86400));
  EXPECT_TRUE(outcome.succeeded);
  // After the run, the archive has exactly the lines of that day: the partial line has been
  // replaced, not kept.
  EXPECT_EQ(ReadText(dir / "satnogs/40909.csv").size(), whole.size());
  EXPECT_EQ(SortedLines(ReadText(dir / "satnogs/40909.csv")), SortedLines(whole));
}

// 429: the next request waits at least Retry-After; nothing is lost.
TEST(SatnogsDownload, NoRequestSoonerThanRetryAfterAllows) {
  TempDir dir;
  MemoryDb db;
  db.items = Frames(200, kJan2021, 3000);
  // Requests 2 and 3 are throttled back to back, so a retry can itself be throttled and must wait
  // again.
  db.throttled = {2, 3, 6, 9};
  db.retryAfter = 7;
  const TimeRange range{kJan2021, kJan2021 + 10 * 86400};
  const Outcome outcome = DownloadFrom(db, Options(dir, {40909}, range, kJan2021 + 90 * 86400));
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(outcome.progress.throttled, 4u);
  for (std::size_t i = 0; i + 1 < db.seen.size(); ++i) {
    if (db.seen[i].status != 429) continue;
    // Measured on the fake clock: Retry-After 7 means at least 7000 ms between the 429 and the
    // next request.
    EXPECT_GE(db.seen[i + 1].atMs - db.seen[i].atMs, 7000u) << "after request " << i + 1;
  }
  EXPECT_EQ(outcome.runText, ExpectedLines(db.items, range));
}

// 502 for windows over ten days: the window is asked again in halves, after growing waits, and
// later windows keep the smaller size.
TEST(SatnogsDownload, TooLargeWindowsAreAskedAgainSmallerAfterGrowingWaits) {
  TempDir dir;
  MemoryDb db;
  db.items = Frames(400, kJan2021, 19000);
  // Windows longer than ten days get 502, so the download must shrink its window to fit.
  db.mostWindowSeconds = 10 * 86400;
  const TimeRange range{kJan2021, kJan2021 + 85 * 86400};
  const Outcome outcome = DownloadFrom(db, Options(dir, {40909}, range, kJan2021 + 200 * 86400));
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(outcome.runText, ExpectedLines(db.items, range));
  int failed = 0;
  std::uint64_t lastWait = 0;
  for (std::size_t i = 0; i + 1 < db.seen.size(); ++i) {
    if (db.seen[i].status != 502) continue;
    const std::uint64_t wait = db.seen[i + 1].atMs - db.seen[i].atMs;
    EXPECT_GE(wait, 1000u);
    // Each wait after a 502 must be at least as long as the one before.
    EXPECT_GE(wait, lastWait) << "waits grow";
    lastWait = wait;
    ++failed;
  }
  EXPECT_EQ(failed, 2) << "after the first month's two splits, later windows fit";
  // The first message names the 502 that caused the split.
  EXPECT_NE(outcome.messages[0].find("502"), std::string::npos) << outcome.messages[0];
}

// A cut-off body and a page that keeps failing: counted and named; the cut-off page comes again,
// the failing window is given up and left incomplete, and the other windows come whole.
TEST(SatnogsDownload, SpoiledPagesAreCountedNamedAndNothingElseLost) {
  TempDir dir;
  MemoryDb db;
  db.items = Frames(200, kJan2021, 20000);
  // Request 2 gets a cut-off body. It is counted as a bad page and asked again.
  db.spoiled = {2};
  db.failing = {5, 6, 7, 8, 9};  // the third page of January, five times
  // In February, which comes whole.
  const std::int64_t february = kJan2021 + 35 * 86400;
  // Both items are placed in February so that the fully fetched window reports their problems: one
  // with a non-hex frame, and one served through `extra` under another satellite's number.
  Item notHex{40909, february + 7, "XYZ1", "X", nullptr};
  Item wrong{40909, february + 8, "A0", "X", nullptr};
  wrong.extra = {{"norad_cat_id", 40910}, {"frame", "A0"}, {"timestamp", IsoText(february + 8)}};
  db.items.push_back(notHex);
  db.items.push_back(wrong);
  const TimeRange range{kJan2021, kJan2021 + 45 * 86400};
  const Outcome outcome = DownloadFrom(db, Options(dir, {40909}, range, kJan2021 + 200 * 86400));
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.progress.badPages, 1u);
  EXPECT_EQ(outcome.progress.windowsGivenUp, 1u);
  EXPECT_EQ(outcome.progress.problems.notHex, 1u);
  EXPECT_EQ(outcome.progress.problems.wrongSatellite, 1u);
  EXPECT_NE(outcome.progress.firstBadPage.find("page 2 of XW-2E 2021-01-01"), std::string::npos)
      << outcome.progress.firstBadPage;
  // February is whole in the run; January's two pages before the failing one are kept.
  std::vector<Item> good(db.items.begin(), db.items.begin() + 200);
  const std::string februaryLines = ExpectedLines(good, {kJan2021 + 31 * 86400, range.end});
  EXPECT_TRUE(outcome.runText.ends_with(februaryLines));
  // 75 January lines are expected in the run alongside the February ones.
  EXPECT_EQ(SortedLines(outcome.runText).size(), 75 + SortedLines(februaryLines).size());
  // January is asked again next time, whole.
  db.failing.clear();
  db.spoiled.clear();
  db.seen.clear();
  const Outcome again = DownloadFrom(db, Options(dir, {40909}, range, kJan2021 + 200 * 86400));
  EXPECT_TRUE(again.succeeded);
  EXPECT_EQ(again.runText, ExpectedLines(good, range));
}

// The key goes into the Authorization header of requests to the DB's own server only, and into
// no message.
TEST(SatnogsDownload, KeyOnlyInTheHeaderToTheDbsOwnServer) {
  TempDir dir;
  MemoryDb db;
  db.items = Frames(60, kJan2021, 600);
  db.form = MemoryDb::Form::Object;
  // A throttled request and a cut-off page make the download write messages, which must still not
  // contain the key.
  db.throttled = {2};
  db.spoiled = {3};
  const TimeRange range{kJan2021, kJan2021 + 86400};
  Outcome outcome = DownloadFrom(db, Options(dir, {40909}, range, kJan2021 + 90 * 86400));
  for (const std::string& message : outcome.messages)
    EXPECT_EQ(message.find(kToken), std::string::npos) << message;
  for (const auto& seen : db.seen)
    EXPECT_EQ(seen.url.find(kToken), std::string::npos);
  // A next page on another server gets no key, and is not followed.
  MemoryDb elsewhere;
  elsewhere.items = Frames(60, kJan2021, 600);
  DownloadOptions options = Options(dir, {40909}, range, kJan2021 + 90 * 86400);
  // A trailing slash on the base URL must not change which server counts as the DB's own.
  options.baseUrl = "http://db.test:8000/";
  options.folder = dir / "elsewhere";
  Download download(options);
  ASSERT_TRUE(download.Start());
  auto request = download.NextRequest(0);
  ASSERT_TRUE(request);
  HttpAnswer answer;
  answer.status = 200;
  answer.body = "[]";
  // An empty first page whose next link points to another host.
  answer.headers = {{"link", "<http://evil.test/api/telemetry/?page=2>; rel=\"next\""}};
  download.Answered(answer, 0);
  auto next = download.NextRequest(0);
  if (next) {
    EXPECT_EQ(next->url.find("evil.test"), std::string::npos) << next->url;
  }
  // The window whose next page leads elsewhere is given up rather than followed.
  EXPECT_EQ(download.progress().windowsGivenUp, 1u);
}

TEST(SatnogsDownload, RefusedKeyEndsTheDownloadAndSaysWhy) {
  TempDir dir;
  MemoryDb db;
  db.items = Frames(10, kJan2021, 600);
  // Two satellites are asked, yet after the 401 no further request is made.
  DownloadOptions options = Options(dir, {40909, 40910}, {kJan2021, kJan2021 + 86400}, kJan2021);
  options.token = "wrong";
  const Outcome outcome = DownloadFrom(db, options);
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(db.seen.size(), 1u);
  ASSERT_FALSE(outcome.messages.empty());
  EXPECT_NE(outcome.messages.back().find("401"), std::string::npos);
  // The message names the status but does not repeat the refused key.
  EXPECT_EQ(outcome.messages.back().find("wrong"), std::string::npos);
}

}  // namespace
}  // namespace orvanel::satnogs
