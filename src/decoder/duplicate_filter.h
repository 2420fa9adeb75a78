// Merging of duplicate telemetry frames: the same frame heard by several stations, or a pass
// that sits in two of the logs of a run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "decoder/frame_digest.h"

namespace orvanel {

class DuplicateFilter {
 public:
  static constexpr std::int64_t kWindowSeconds = 60;
  // Frames remembered at most: the window of a run whose logs hold more frames in two minutes
  // than all stations together receive in a day stops comparing rather than growing.
  static constexpr std::size_t kMaxRemembered = 100000;

  // What the filter makes of a frame.
  enum class Verdict {
    Kept,         // no identical frame within the window (or no time): kept, and remembered
    Duplicate,    // merged into the identical frame kept before
    NotCompared,  // the window was full: kept without being compared or remembered
  };

  using DigestFunction = std::function<FrameDigest(std::span<const std::uint8_t>)>;

  // Frames are told apart by SipHash-2-4-128 under a key drawn for this filter.
  DuplicateFilter();
  // Frames are told apart by `digest` alone: two frames with the same digest are the same frame.
  explicit DuplicateFilter(DigestFunction digest, std::size_t maxRemembered = kMaxRemembered);

  // Forgets every frame: a new run starts.
  void Clear();

  // Whether a frame with the same bytes was kept at most 60 s before or after `seconds`; such a
  // frame is merged into the kept one. Otherwise the frame is kept and remembered, unless the
  // filter already remembers kMaxRemembered frames.
  //
  // The time is the record's time text read as a date and time. A frame whose time text is none
  // (no timestamp yet in its log, or a free text) has no time: it is never merged and never merges
  // a later frame, so without a time every frame stays a record.
  //
  // Only frames within 60 s of the latest one asked about are remembered, each as its digest, so
  // memory is bounded by the frames of a minute or two (and by kMaxRemembered) whatever the run's
  // length.
  Verdict Check(std::span<const std::uint8_t> bytes, std::optional<std::int64_t> seconds);
  bool IsDuplicate(std::span<const std::uint8_t> bytes, std::optional<std::int64_t> seconds) {
    return Check(bytes, seconds) == Verdict::Duplicate;
  }

  // Frames remembered now.
  std::size_t Remembered() const { return digests_.size(); }
  // Frames not compared since the last Clear, because the window was full.
  std::uint64_t NotCompared() const { return notCompared_; }

 private:
  struct DigestHash {
    std::size_t operator()(const FrameDigest& digest) const noexcept {
      return static_cast<std::size_t>(digest.first ^ digest.second);
    }
  };
  void Forget(std::map<std::int64_t, std::vector<FrameDigest>>::iterator second);

  DigestFunction digest_;
  std::size_t maxRemembered_;
  // The digests of each second, and all of them for the look-up; a digest is in both or neither.
  std::map<std::int64_t, std::vector<FrameDigest>> bySecond_;
  std::unordered_set<FrameDigest, DigestHash> digests_;
  std::uint64_t notCompared_ = 0;
};

}  // namespace orvanel
