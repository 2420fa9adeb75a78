// Sending points to an InfluxDB server: where they go (the 1.x and 2.x write endpoints), batches of
// at most kInfluxBatchPoints, and a queue on disk that keeps every batch until the server has taken
// it, so that a server restart or an offline day loses nothing. The transport (libcurl, WinHTTP,
// Qt's network access) only sends the request it is given and reports the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "live/forwarding.h"
#include "live/http_post.h"

namespace orvanel {

// Points per request: InfluxDB's own advice for its write endpoint.
inline constexpr std::size_t kInfluxBatchPoints = 5000;
// INFLUX_QUEUE_MAX when conf.ini does not say: ten million points.
inline constexpr std::size_t kDefaultInfluxQueueBatches = 2000;

struct InfluxTarget {
  std::string url;       // INFLUX_URL: the server, "http://localhost:8086"
  std::string database;  // INFLUX_DB: a 1.x database
  std::string org;       // INFLUX_ORG: a 2.x organisation
  std::string bucket;    // INFLUX_BUCKET: a 2.x bucket; set, the 2.x endpoint is used
  std::string token;     // INFLUX_TOKEN: sent as "Authorization: Token ..."; a secret
  std::size_t queueMost = kDefaultInfluxQueueBatches;  // INFLUX_QUEUE_MAX: batches kept waiting
  bool V2() const { return !bucket.empty(); }
};

// Why points cannot be sent to `target`: no URL, a URL that is no http:// or https:// address,
// neither a database nor a bucket, a bucket without an organisation. Empty when they can.
std::string InfluxTargetProblem(const InfluxTarget& target);

// The write endpoint: url/write?db=NAME&precision=ns, or url/api/v2/write?org=..&bucket=..&
// precision=ns when a bucket is given.
std::string InfluxWriteUrl(const InfluxTarget& target);
// The request that writes `body`; it carries the token when there is one.
HttpRequest InfluxWriteRequest(const InfluxTarget& target, std::string body);
// The target as messages may name it: the URL without credentials, and the database or bucket.
std::string InfluxTargetText(const InfluxTarget& target);

// The queue folder of `target` under `base`: one per server and database (or org and bucket).
std::string InfluxQueueFolder(const std::string& base, const InfluxTarget& target);

// A queued batch: whole lines, each with its LF.
bool IsPointBatch(std::string_view body);

// Points on their way to one server. They gather into a batch, which goes into the queue when it
// holds kInfluxBatchPoints points, when its oldest point has waited `longestWaitMs` (0: no such
// limit), or at Flush. Batches are sent one at a time, oldest first. What an answer means:
// - 2xx: written, removed from the queue;
// - 400 and 413: the server will never take these points (a field of another type, a body too
//   large); set aside in "rejected/", and the next batch follows at once;
// - anything else (no answer, 401/403 for a token, 404 for a missing database, 408, 429, 5xx): the
//   server is not ready; the batch stays first and the next try waits 1, 2, 4 ... seconds, at
//   most kLongestWaitMs. Sending a batch again is harmless: the same points overwrite themselves.
class InfluxSender {
 public:
  static constexpr std::uint64_t kLongestWaitMs = 30 * 1000;

  InfluxSender(InfluxTarget target, const std::string& queueBase, std::uint64_t longestWaitMs);
  const InfluxTarget& target() const { return target_; }
  const std::string& QueueFolder() const { return queue_.Folder(); }

  // One point, its line with the LF.
  void Add(std::string_view line, std::uint64_t nowMs);
  // Queues the gathering batch once its oldest point has waited long enough.
  void Tick(std::uint64_t nowMs);
  // Queues the gathering batch now.
  void Flush();

  // The next request, when none is under way and no wait is running.
  std::optional<HttpRequest> NextToSend(std::uint64_t nowMs);
  // The transport's answer to it.
  void Sent(const HttpAnswer& answer, std::uint64_t nowMs);
  // A request is under way.
  bool Sending() const { return inFlight_.has_value(); }

  // The last answer wrote its points (or none came yet).
  bool Working() const { return lastError_.empty(); }
  // The last answer said the target itself is wrong: a token it refuses (401, 403) or a database
  // or bucket it does not have (404). Waiting will not change that.
  bool TargetRefused() const { return targetRefused_; }
  std::size_t QueuedBatches() const { return queue_.Size(); }
  std::size_t GatheringPoints() const { return gatheringPoints_; }
  // Nothing waits: no batch queued, none gathering, none under way.
  bool Done() const { return queue_.Size() == 0 && gatheringPoints_ == 0 && !inFlight_; }
  std::uint64_t PointsWritten() const { return written_; }
  // For the status line: "InfluxDB: 12000 points written, 3 batches waiting (the server answered
  // 503)".
  std::string StatusText() const;

 private:
  InfluxTarget target_;
  std::uint64_t longestWaitMs_;
  ForwardQueue queue_;
  std::string gathering_;
  std::size_t gatheringPoints_ = 0;
  std::uint64_t gatheringSinceMs_ = 0;
  std::optional<ForwardQueue::Item> inFlight_;
  std::uint64_t notBeforeMs_ = 0;
  std::uint64_t waitMs_ = 1000;
  std::uint64_t written_ = 0;
  std::uint64_t rejected_ = 0;
  bool targetRefused_ = false;
  std::string lastError_;
};

}  // namespace orvanel
