// Downloading the frames of the SatNOGS DB (db.satnogs.org and servers like it), which keeps every
// frame its ground stations uploaded. The rules live here, without a network: which date windows
// to ask for, following the pages, waiting when the server throttles, retrying in smaller windows
// when a large one fails, keeping the frames as a frame export per satellite in the user's data
// folder, merged without duplicates, and which windows are complete, so that a second run asks
// little and a killed run resumes where it stopped. The transports (libcurl or WinHTTP on the
// command line, Qt's network access in the window) only exchange a request for an answer.
//
// The DB's API: GET <base>api/telemetry/?satellite=<NORAD>&start=<ISO>&end=<ISO>&format=json with
// "Authorization: Token <key>", start and end inclusive, newest first. A page is either a bare
// JSON list with the next page in a "Link: <url>; rel=\"next\"" header, or an object {"next": url
// or null, "results": [...]}. Items carry norad_cat_id, frame (hex), timestamp and observer among
// fields this program does not need. 429 asks to wait Retry-After seconds; a window too large
// for the server has failed with 502.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "decoder/frame_digest.h"
#include "live/http_post.h"

namespace orvanel::satnogs {

// SATNOGS_DB_URL when conf.ini does not say.
inline constexpr std::string_view kDefaultDbUrl = "https://db.satnogs.org/";
// Stations upload days after a pass: this much of the newest time is always asked again.
inline constexpr std::int64_t kAlwaysAskedAgainSeconds = 7 * 86400;
// A window is never split below this; a page that fails this many times is given up.
inline constexpr std::int64_t kSmallestWindowSeconds = 3600;
inline constexpr int kMostTries = 5;
// Waits after failures: 1, 2, 4 ... seconds, at most this.
inline constexpr std::int64_t kLongestFailureWaitSeconds = 60;
// A server that throttles this many requests in a row is given up.
inline constexpr int kMostThrottledInARow = 30;

// A span of time in whole seconds since 1970 UTC: `begin` included, `end` not.
struct TimeRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  bool Empty() const { return end <= begin; }
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// Seconds since 1970 UTC of an ISO 8601 time as the DB writes it ("2021-01-05T22:28:09Z", with
// or without fractions of a second, "Z", "+00:00" or another offset; a blank for the "T" too);
// nullopt for anything else.
std::optional<std::int64_t> IsoSeconds(std::string_view text);
// "2021-01-05T22:28:09Z".
std::string IsoText(std::int64_t seconds);

// The first second a --since or --from text names: a date "YYYY-MM-DD" (UTC) from its midnight,
// or a full ISO 8601 time; nullopt for anything else.
std::optional<std::int64_t> StartSeconds(std::string_view text);
// The first second after what an --until or --to text names: a date includes that whole day, a
// full ISO 8601 time that second; nullopt for anything else.
std::optional<std::int64_t> EndSeconds(std::string_view text);

// The range the command line's --since and --until give: a date "YYYY-MM-DD" (UTC; --until
// includes that whole day) or a full ISO 8601 time (--until includes that second). Without
// --until the range ends now; without --since it starts 30 days before its end. nullopt, with
// why in `error`, for a text that is neither or a range that ends before it starts.
std::optional<TimeRange> RangeFrom(const std::optional<std::string>& since,
                                   const std::optional<std::string>& until, std::int64_t now,
                                   std::string& error);

// One frame as the DB lists it, and as the archive keeps it.
struct DbFrame {
  std::int64_t seconds = 0;  // the time, whole seconds
  // "YYYY-MM-DD hh:mm:ss|HEX" or "YYYY-MM-DD hh:mm:ss|HEX|OBSERVER": a line of a frame export,
  // hex in upper case. Two frames are the same only when these texts are.
  std::string line;
};

// What could not be used on a page, by kind, with the first of each kind named.
struct ItemProblems {
  std::uint64_t notHex = 0;          // a frame that is no even run of hex digits
  std::uint64_t wrongSatellite = 0;  // norad_cat_id of another satellite than asked for
  std::uint64_t badTime = 0;         // a timestamp that is no ISO 8601 time
  std::uint64_t incomplete = 0;      // an item that is no object or lacks frame or timestamp
  std::string firstNotHex, firstWrongSatellite, firstBadTime, firstIncomplete;
  std::uint64_t Total() const { return notHex + wrongSatellite + badTime + incomplete; }
  void Add(const ItemProblems& other);
  // "2 frames not hexadecimal (the first: ...); 1 item of another satellite (...)", empty when
  // there were none.
  std::string Text() const;
};

// One page of the DB's answer.
struct Page {
  std::vector<DbFrame> frames;
  std::optional<std::string> next;  // the next page's address, exactly as the server gave it
  ItemProblems problems;
  std::string error;  // why the page as a whole cannot be read (empty when it can)
};

// Reads a page: `body` as the server sent it, `linkHeader` the value of its Link header (empty
// when there was none), `noradId` the satellite asked for. `where` names the page in problems.
Page ReadPage(std::string_view body, std::string_view linkHeader, int noradId,
              std::string_view where);
// The address of rel="next" in a Link header's value, nullopt when there is none.
std::optional<std::string> NextLink(std::string_view linkHeader);
// "scheme://host:port" of an address, lower case, with the scheme's default port written out;
// empty for a text that is no such address.
std::string Origin(std::string_view url);

// Which parts of time the DB has given whole for one satellite: ranges, merged and in order.
class CompleteRanges {
 public:
  void Add(TimeRange range);
  // The parts of `range` not yet complete, in order.
  std::vector<TimeRange> Missing(TimeRange range) const;
  const std::vector<TimeRange>& Ranges() const { return ranges_; }
  // One "START END" line (ISO times) per range, after a comment.
  std::string Text(int noradId) const;
  // Reads Text's lines; lines it cannot read are skipped (their time is asked again).
  static CompleteRanges FromText(std::string_view text);

 private:
  std::vector<TimeRange> ranges_;
};

// The frames of one satellite kept in `folder`: "<NORAD>.csv", a frame export of the DB's lines
// with the observer as a third field, and "<NORAD>.windows", the complete ranges.
class Archive {
 public:
  Archive(std::string folder, int noradId, TimeRange runRange);
  // Reads what earlier runs kept. A last line cut off by a killed run is removed (its window was
  // not marked complete, so it is asked again). Empty on success, otherwise why not.
  std::string Open();
  // Appends the frames not kept yet, in the order given, and puts them on the disk before
  // returning. Empty on success, otherwise why not (the frames stay unkept and uncounted).
  std::string Add(const std::vector<DbFrame>& frames, std::uint64_t& added);
  // Marks `range` complete, on the disk at once. Empty on success, otherwise why not.
  std::string MarkComplete(TimeRange range);
  const CompleteRanges& Complete() const { return complete_; }
  // The kept frames with their times within `range` and the run's range, oldest first (those of
  // one second in the order they were kept).
  std::vector<const DbFrame*> RunFramesIn(TimeRange range) const;
  std::uint64_t Kept() const { return kept_.size(); }
  const std::string& ExportPath() const { return exportPath_; }
  const std::string& WindowsPath() const { return windowsPath_; }
  int noradId() const { return noradId_; }

 private:
  struct DigestHash {
    std::size_t operator()(const FrameDigest& d) const { return d.first ^ (d.second << 1); }
  };
  FrameDigest DigestOf(std::string_view line) const;
  void Remember(DbFrame frame);

  std::string folder_;
  int noradId_ = 0;
  TimeRange runRange_;
  std::string exportPath_;
  std::string windowsPath_;
  SipHashKey key_;
  std::unordered_set<FrameDigest, DigestHash> kept_;
  std::vector<DbFrame> runFrames_;  // kept frames within the run's range, in the order kept
  CompleteRanges complete_;
};

// What the download tells its user.
struct Progress {
  std::uint64_t requests = 0;
  std::uint64_t pages = 0;        // pages read
  std::uint64_t frames = 0;       // frames the pages listed (good ones)
  std::uint64_t newFrames = 0;    // of those, not kept before
  std::uint64_t runFrames = 0;    // frames handed to the run
  std::uint64_t badPages = 0;     // answers that were no page (bad JSON, cut off)
  std::uint64_t failures = 0;     // requests that failed (no answer, 5xx, bad page)
  std::uint64_t throttled = 0;    // 429 answers
  std::uint64_t windowsDone = 0;  // date windows of all satellites done
  std::uint64_t windowsTotal = 0;
  std::uint64_t windowsGivenUp = 0;  // failed too often, left incomplete
  std::string window;  // the window being asked for: "XW-2E 2021-01-01 … 2021-02-01"
  ItemProblems problems;
  std::string firstBadPage;  // what the first bad page was
};

// The settings of one download.
struct DownloadOptions {
  std::string baseUrl{kDefaultDbUrl};  // SATNOGS_DB_URL
  std::string token;                   // SATNOGS_DB_TOKEN; never shown
  std::vector<int> noradIds;           // the satellites, in this order
  TimeRange range;
  std::string folder;  // where the archives are kept: <user data>/satnogs
  std::int64_t nowSeconds = 0;
};

// One download as a state machine that transports drive: NextRequest gives the request to send
// when its time has come, Answered takes the answer. Date windows are calendar months (UTC)
// within the range, asked in order, oldest first, for each satellite; a window's frames go to
// the run (RunText) once every satellite's part of it is done, oldest first.
class Download {
 public:
  explicit Download(DownloadOptions options);
  // Opens the archives and plans the windows; false (with a message) when the data folder
  // cannot be used.
  bool Start();
  // The request to send now; nullopt while one is under way, while waiting, and at the end.
  std::optional<HttpRequest> NextRequest(std::uint64_t nowMs);
  // The answer to the last request NextRequest gave.
  void Answered(const HttpAnswer& answer, std::uint64_t nowMs);
  // When NextRequest has something again (0: at once).
  std::uint64_t WakeAtMs() const { return notBeforeMs_; }
  // The user stopped it: what is complete stays complete, the rest is asked again next time.
  void Cancel();
  bool Finished() const { return finished_; }
  // Every window was received whole (nothing given up, not cancelled, no fatal answer).
  bool Succeeded() const {
    return finished_ && !cancelled_ && fatal_.empty() && progress_.windowsGivenUp == 0;
  }
  bool Cancelled() const { return cancelled_; }
  // Why the download ended early (a refused token, an answer no retry mends), empty otherwise.
  const std::string& FatalError() const { return fatal_; }

  // Frame export lines for the run that became ready since the last call, oldest first.
  std::string TakeRunText();
  // Messages since the last call (waits, retries, problems), one line each.
  std::vector<std::string> TakeMessages();
  const Progress& progress() const { return progress_; }
  const std::vector<std::unique_ptr<Archive>>& archives() const { return archives_; }

 private:
  struct Task {
    std::size_t satellite = 0;  // index into archives_
    TimeRange range;
  };
  struct Slot {
    TimeRange range;
    std::deque<Task> tasks;
  };

  std::string SatelliteName(std::size_t index) const;
  std::string WindowText(const Task& task) const;
  std::string FirstPageUrl(const Task& task) const;
  HttpRequest RequestFor(const std::string& url) const;
  void StartNextTask();
  void TakePage(const HttpAnswer& answer, std::uint64_t nowMs);
  void Failed(const std::string& why, bool mayBeTooLarge, std::uint64_t nowMs);
  void Fatal(std::string why);
  void KeepCollected(bool complete);
  void EmitSlot(const Slot& slot);
  void Say(std::string message);

  DownloadOptions options_;
  std::string origin_;
  std::vector<std::unique_ptr<Archive>> archives_;
  std::vector<Slot> slots_;
  std::size_t slot_ = 0;
  std::int64_t windowSeconds_ = 0;  // the longest window asked; halves when one is too large

  std::optional<Task> task_;
  std::string url_;  // of the page asked for next
  int page_ = 1;
  std::set<std::string> visited_;  // pages of the current window, against a loop of next links
  std::vector<DbFrame> collected_;
  int tries_ = 0;     // failed tries of the current page
  int failures_ = 0;  // failures in a row, for the wait
  int throttledInARow_ = 0;
  bool inFlight_ = false;
  std::uint64_t notBeforeMs_ = 0;

  bool finished_ = false;
  bool cancelled_ = false;
  std::string fatal_;
  std::string runText_;
  std::vector<std::string> messages_;
  Progress progress_;
};

// What a blocking transport does for RunDownload: exchange one request for its answer, and tell
// and wait for the time. The command line implements it with libcurl or WinHTTP and the clock;
// tests with a server in memory and a clock of their own.
class BlockingTransport {
 public:
  virtual ~BlockingTransport() = default;
  virtual HttpAnswer Exchange(const HttpRequest& request) = 0;
  virtual std::uint64_t NowMs() = 0;
  // Returns at `ms` or as soon as `stop` is set.
  virtual void WaitUntil(std::uint64_t ms, const std::atomic<bool>& stop) = 0;
};

// Drives `download` to its end (or until `stop` is set, which cancels it); `afterEachAnswer` runs
// after every answer and wait, for the caller to take the run's text, messages and progress.
template <typename AfterEachAnswer>
void RunDownload(Download& download, BlockingTransport& transport, const std::atomic<bool>& stop,
                 AfterEachAnswer&& afterEachAnswer) {
  while (!download.Finished()) {
    if (stop.load()) {
      download.Cancel();
      break;
    }
    const std::uint64_t now = transport.NowMs();
    if (std::optional<HttpRequest> request = download.NextRequest(now)) {
      const HttpAnswer answer = transport.Exchange(*request);
      download.Answered(answer, transport.NowMs());
    } else if (!download.Finished() && download.WakeAtMs() > now) {
      transport.WaitUntil(download.WakeAtMs(), stop);
    }
    afterEachAnswer();
  }
  afterEachAnswer();
}

}  // namespace orvanel::satnogs
