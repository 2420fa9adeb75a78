// The CSV file of all records of a run: a header of channel captions, then one line per record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "telemetry/channel_text_table.h"
#include "telemetry/record_store.h"

namespace orvanel {

inline constexpr std::string_view kCsvFileName = "all_orvanel.csv";

// The file's bytes: "UTC;" and the 92 channel captions, then for each record its time text and
// its 92 values as two-decimal texts. ";" ends every field, CR LF every line; the time texts are
// written back as the bytes they were read as, but for CR and LF, which become blanks.
// Only the records of `family` (an index of ProfileAt: 0 is XW-2E/F) are written, in that
// family's form (family_csv.h for an added profile's).
std::string CsvText(const RecordStore& store, char decimalMark, std::size_t family = 0);
// The same bytes into the file at `path`, a block at a time, so that the text of a large run is
// never whole in memory; empty text on success, else why the file could not be written (the old
// file is then left as it was).
std::string WriteCsvFile(const std::string& path, const RecordStore& store, char decimalMark,
                         std::size_t family = 0);

// The pieces of that text: the header line, and the lines of records.
void AppendCsvHeader(std::string& out);

// The text of one value in that file: two decimals with the given mark.
void AppendCsvValueText(std::string& out, double value, char decimalMark);

// The lines of records, each value's text looked up by the bytes it is decoded from.
class CsvLineWriter {
 public:
  explicit CsvLineWriter(char decimalMark);
  // Appends the line of the record whose time text is `timeText` and whose positions 20..88 are
  // `telemetry`.
  void Append(std::string& out, std::string_view timeText, const std::uint8_t* telemetry);
  // The same line written at `at`, for output gathered in a buffer of its own; returns where it
  // ends. Bytes up to at + WriteRoom(timeText.size()) may be written.
  char* Write(char* at, std::string_view timeText, const std::uint8_t* telemetry) {
    at = WriteTime(at, timeText);
    at = fields_.Write(at, telemetry);
    *at++ = '\r';
    *at++ = '\n';
    return at;
  }
  std::size_t WriteRoom(std::size_t timeTextLength) const {
    return timeTextLength + 1 + fields_.WriteRoom() + 2;
  }
  // Starts loading the texts of a record that is appended next (the values of random records
  // miss the cache), so that they arrive while this one is written.
  void Prefetch(const std::uint8_t* telemetry) const { fields_.Prefetch(telemetry); }

 private:
  static char* WriteTime(char* at, std::string_view timeText);

  ChannelLineTexts fields_;
  std::unique_ptr<char[]> line_;  // room for a line whose time text is up to kTimeRoom bytes
  static constexpr std::size_t kTimeRoom = 256;
};

// The same pieces one record at a time, for records that arrive one by one (a live connection):
// the header line, and one record's line (each with its CR LF), from its values.
std::string CsvHeaderLine();
void AppendCsvLine(std::string& out, const TelemetryRecord& record, char decimalMark);

}  // namespace orvanel
