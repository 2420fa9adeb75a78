// The CSV for plotting and analysis tools: comma-separated as RFC 4180 has it, "." as the decimal
// mark in every locale, UTF-8, LF line ends.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/time_text.h"
#include "telemetry/channel_text_table.h"
#include "telemetry/limits.h"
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
// With `limits`, one more column per limited channel follows the values, headed "<name> limit",
// with the record's level (persistence counted over the records in order): ok, yellow or red.
// Only the records of `family` (an index of ProfileAt: 0 is XW-2E/F) are written; an added
// profile's family in the same form with its own channels (family_csv.h), without limits.
std::string PlotCsvText(const RecordStore& store, const LimitSet* limits = nullptr,
                        std::size_t family = 0);
// The same text into the file at `path`, a block at a time; empty text on success, else why the
// file could not be written.
std::string WritePlotCsvFile(const std::string& path, const RecordStore& store,
                             const LimitSet* limits = nullptr, std::size_t family = 0);

// Its pieces, for records that are written as they are decoded: the header line, and the line of
// one record (each with its LF), from its values or, in PlotCsvLineWriter, from its bytes.
std::string PlotCsvHeaderLine(const LimitSet* limits = nullptr);
void AppendPlotCsvLine(std::string& out, std::string_view timeText, Satellite satellite,
                       std::span<const double> values);
// The field of a value of `channel`, as the line has it.
void AppendPlotValueField(std::string& out, const Channel& channel, double value);

// The lines of records, each value's field looked up by the bytes it is decoded from.
class PlotCsvLineWriter {
 public:
  // With `limits`, each line ends in the levels of the limited channels; records must then be
  // appended in the order they were received.
  explicit PlotCsvLineWriter(const LimitSet* limits = nullptr);
  // Appends the line of the record whose positions 20..88 are `telemetry`.
  void Append(std::string& out, std::string_view timeText, Satellite satellite,
              const std::uint8_t* telemetry);
  // The same line written at `at`, for output gathered in a buffer of its own; returns where it
  // ends. Bytes up to at + WriteRoom(timeText.size()) may be written.
  char* Write(char* at, std::string_view timeText, Satellite satellite,
              const std::uint8_t* telemetry);
  std::size_t WriteRoom(std::size_t timeTextLength) const {
    return timeTextLength + 2 + std::max(satelliteFields_[0].size(), satelliteFields_[1].size()) +
           fields_.WriteRoom() + LevelsRoom() + 1;
  }
  // Starts loading the texts of a record that is appended next (the values of random records
  // miss the cache), so that they arrive while this one is written.
  void Prefetch(const std::uint8_t* telemetry) const { fields_.Prefetch(telemetry); }

 private:
  ChannelLineTexts fields_;
  // ",XW-2E" and ",XW-2F", as the profile names the satellites.
  std::array<std::string, 2> satelliteFields_;
  // Records that follow one timestamp share its text: the last one's ISO text is kept.
  std::string lastTime_;
  std::string lastIsoTime_;
  bool lastTimeKnown_ = false;
  TimeTextReader readTime_;  // whether a time text is a date and time
  // A comma and the longest level name ("yellow") per limited channel.
  std::size_t LevelsRoom() const { return limits_ ? limits_->limits().Limits().size() * 7 : 0; }

  std::string line_;  // a line for Append
  std::optional<LimitChecker> limits_;
  int records_ = 0;
};

}  // namespace orvanel
