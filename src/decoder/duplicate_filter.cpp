#include "decoder/duplicate_filter.h"

#include <functional>
#include <string_view>

namespace orvanel {

void DuplicateFilter::Clear() {
  byHash_.clear();
  byTime_.clear();
}

void DuplicateFilter::Forget(TimeMap::iterator entry) {
  auto [first, last] = byHash_.equal_range(entry->second.hash);
  for (auto it = first; it != last; ++it) {
    if (it->second == entry) {
      byHash_.erase(it);
      break;
    }
  }
  byTime_.erase(entry);
}

bool DuplicateFilter::IsDuplicate(std::span<const std::uint8_t> bytes,
                                  std::optional<std::int64_t> seconds) {
  if (!seconds) return false;
  const std::int64_t t = *seconds;
  // A run's logs need not be in time order, so frames too far on either side are dropped.
  while (!byTime_.empty() && byTime_.begin()->first < t - kWindowSeconds)
    Forget(byTime_.begin());
  while (!byTime_.empty() && std::prev(byTime_.end())->first > t + kWindowSeconds)
    Forget(std::prev(byTime_.end()));

  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t hash = std::hash<std::string_view>{}(view);
  auto [first, last] = byHash_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (it->second->second.bytes == view) return true;
  }
  const auto entry = byTime_.emplace(t, Kept{hash, std::string(view)});
  byHash_.emplace(hash, entry);
  return false;
}

}  // namespace orvanel
