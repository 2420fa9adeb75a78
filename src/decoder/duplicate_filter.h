// Merging of duplicate telemetry frames: the same frame heard by several stations, or a pass
// that sits in two of the logs of a run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace orvanel {

class DuplicateFilter {
 public:
  static constexpr std::int64_t kWindowSeconds = 60;

  // Forgets every frame: a new run starts.
  void Clear();

  // True when a frame with the same bytes was kept at most 60 s before or after `seconds`; such a
  // frame is merged into the kept one. Otherwise the frame is kept and remembered.
  //
  // The time is the record's time text read as a date and time. A frame whose time text is none
  // (no timestamp yet in its log, or a free text) has no time: it is never merged and never merges
  // a later frame, so without a time every frame stays a record.
  //
  // Only frames within 60 s of the latest one asked about are remembered, so memory is bounded by
  // the frames of a minute or two whatever the run's length.
  bool IsDuplicate(std::span<const std::uint8_t> bytes, std::optional<std::int64_t> seconds);

  // Frames remembered now.
  std::size_t Remembered() const { return byTime_.size(); }

 private:
  struct Kept {
    std::size_t hash;
    std::string bytes;
  };
  using TimeMap = std::multimap<std::int64_t, Kept>;

  void Forget(TimeMap::iterator entry);

  TimeMap byTime_;
  std::unordered_multimap<std::size_t, TimeMap::iterator> byHash_;
};

}  // namespace orvanel
