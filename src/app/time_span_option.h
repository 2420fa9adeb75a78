// The command line's --from and --to, read into the span a decode run keeps.
#pragma once

#include <optional>
#include <string>

#include "decoder/time_span.h"

namespace orvanel {

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS" (UTC; a trailing "Z" is allowed), as --since and --until
// read them: --from starts at that day's midnight or that second, a --to date includes that whole
// day and a --to time that second. Either may be missing. nullopt, with why in `error` (naming
// the option and the forms it takes), for another text or a --from later than --to.
std::optional<TimeSpan> ParseTimeSpan(const std::optional<std::string>& from,
                                      const std::optional<std::string>& to, std::string& error);

}  // namespace orvanel
