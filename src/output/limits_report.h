// The list of a run's limit excursions, as the Limits view shows it and orvanel-cli
// --limits-report writes it.
#pragma once

#include <string>
#include <vector>

#include "telemetry/limits.h"

namespace orvanel {

// Excursions sorted by the time of their first record (those whose time text is no date and time
// last), then by that record.
std::vector<Excursion> ExcursionsByTime(const std::vector<Excursion>& excursions);

// "XW-2E" or "XW-2F".
std::string SatelliteShortName(Satellite satellite);

// The report of every excursion: a table with a line per excursion (UTF-8, LF), or with `csv`
// RFC 4180 CSV with the columns time_utc,satellite,channel,level,first_record,last_record,
// extreme_value,unit. `records` is how many records were checked.
std::string LimitsReportText(const std::vector<Excursion>& excursions, int records, bool csv);

}  // namespace orvanel
