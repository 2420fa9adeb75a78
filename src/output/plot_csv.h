// The CSV for plotting and analysis tools: comma-separated as RFC 4180 has it, "." as the decimal
// mark in every locale, UTF-8, LF line ends.
#pragma once

#include <string>
#include <string_view>

#include "telemetry/record_store.h"

namespace orvanel {

// A field as RFC 4180 writes it: in double quotes, inner quotes doubled, when it holds a comma, a
// quote, CR or LF; as it is otherwise.
std::string CsvField(std::string_view text);

// Header "time_utc,satellite," and one column per channel with a name, "Name [unit]" when it has
// a unit; then a line per record: the time as 2016-03-01T08:14:22Z (empty when the time text is
// not a date and time), XW-2E or XW-2F, and the values: numbers as plain numbers (up to 15
// significant digits, no grouping), hexadecimal counters as decimal numbers, switch, check and
// deployment states as their words, and both mode channels as "Mode n" (the long operation mode
// texts are left out: their commas would split the column in tools that know no quoting).
std::string PlotCsvText(const RecordStore& store);

}  // namespace orvanel
