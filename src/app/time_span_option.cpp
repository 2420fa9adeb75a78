#include "app/time_span_option.h"

#include "live/satnogs_db.h"

namespace orvanel {

std::optional<TimeSpan> ParseTimeSpan(const std::optional<std::string>& from,
                                      const std::optional<std::string>& to, std::string& error) {
  constexpr const char* kForms =
      " is no UTC time: give YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (a trailing Z is allowed)";
  TimeSpan span;
  if (from) {
    span.begin = satnogs::StartSeconds(*from);
    if (!span.begin) {
      error = "--from " + *from + kForms;
      return std::nullopt;
    }
  }
  if (to) {
    span.end = satnogs::EndSeconds(*to);
    if (!span.end) {
      error = "--to " + *to + kForms;
      return std::nullopt;
    }
  }
  if (span.begin && span.end && *span.end <= *span.begin) {
    error = "--from " + *from + " is later than --to " + *to;
    return std::nullopt;
  }
  return span;
}

}  // namespace orvanel
