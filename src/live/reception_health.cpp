/*
 * Counts the KISS frames a station hears and groups satellite frames into passes per source
 * callsign. Live bytes go through Take into the reader, which calls OnFrame with the time of the
 * read. A decode run calls OnFrameTaken with the record's own time. Both reach Hear, which counts
 * the frame and, for a satellite frame with a time, extends or begins its pass in AddToPass.
 * Passes ended by a later frame wait in ended_, and passes silent long enough are ended by
 * EndPasses. A snapshot of the forwarded count at each pass's start gives that pass its own
 * forwarded figure.
 */
#include "live/reception_health.h"

#include <algorithm>

#include "decoder/kiss.h"
#include "decoder/log_decoder.h"
#include "decoder/time_text.h"
#include "live/forwarding.h"
#include "live/utc_time.h"

namespace orvanel {
namespace {

// Positions 1..88 and the closing FEND: what the telemetry rules read.
constexpr int kTelemetryLength = 89;

}  // namespace

// The gap is cut to whole seconds, so 31999 ms reads "31 s".
std::string PassSummary::Text(bool withForwarding) const {
  std::string text = satellite + " pass " + IsoUtcText(firstMs) + " to " + IsoUtcText(lastMs) +
                     ": " + std::to_string(records) + " records of " + std::to_string(framesHeard) +
                     " frames heard, longest gap " + std::to_string(longestGapMs / 1000) + " s";
  if (withForwarding) {
    text += ", forwarded " + std::to_string(forwarded) + ", " + std::to_string(queued) +
            " still queued";
  }
  return text;
}

void ReceptionHealth::Take(std::span<const std::uint8_t> bytes, std::uint64_t nowMs) {
  // Set before Feed, so every frame these bytes complete is heard at this time.
  nowMs_ = nowMs;
  reader_.Feed(bytes, *this);
}

void ReceptionHealth::OnFrame(const Frame& frame, bool atEndOfFile) {
  Hear(frame, atEndOfFile, nowMs_);
}

void ReceptionHealth::OnFrameTaken(const Frame& frame, bool atEndOfFile,
                                   const std::string& timeText) {
  // A time text UtcSeconds cannot read gives no time: the frame is still counted, but it joins no
  // pass.
  const std::optional<std::int64_t> seconds = UtcSeconds(timeText);
  Hear(frame, atEndOfFile,
       seconds ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*seconds) * 1000)
               : std::nullopt);
}

void ReceptionHealth::Hear(const Frame& frame, bool atEndOfFile,
                           std::optional<std::uint64_t> atMs) {
  // Skips a frame cut off at the end of a file, one with no command byte at position 1, the
  // timestamp frames, and any frame whose command's low nibble is not 0, that is anything but a
  // data frame.
  if (atEndOfFile || frame.length < 2 || frame.At(1) == kTimestampCommand ||
      (frame.At(1) & 0x0F) != 0) {
    return;
  }
  ++counts_.framesHeard;
  bool telemetry = false;
  // The source callsign is read only from frames of at least 17 bytes. Shorter frames count as
  // heard and as not telemetry.
  if (frame.length >= 17) {
    const std::string source = SourceCallsign(frame);
    if (NoradIdOf(source)) {
      ++counts_.satelliteFrames;
      telemetry = frame.length >= kTelemetryLength;
      if (telemetry) ++counts_.records;
      if (atMs) {
        AddToPass(source, *atMs, telemetry);
      } else {
        ++counts_.withoutTime;
      }
    }
  }
  // Counts both frames of other senders and satellite frames shorter than 89 bytes.
  if (!telemetry) ++counts_.notTelemetry;
}

void ReceptionHealth::AddToPass(const std::string& satellite, std::uint64_t atMs, bool telemetry) {
  auto at = open_.find(satellite);
  // The open pass ends when this frame comes at least 5 min after its latest frame or at least 5
  // min before its earliest. With lastMs at 10:00:00, a frame at 10:05:00 starts a new pass, and
  // so does one at 09:55:00 when firstMs is 10:00:00.
  if (at != open_.end() && (atMs >= at->second.lastMs + kPassEndsAfterMs ||
                            atMs + kPassEndsAfterMs <= at->second.firstMs)) {
    ended_.push_back(Ended(at->second));
    open_.erase(at);
    at = open_.end();
  }
  if (at == open_.end()) {
    at = open_.emplace(satellite, PassSummary{}).first;
    at->second.satellite = satellite;
    at->second.firstMs = atMs;
    at->second.lastMs = atMs;
    // Run-wide forwarded count when the pass begins; Ended subtracts it to get the pass's own
    // count.
    forwardedAtStart_[satellite] = counts_.forwarded;
  }
  PassSummary& pass = at->second;
  // Only a step forward can make a gap. A frame earlier than lastMs but within the pass only moves
  // firstMs back.
  if (atMs > pass.lastMs) {
    pass.longestGapMs = std::max(pass.longestGapMs, atMs - pass.lastMs);
    pass.lastMs = atMs;
  }
  pass.firstMs = std::min(pass.firstMs, atMs);
  ++pass.framesHeard;
  if (telemetry) ++pass.records;
}

PassSummary ReceptionHealth::Ended(const PassSummary& pass) {
  PassSummary ended = pass;
  // When the run's forwarded count is below the snapshot (8 at the start, 5 now), the pass gets 0
  // instead of a wrapped-around number.
  ended.forwarded =
      counts_.forwarded - std::min(counts_.forwarded, forwardedAtStart_[pass.satellite]);
  // The queued figure is the run's figure at the moment the pass ends, not the pass's own.
  ended.queued = counts_.queued;
  return ended;
}

void ReceptionHealth::SetForwarding(std::uint64_t forwarded, std::uint64_t queued) {
  counts_.forwarded = forwarded;
  counts_.queued = queued;
}

std::vector<PassSummary> ReceptionHealth::EndPasses(std::uint64_t nowMs, bool all) {
  // A moved-from vector has no guaranteed contents, so it is cleared before new passes are pushed
  // onto it.
  std::vector<PassSummary> ended = std::move(ended_);
  ended_.clear();
  for (auto at = open_.begin(); at != open_.end();) {
    // A pass stays open until `nowMs` is at least 5 min past its latest frame, e.g. lastMs
    // 10:00:00 ends at 10:05:00.
    if (all || nowMs >= at->second.lastMs + kPassEndsAfterMs) {
      ended.push_back(Ended(at->second));
      at = open_.erase(at);
    } else {
      ++at;
    }
  }
  // Oldest first, with satellites that began at the same millisecond ordered by callsign, so the
  // order does not depend on map order.
  std::sort(ended.begin(), ended.end(), [](const PassSummary& a, const PassSummary& b) {
    return a.firstMs != b.firstMs ? a.firstMs < b.firstMs : a.satellite < b.satellite;
  });
  return ended;
}

ReceptionCounts ReceptionHealth::Counts() const {
  ReceptionCounts counts = counts_;
  // Bad framing is computed when asked: the current reader's broken escapes plus `dropped_`, which
  // holds earlier connections' escapes and the bytes the stamper dropped.
  counts.badFraming = reader_.MalformedEscapes() + dropped_;
  return counts;
}

std::string ReceptionHealth::CountsText() const {
  const ReceptionCounts c = Counts();
  return "heard " + std::to_string(c.framesHeard) + " frames, " +
         std::to_string(c.satelliteFrames) + " of BJ1SF/BJ1SG, " + std::to_string(c.records) +
         " records, " + std::to_string(c.notTelemetry) + " not telemetry, " +
         std::to_string(c.badFraming) + " bad framing";
}

}  // namespace orvanel
