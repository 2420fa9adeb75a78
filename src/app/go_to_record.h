// Go to Record...: what the user typed (a record number or a UTC time) and the record it means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/record_store.h"

namespace orvanel {

struct GoToRequest {
  int record = 0;                       // a record number ("1234" or "#1234"), or 0
  std::optional<std::int64_t> seconds;  // a UTC time, seconds since 1970
  std::string problem;                  // why the text means neither, or empty
};

// "1234", "#1234", or a UTC time "YYYY-MM-DD", "YYYY-MM-DD hh:mm" or "YYYY-MM-DD hh:mm:ss" (a "T"
// may stand for the blank; a trailing "Z" or " UTC" is allowed). Blanks around are ignored.
GoToRequest ParseGoTo(std::string_view text);

// The record of `store` whose time is the earliest at or after `seconds` (the first of equal
// ones), or nullopt when no record's time is that late. Records without a date and time are
// passed over.
std::optional<int> RecordAtOrAfter(const RecordStore& store, std::int64_t seconds);

}  // namespace orvanel
