/*
 * Reads a record's time text through UtcSeconds to place it in the span.
 */
#include "decoder/time_span.h"

#include "decoder/time_text.h"

namespace orvanel {

TimeSpan::Place TimeSpan::PlaceOfTimeText(std::string_view timeText) const {
  return PlaceOf(UtcSeconds(timeText));
}

}  // namespace orvanel
