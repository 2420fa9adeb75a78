// Sharing received frames with a telemetry database by HTTP form POST, as several decoders do.
// The rules live here: which frames are sent, the form's fields, and a queue on disk per server
// that keeps every frame until that server has answered for it. The transport (libcurl, Qt's
// network access) only posts a body and reports what came back.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/kiss_reader.h"
#include "live/http_post.h"
#include "platform/files.h"
#include "telemetry/record_store.h"

namespace orvanel {

// FORWARD_QUEUE_MAX when conf.ini does not say: about a day of both satellites' passes.
inline constexpr std::size_t kDefaultForwardQueueMost = 10000;

struct ForwardSettings {
  std::string url;                                   // FORWARD_URL
  std::string callsign;                              // CALLSIGN: the receiving station
  std::optional<double> latitude;                    // LATITUDE, decimal degrees, north positive
  std::optional<double> longitude;                   // LONGITUDE, decimal degrees, east positive
  std::size_t queueMost = kDefaultForwardQueueMost;  // FORWARD_QUEUE_MAX: frames kept waiting
  // Nothing is sent unless all four are set.
  bool Complete() const {
    return !url.empty() && !callsign.empty() && latitude.has_value() && longitude.has_value();
  }
};

// A decimal number of degrees from -limit to limit: the whole text must be the number ("52.52",
// "-13.4"); nullopt otherwise.
std::optional<double> ParseDegrees(std::string_view text, double limit);
inline std::optional<double> ParseLatitude(std::string_view text) {
  return ParseDegrees(text, 90);
}
inline std::optional<double> ParseLongitude(std::string_view text) {
  return ParseDegrees(text, 180);
}

// `url` as it may be shown: without user name, password, query and fragment, which may hold
// credentials ("http://user:pw@host:8080/t?token=x" gives "http://host:8080/t").
std::string UrlForDisplay(std::string_view url);
// `text` with every URL in it ("scheme://" up to a blank) shown as UrlForDisplay shows it: the
// transports' error texts may quote the whole address.
std::string WithoutCredentials(std::string_view text);

// `text` percent-encoded for a form body or a URL's query: letters, digits and -._~ stay, every
// other byte becomes %XX.
std::string UrlEncoded(std::string_view text);

// The queue folder of the server at `url` under `base`: its host and port, readable, and a hash
// of the whole URL, so that frames meant for one server are never sent to another.
std::string ForwardQueueFolder(const std::string& base, std::string_view url);
// Where both programs keep their forwarding queues (a folder per server under it): "forward-queue"
// in the user's data folder, so that what one program left queued the other sends.
std::string ForwardQueueBase();

// The satellites this program decodes, as the databases know them: name, source callsign and
// NORAD catalogue number.
struct KnownSatellite {
  std::string_view name;
  std::string_view callsign;
  int noradId = 0;
};
std::span<const KnownSatellite> KnownSatellites();
// The satellite of a NORAD number, nullptr for any other.
const KnownSatellite* SatelliteOfNoradId(int noradId);

// The NORAD number of the satellite whose callsign is the source, as its profile gives it;
// nullopt for any other source (or a satellite without one).
std::optional<int> NoradIdOf(std::string_view sourceCallsign);
// The NORAD id of the satellite a record came from (0 when its profile gives none).
int NoradIdOf(Satellite satellite);

// The body of the form POST for one frame (`ax25` without the KISS command byte and unescaped),
// received at `receivedMs` (milliseconds since 1970 UTC): noradID, source, timestamp (ISO 8601
// with milliseconds and Z), frame (upper-case hex), locator=longLat, longitude (with E or W),
// latitude (with N or S) and version (this program's name and version), URL-encoded.
std::string ForwardFormBody(const ForwardSettings& settings, int noradId, std::uint64_t receivedMs,
                            std::span<const std::uint8_t> ax25);

// Whether a queued file reads as a body ForwardFormBody makes: URL-encoded, with the satellite
// and the frame. An empty or cut-off file is no form.
bool IsForwardForm(std::string_view body);

// Picks the satellite frames out of a connection's bytes and makes their form bodies.
class ForwardFrameFinder final : public FrameSink {
 public:
  explicit ForwardFrameFinder(ForwardSettings settings) : settings_(std::move(settings)) {}
  void Begin() { reader_.BeginLog(); }
  // The form bodies of the satellite frames these bytes complete.
  std::vector<std::string> Take(std::span<const std::uint8_t> bytes, std::uint64_t receivedMs);
  void OnFrame(const Frame& frame, bool atEndOfFile) override;

 private:
  ForwardSettings settings_;
  KissReader reader_;
  std::uint64_t receivedMs_ = 0;
  std::vector<std::string> found_;
};

// What a queue keeps: the name ending of its files, and which file contents are whole bodies.
struct QueuedBodyKind {
  std::string_view fileEnding = ".form";
  bool (*IsBody)(std::string_view body) = &IsForwardForm;
  // What the queue's run does, for the message when another run holds the queue.
  std::string_view work = "forwarding";
};

// Form bodies waiting for the server, one file each in a folder ("12.form", or "12-1.form" after
// one post that got no answer), oldest first. They survive the program's end, so an offline hour
// loses nothing. Bodies set aside go to subfolders: kRejectedFolder and kUnansweredFolder. Other
// bodies (batches of database points) are kept alike, with a QueuedBodyKind of their own.
class ForwardQueue {
 public:
  static constexpr std::string_view kRejectedFolder = "rejected";
  static constexpr std::string_view kUnansweredFolder = "unanswered";

  struct Item {
    std::uint64_t number = 0;
    int tries = 0;  // posts without an answer so far
    std::string body;
  };

  // Takes the folder (made when needed) and what an earlier run left in it; keeps at most `most`
  // bodies, dropping the oldest. One process at a time keeps a queue, so that two runs never post
  // a frame twice nor give two bodies one number: it locks the file "<folder>.lock" beside the
  // folder for as long as it lives. When another process holds that lock the queue stays empty,
  // keeps nothing and touches no file in the folder: InUseElsewhere() is true and Error() says so.
  ForwardQueue(std::string folder, std::size_t most, QueuedBodyKind kind = {});
  // Keeps a body at the back. A body the disk refuses is kept in memory for this run, and Error()
  // says why.
  void Add(const std::string& body);
  // The oldest body. Files that are no form (empty, cut off) are removed on the way, and Error()
  // names them.
  std::optional<Item> Oldest();
  // The server accepted it.
  void Remove(const Item& item);
  // Sent again later, after the rest: `tries` posts got no answer.
  void MoveToBack(const Item& item, int tries);
  // Into the subfolder `name`, out of the queue.
  void SetAside(const Item& item, std::string_view name);

  std::size_t Size() const { return entries_.size(); }
  // Bodies dropped because the queue was full.
  std::uint64_t Dropped() const { return dropped_; }
  const std::string& Folder() const { return folder_; }
  // The last thing that went wrong with the folder, empty after a body was kept on disk again.
  const std::string& Error() const { return error_; }
  bool InUseElsewhere() const { return inUseElsewhere_; }

 private:
  struct Entry {
    std::uint64_t number = 0;
    int tries = 0;
    std::optional<std::string> body;  // in memory only: the disk refused it
  };
  std::string PathOf(std::uint64_t number, int tries) const;
  std::deque<Entry>::iterator Find(std::uint64_t number);
  void Keep(std::uint64_t number, int tries, const std::string& body);

  std::string folder_;
  std::size_t most_;
  QueuedBodyKind kind_;
  std::deque<Entry> entries_;  // by number, oldest first
  std::uint64_t next_ = 1;
  std::uint64_t dropped_ = 0;
  std::string error_;
  platform::FileLock lock_;
  bool inUseElsewhere_ = false;
};

}  // namespace orvanel

namespace orvanel {

// Forwarding of one live run: finds the satellite frames, queues their forms and hands them to
// the transport one at a time. After a failed post the next waits 1, 2, 4 ... seconds, at most 5
// minutes. What the answer means for the body:
// - 2xx: delivered, removed from the queue;
// - 4xx other than 408 and 429: the server will never take it; set aside in "rejected/" and the
//   next body follows at once;
// - no answer although the request went out (a timeout, a reset): it may have arrived; it goes to
//   the back of the queue and after kMostUnansweredTries such posts into "unanswered/";
// - anything else (no connection, 408, 429, 5xx): the server is not ready; it stays first.
// While another process forwards to the same server (its queue folder is locked), this one
// queues and posts nothing, and StatusText says so: the frames are in that run's queue or in
// the recording.
class Forwarder {
 public:
  static constexpr int kMostUnansweredTries = 3;

  // The queue is the server's own folder under `queueBase` (ForwardQueueFolder). Bodies an earlier
  // version left in `queueBase` itself are left there: which server they were for is not known.
  Forwarder(ForwardSettings settings, const std::string& queueBase);
  const ForwardSettings& settings() const { return settings_; }
  const std::string& QueueFolder() const { return queue_.Folder(); }

  // A new connection.
  void Begin() { finder_.Begin(); }
  void Received(std::span<const std::uint8_t> bytes, std::uint64_t nowMs);
  // The next body to post, when none is being posted and no wait is running.
  std::optional<std::string> NextToSend(std::uint64_t nowMs);
  // The transport's answer for the body NextToSend gave.
  void Sent(const PostResult& result, std::uint64_t nowMs);
  std::size_t Queued() const { return queue_.Size(); }
  std::uint64_t Accepted() const { return accepted_; }
  // For the status line: "forwarded 3, 2 waiting, 1 rejected (the server answered 503)".
  std::string StatusText() const;

 private:
  void Failed(std::string reason, std::uint64_t nowMs);

  ForwardSettings settings_;
  ForwardFrameFinder finder_;
  ForwardQueue queue_;
  std::optional<ForwardQueue::Item> inFlight_;
  std::uint64_t notBeforeMs_ = 0;
  std::uint64_t waitMs_ = 1000;
  std::uint64_t accepted_ = 0;
  std::uint64_t rejected_ = 0;
  std::uint64_t unanswered_ = 0;
  std::string lastError_;
  std::string leftByEarlierVersion_;
};

}  // namespace orvanel
