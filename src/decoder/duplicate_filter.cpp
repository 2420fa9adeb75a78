#include "decoder/duplicate_filter.h"

#include <iterator>
#include <utility>

namespace orvanel {

DuplicateFilter::DuplicateFilter()
    : DuplicateFilter([key = RandomSipHashKey()](std::span<const std::uint8_t> bytes) {
        return SipHash128(key, bytes);
      }) {}

DuplicateFilter::DuplicateFilter(DigestFunction digest, std::size_t maxRemembered)
    : digest_(std::move(digest)), maxRemembered_(maxRemembered) {}

void DuplicateFilter::Clear() {
  bySecond_.clear();
  digests_.clear();
  notCompared_ = 0;
}

void DuplicateFilter::Forget(std::map<std::int64_t, std::vector<FrameDigest>>::iterator second) {
  for (const FrameDigest& digest : second->second)
    digests_.erase(digest);
  bySecond_.erase(second);
}

DuplicateFilter::Verdict DuplicateFilter::Check(std::span<const std::uint8_t> bytes,
                                                std::optional<std::int64_t> seconds) {
  if (!seconds) return Verdict::Kept;
  const std::int64_t t = *seconds;
  // A run's logs need not be in time order, so frames too far on either side are dropped.
  while (!bySecond_.empty() && bySecond_.begin()->first < t - kWindowSeconds)
    Forget(bySecond_.begin());
  while (!bySecond_.empty() && std::prev(bySecond_.end())->first > t + kWindowSeconds)
    Forget(std::prev(bySecond_.end()));

  if (digests_.size() >= maxRemembered_) {
    ++notCompared_;
    return Verdict::NotCompared;
  }
  const FrameDigest digest = digest_(bytes);
  if (!digests_.insert(digest).second) return Verdict::Duplicate;
  bySecond_[t].push_back(digest);
  return Verdict::Kept;
}

}  // namespace orvanel
