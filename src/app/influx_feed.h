// Records into InfluxDB as a run decodes or receives them: their points (output/influx_line.h)
// gather into batches of the sender's queue (live/influx_sender.h), which a thread of its own
// posts, so that neither decoding nor reception ever waits for the server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "live/influx_sender.h"
#include "live/post_worker.h"
#include "output/influx_line.h"
#include "telemetry/record_store.h"

namespace orvanel {

// The measurement (NORAD id) and tag of XW-2E and XW-2F.
InfluxSeriesOfSatellites SatelliteSeries();

// The InfluxDB settings of conf.ini (or the command line) when they can be used; nullopt, with
// why in `problem`, when they cannot (InfluxTargetProblem). Nothing set at all is no problem:
// nullopt with `problem` empty.
std::optional<InfluxTarget> InfluxTargetFrom(const InfluxTarget& settings, std::string& problem);

// Where the queues of points wait: "influx-queue" in the user's data folder.
std::string InfluxQueueBase();

// Sends one request and waits for its answer; gives up soon after `stop` is set.
using HttpTransport = std::function<HttpAnswer(const HttpRequest&, const std::atomic<bool>& stop)>;

class InfluxFeed final : public RecordSink {
 public:
  // Live runs send their points within `longestWaitMs`; runs of files in full batches (0).
  InfluxFeed(const InfluxTarget& target, const std::string& queueBase, RecordSource source,
             std::string_view observer, std::uint64_t longestWaitMs, HttpTransport transport);
  ~InfluxFeed();

  void OnRecord(int n, std::string_view timeText, Satellite satellite,
                const std::uint8_t* telemetry) override;
  // The records of `store` from the one after the last handed over (live runs).
  void AddNewRecords(const RecordStore& store);
  // Collects the answer to the last request, queues a batch that has waited long enough and
  // starts the next request. Cheap: call it as often as there is time.
  void Pump();
  // The end of a run: queues what gathers and sends until the queue is empty, or until `stop`,
  // `patience` without a batch written or an answer that refuses the target (a token, a missing
  // database). True when everything was written.
  bool Drain(std::chrono::milliseconds patience, const std::atomic<bool>& stop);
  // Stops the request under way; what is queued waits for the next run.
  void Abandon();

  const InfluxSender& sender() const { return sender_; }
  // Records left out because their time is not a date and time.
  std::uint64_t WithoutTime() const { return lines_.WithoutTime(); }
  std::string StatusText() const;

 private:
  void WriteHeld();

  InfluxLineWriter lines_;
  InfluxSender sender_;
  PostWorker poster_;
  std::string line_;
  int handedOver_ = 0;
  // The record before the one handed over last, written when the next arrives so that the next
  // one's texts load meanwhile.
  bool held_ = false;
  std::string heldTime_;
  Satellite heldSatellite_ = Satellite::Xw2E;
  std::array<std::uint8_t, kTelemetryByteCount> heldBytes_{};
};

}  // namespace orvanel
