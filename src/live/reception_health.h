// What a station hears, counted as it arrives, so that a user sees at once whether the TNC hears
// anything at all, and a pass's summary once a satellite has gone quiet. The same counts and
// passes describe a run of logs or downloads, by the times the frames carry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoder/kiss_reader.h"
#include "decoder/log_decoder.h"

namespace orvanel {

struct ReceptionCounts {
  std::uint64_t framesHeard = 0;      // every KISS data frame
  std::uint64_t satelliteFrames = 0;  // of BJ1SF or BJ1SG
  std::uint64_t records = 0;          // satellite frames long enough to be telemetry
  std::uint64_t notTelemetry = 0;     // frames heard that were no telemetry
  std::uint64_t badFraming = 0;       // malformed escapes, bytes of no frame, overlong frames
  std::uint64_t forwarded = 0;        // accepted by the forwarding server
  std::uint64_t queued = 0;           // waiting for it
  std::uint64_t withoutTime = 0;      // satellite frames of a log that gives them no time
};

// One satellite's pass: from its first frame until it has been silent for kPassEndsAfterMs.
struct PassSummary {
  std::string satellite;  // source callsign
  std::uint64_t firstMs = 0;
  std::uint64_t lastMs = 0;
  std::uint64_t records = 0;
  std::uint64_t framesHeard = 0;
  std::uint64_t longestGapMs = 0;  // between two frames of the pass
  std::uint64_t forwarded = 0;     // accepted by the server while the pass lasted
  std::uint64_t queued = 0;        // still waiting when it ended
  // "BJ1SF pass 2026-12-13T10:01:02.000Z to ...: 42 records of 44 frames heard, longest gap 31 s,
  // forwarded 40, 2 still queued"; without the forwarding figures for a run that forwards nothing.
  std::string Text(bool withForwarding = true) const;
};

// A satellite's pass ends when it has been silent for kPassEndsAfterMs. A frame that far before
// its open pass (logs read in another order than their times) begins a pass of its own too.
// Within a pass, the first and last times are the earliest and latest, and the longest gap is the
// longest step forward between frames in the order they came.
class ReceptionHealth final : public FrameSink, public FrameTap {
 public:
  static constexpr std::uint64_t kPassEndsAfterMs = 5 * 60 * 1000;

  // The bytes as the TNC sent them, received at `nowMs` (ms since 1970 UTC). A frame's time is
  // that of the read that completed it.
  void Take(std::span<const std::uint8_t> bytes, std::uint64_t nowMs);
  // A connection ended: a frame cut off is no frame. The reader's count of broken escapes starts
  // again with the next connection; the run's count is kept.
  void EndConnection() {
    dropped_ += reader_.MalformedEscapes();
    reader_.BeginLog();
  }
  // Bytes of no frame, dropped before the reader (the stamper's count).
  void AddBadFraming(std::uint64_t count) { dropped_ += count; }
  // The forwarding's figures of the whole run.
  void SetForwarding(std::uint64_t forwarded, std::uint64_t queued);
  // Ends the passes of satellites silent since before `nowMs` - kPassEndsAfterMs (all of them
  // when `all`) and returns them, oldest first.
  std::vector<PassSummary> EndPasses(std::uint64_t nowMs, bool all = false);

  ReceptionCounts Counts() const;
  // "heard 120 frames, 80 of BJ1SF/BJ1SG, 78 records, 42 not telemetry, 0 bad framing"
  std::string CountsText() const;

  void OnFrame(const Frame& frame, bool atEndOfFile) override;
  // A frame of a decode run, at the time its record carries (in no pass when that is no date and
  // time): the passes of logs and downloads go by the frames' own times, not by the clock.
  void OnFrameTaken(const Frame& frame, bool atEndOfFile, const std::string& timeText) override;

 private:
  void Hear(const Frame& frame, bool atEndOfFile, std::optional<std::uint64_t> atMs);
  void AddToPass(const std::string& satellite, std::uint64_t atMs, bool telemetry);
  // The pass as it ends, with the forwarding's figures since it began.
  PassSummary Ended(const PassSummary& pass);

  KissReader reader_;
  std::uint64_t nowMs_ = 0;
  ReceptionCounts counts_;
  std::uint64_t dropped_ = 0;
  std::map<std::string, PassSummary> open_;  // by satellite
  std::map<std::string, std::uint64_t> forwardedAtStart_;
  std::vector<PassSummary> ended_;  // ended by a frame, until EndPasses hands them out
};

}  // namespace orvanel
