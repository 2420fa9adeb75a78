/*
 * Turns the text typed into Go to Record into a record number or a UTC time, and finds the
 * earliest record at or after such a time. ParseGoTo tries a plain or "#"-prefixed number first
 * and otherwise brings the text to "YYYY-MM-DD hh:mm:ss" for UtcSeconds; RecordAtOrAfter scans the
 * store from record 1.
 */
#include "app/go_to_record.h"

#include <charconv>

#include "app/chart_model.h"
#include "decoder/text_trim.h"
#include "decoder/time_text.h"

namespace orvanel {
namespace {

// An empty view is not digits, so "" and a lone "#" go on to the time parse and get its problem
// text.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

GoToRequest ParseGoTo(std::string_view text) {
  text = TrimBlanks(text);
  GoToRequest request;
  std::string_view number = text;
  if (!number.empty() && number.front() == '#') number.remove_prefix(1);
  if (AllDigits(number)) {
    int value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // Digits past the range of int make from_chars fail with result_out_of_range, so "99999999999"
    // gets the same problem as "0".
    if (result.ec != std::errc() || value < 1) {
      request.problem = "a record number counts from 1";
    } else {
      request.record = value;
    }
    return request;
  }
  std::string time(text);
  // " UTC" is tried before "Z", each at most once, so "...Z UTC" loses both; the size test keeps a
  // bare "Z" or " UTC" from becoming empty.
  for (std::string_view end : {std::string_view(" UTC"), std::string_view("Z")}) {
    if (time.size() > end.size() && time.ends_with(end)) time.resize(time.size() - end.size());
  }
  // Worked through: "2016-03-01T12:30" has 'T' at index 10, which becomes a blank; its 16
  // characters then get ":00". A bare "2016-03-01" (10 characters) gets midnight.
  if (time.size() > 10 && (time[10] == 'T' || time[10] == 't')) time[10] = ' ';
  if (time.size() == 10) time += " 00:00:00";
  if (time.size() == 16) time += ":00";
  const std::optional<std::int64_t> seconds = UtcSeconds(time);
  if (!seconds) {
    request.problem = "not a record number or a UTC time such as 2016-03-01 12:30";
  } else {
    request.seconds = seconds;
  }
  return request;
}

std::optional<int> RecordAtOrAfter(const RecordStore& store, std::int64_t seconds) {
  std::optional<int> best;
  std::int64_t bestSeconds = 0;
  TimeTextReader reader;
  for (int n = 1; n <= store.RecordCount(); ++n) {
    // The scan ends at the first record the store does not hold; later numbers are not looked at.
    if (!store.Holds(n)) break;
    const std::optional<std::int64_t> at = reader(store.TimeText(n));
    if (!at || *at < seconds) continue;
    // Strict "<" keeps the first of equal times, and an exact match ends the scan early.
    if (!best || *at < bestSeconds) {
      best = n;
      bestSeconds = *at;
      if (*at == seconds) break;  // none can be nearer
    }
  }
  return best;
}

}  // namespace orvanel
