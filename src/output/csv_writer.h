// The CSV file of all records of a run: a header of channel captions, then one line per record.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "telemetry/record_store.h"

namespace orvanel {

inline constexpr std::string_view kCsvFileName = "all_orvanel.csv";

// The file's bytes: "UTC;" and the 92 channel captions, then for each record its time text and
// its 92 values as two-decimal texts. ";" ends every field, CR LF every line; the time texts are
// written back as the bytes they were read as, but for CR and LF, which become blanks.
std::string CsvText(const RecordStore& store, char decimalMark);

// The pieces of that text, for writing records as they arrive: the header line, and one record's
// line (each with its CR LF).
std::string CsvHeaderLine();
void AppendCsvLine(std::string& out, const TelemetryRecord& record, char decimalMark);

}  // namespace orvanel
