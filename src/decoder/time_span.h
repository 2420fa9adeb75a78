// --from and --to: the part of a run's reception time whose frames a decode run keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvanel {

struct TimeSpan {
  std::optional<std::int64_t> begin;  // the first second kept, seconds since 1970 UTC
  std::optional<std::int64_t> end;    // the first second no longer kept

  enum class Place { Inside, Outside, NoTime };
  // Where a frame received at `seconds` (nullopt: at no known time) lies.
  Place PlaceOf(std::optional<std::int64_t> seconds) const {
    if (!seconds) return Place::NoTime;
    if (begin && *seconds < *begin) return Place::Outside;
    if (end && *seconds >= *end) return Place::Outside;
    return Place::Inside;
  }
  // The same for a record's time text: only a text that is a date and time ("YYYY-MM-DD
  // hh:mm:ss", as binary timestamps and frame exports give it) is a known time.
  Place PlaceOfTimeText(std::string_view timeText) const;
};

}  // namespace orvanel
