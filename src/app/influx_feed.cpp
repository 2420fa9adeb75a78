/*
 * Sends decoded records to InfluxDB: each record becomes point text through InfluxLineWriter, is
 * added to InfluxSender's queue, and PostWorker posts the queued batches on a thread of its own.
 * Records are held back by one, so the new record's texts are prefetched while the held one is
 * written. Pump carries answers from the worker to the sender and starts the next request, so it
 * must be called often; Drain ends a run and Abandon, also run by the destructor, stops a request
 * under way.
 */
#include "app/influx_feed.h"

#include <cstring>
#include <thread>

#include "app/chart_model.h"
#include "live/forwarding.h"
#include "live/utc_time.h"
#include "platform/files.h"

namespace orvanel {
namespace {

// Batches queued ahead of the one being sent while the server takes them: enough to keep it busy,
// few enough that a run of a million records does not first go to the disk whole. While the
// server does not answer, every batch goes to the disk and decoding goes on.
constexpr std::size_t kBatchesAhead = 4;

}  // namespace

// Entries are indexed by the Satellite value, and only XW-2E and XW-2F are filled in.
InfluxSeriesOfSatellites SatelliteSeries() {
  InfluxSeriesOfSatellites series;
  for (const Satellite satellite : {Satellite::Xw2E, Satellite::Xw2F}) {
    series[static_cast<std::size_t>(satellite)] = {std::to_string(NoradIdOf(satellite)),
                                                   std::string(SatelliteLabel(satellite))};
  }
  return series;
}

std::optional<InfluxTarget> InfluxTargetFrom(const InfluxTarget& settings, std::string& problem) {
  problem.clear();
  // Only these four fields decide whether anything is set; when none is, the result is nullopt
  // with `problem` left empty.
  const bool any = !settings.url.empty() || !settings.database.empty() ||
                   !settings.bucket.empty() || !settings.org.empty();
  if (!any) return std::nullopt;
  problem = InfluxTargetProblem(settings);
  if (!problem.empty()) return std::nullopt;
  return settings;
}

std::string InfluxQueueBase() {
  return platform::UserDataFolder() + "/influx-queue";
}

InfluxFeed::InfluxFeed(const InfluxTarget& target, const std::string& queueBase,
                       RecordSource source, std::string_view observer, std::uint64_t longestWaitMs,
                       HttpTransport transport)
    : lines_(SatelliteSeries(), source, observer),
      sender_(target, queueBase, longestWaitMs),
      poster_([target, transport = std::move(transport)](const std::string& body,
                                                         const std::atomic<bool>& stop) {
        // PostResult has no room for the answer's body, which says why a batch was refused: it
        // travels as the error text of an answer that came (Pump takes it back out).
        HttpAnswer answer = transport(InfluxWriteRequest(target, body), stop);
        // Assigning the HttpAnswer to a PostResult keeps only its PostResult part; a status other
        // than 0 means the server answered, so its body rides in the error field.
        PostResult result = answer;
        result.error = answer.status != 0 ? answer.body : answer.error;
        return result;
      }) {}

InfluxFeed::~InfluxFeed() {
  Abandon();
}

void InfluxFeed::OnRecord(int, std::string_view timeText, Satellite satellite,
                          const std::uint8_t* telemetry) {
  // Prefetching comes before WriteHeld so the new record's data loads while the held record's line
  // is built.
  lines_.Prefetch(telemetry);
  WriteHeld();
  held_ = true;
  heldTime_.assign(timeText);
  heldSatellite_ = satellite;
  // The bytes are copied, so `telemetry` only needs to stay valid for this call.
  std::memcpy(heldBytes_.data(), telemetry, heldBytes_.size());
}

void InfluxFeed::WriteHeld() {
  if (!held_) return;
  held_ = false;
  line_.clear();
  // A record Append turns down (one without a date and time, counted by WithoutTime) queues
  // nothing.
  if (!lines_.Append(line_, heldTime_, heldSatellite_, heldBytes_.data())) return;
  const std::size_t queued = sender_.QueuedBatches();
  sender_.Add(line_, WallClockMs());
  // An unchanged batch count means the point joined a batch still gathering, so there is nothing
  // new to send.
  if (sender_.QueuedBatches() == queued) return;
  Pump();
  // Waits in 2 ms steps while more than kBatchesAhead batches are queued, but only while the
  // sender reports Working.
  while (sender_.QueuedBatches() > kBatchesAhead && sender_.Working()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Pump();
  }
}

void InfluxFeed::AddNewRecords(const RecordStore& store) {
  // handedOver_ counts records passed over as well as handed over, so a number the store does not
  // hold is skipped for good.
  for (; handedOver_ < store.RecordCount(); ++handedOver_) {
    const int n = handedOver_ + 1;
    if (!store.Holds(n)) continue;
    OnRecord(n, store.TimeText(n), store.SatelliteOf(n), store.TelemetryBytes(n));
  }
  // The last record is written here rather than held, since no next record may arrive soon.
  WriteHeld();
}

void InfluxFeed::Pump() {
  const std::uint64_t now = WallClockMs();
  sender_.Tick(now);
  if (const std::optional<PostResult> result = poster_.TakeAnswer()) {
    HttpAnswer answer;
    // Undoes the packing of the poster's lambda: for an answer that came, the error text goes back
    // to the body.
    static_cast<PostResult&>(answer) = *result;
    if (result->status != 0) {
      answer.body = result->error;
      answer.error.clear();
    }
    sender_.Sent(answer, now);
  }
  // At most one request is under way; the next starts only once the poster is idle.
  if (!poster_.Busy()) {
    if (std::optional<HttpRequest> request = sender_.NextToSend(now))
      poster_.Start(std::move(request->body));
  }
}

// Flush queues the batch still gathering. `patience` counts from the last change in PointsWritten:
// with 10 s of patience and a batch written every 3 s, Drain waits until the queue is done.
bool InfluxFeed::Drain(std::chrono::milliseconds patience, const std::atomic<bool>& stop) {
  WriteHeld();
  sender_.Flush();
  using Clock = std::chrono::steady_clock;
  std::uint64_t written = sender_.PointsWritten();
  Clock::time_point progress = Clock::now();
  while (!stop) {
    Pump();
    if (sender_.Done()) return true;
    if (sender_.TargetRefused()) break;
    if (sender_.PointsWritten() != written) {
      written = sender_.PointsWritten();
      progress = Clock::now();
    } else if (Clock::now() - progress > patience) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void InfluxFeed::Abandon() {
  // Waits at most 300 ms for the request under way to stop.
  poster_.Abandon(std::chrono::milliseconds(300));
}

std::string InfluxFeed::StatusText() const {
  std::string text = sender_.StatusText();
  if (lines_.WithoutTime() > 0) {
    text +=
        ", " + std::to_string(lines_.WithoutTime()) + " records without a date and time left out";
  }
  return text;
}

}  // namespace orvanel
