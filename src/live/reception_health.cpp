#include "live/reception_health.h"

#include <algorithm>

#include "decoder/kiss.h"
#include "decoder/log_decoder.h"
#include "live/forwarding.h"
#include "live/utc_time.h"

namespace orvanel {
namespace {

// Positions 1..88 and the closing FEND: what the telemetry rules read.
constexpr int kTelemetryLength = 89;

}  // namespace

std::string PassSummary::Text() const {
  return satellite + " pass " + IsoUtcText(firstMs) + " to " + IsoUtcText(lastMs) + ": " +
         std::to_string(records) + " records of " + std::to_string(framesHeard) +
         " frames heard, longest gap " + std::to_string(longestGapMs / 1000) + " s, forwarded " +
         std::to_string(forwarded) + ", " + std::to_string(queued) + " still queued";
}

void ReceptionHealth::Take(std::span<const std::uint8_t> bytes, std::uint64_t nowMs) {
  nowMs_ = nowMs;
  reader_.Feed(bytes, *this);
}

void ReceptionHealth::OnFrame(const Frame& frame, bool atEndOfFile) {
  if (atEndOfFile || frame.length < 2 || frame.At(1) == kTimestampCommand ||
      (frame.At(1) & 0x0F) != 0) {
    return;
  }
  ++counts_.framesHeard;
  bool telemetry = false;
  if (frame.length >= 17) {
    const std::string source = SourceCallsign(frame);
    if (NoradIdOf(source)) {
      ++counts_.satelliteFrames;
      telemetry = frame.length >= kTelemetryLength;
      if (telemetry) ++counts_.records;
      auto [at, isNew] = open_.try_emplace(source);
      PassSummary& pass = at->second;
      if (isNew) {
        pass.satellite = source;
        pass.firstMs = nowMs_;
        forwardedAtStart_[source] = counts_.forwarded;
      } else {
        pass.longestGapMs = std::max(pass.longestGapMs, nowMs_ - std::min(nowMs_, pass.lastMs));
      }
      pass.lastMs = nowMs_;
      ++pass.framesHeard;
      if (telemetry) ++pass.records;
    }
  }
  if (!telemetry) ++counts_.notTelemetry;
}

void ReceptionHealth::SetForwarding(std::uint64_t forwarded, std::uint64_t queued) {
  counts_.forwarded = forwarded;
  counts_.queued = queued;
}

std::vector<PassSummary> ReceptionHealth::EndPasses(std::uint64_t nowMs, bool all) {
  std::vector<PassSummary> ended;
  for (auto at = open_.begin(); at != open_.end();) {
    if (all || nowMs >= at->second.lastMs + kPassEndsAfterMs) {
      PassSummary pass = at->second;
      pass.forwarded =
          counts_.forwarded - std::min(counts_.forwarded, forwardedAtStart_[pass.satellite]);
      pass.queued = counts_.queued;
      ended.push_back(std::move(pass));
      at = open_.erase(at);
    } else {
      ++at;
    }
  }
  std::sort(ended.begin(), ended.end(),
            [](const PassSummary& a, const PassSummary& b) { return a.firstMs < b.firstMs; });
  return ended;
}

ReceptionCounts ReceptionHealth::Counts() const {
  ReceptionCounts counts = counts_;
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
