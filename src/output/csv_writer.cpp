#include "output/csv_writer.h"

#include "output/file_output.h"

#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/value_text.h"

namespace orvanel {

void AppendCsvHeader(std::string& out) {
  out += "UTC;";
  for (const Channel& channel : ChannelTable()) {
    out += channel.Caption();
    out += ';';
  }
  out += "\r\n";
}

void AppendCsvValueText(std::string& out, double value, char decimalMark) {
  AppendTwoDecimalText(out, value, decimalMark);
}

namespace {
// The values of a line: each text and its ';', and the room the last write may take beyond them.
constexpr std::size_t kValuesRoom =
    kChannelCount * (ChannelTextTable::kMaxTextLength + 1) + ChannelTextTable::kWriteRoom;
}  // namespace

CsvLineWriter::CsvLineWriter(char decimalMark)
    : texts_([decimalMark](std::string& out, const Channel&, double value) {
        AppendCsvValueText(out, value, decimalMark);
      }),
      values_(std::make_unique<char[]>(kValuesRoom)) {}

void CsvLineWriter::Append(std::string& out, std::string_view timeText,
                           const std::uint8_t* telemetry) {
  AppendSingleLineText(out, timeText);
  out += ';';
  char* at = values_.get();
  for (int channel = 0; channel < kChannelCount; ++channel) {
    at = texts_.Write(at, channel, telemetry);
    *at++ = ';';
  }
  *at++ = '\r';
  *at++ = '\n';
  out.append(values_.get(), static_cast<std::size_t>(at - values_.get()));
}

std::string CsvText(const RecordStore& store, char decimalMark) {
  std::string out;
  out.reserve(static_cast<std::size_t>(store.RecordCount() + 1) * kChannelCount * 8);
  AppendCsvHeader(out);
  CsvLineWriter lines(decimalMark);
  for (int n = 1; n <= store.RecordCount(); ++n) {
    lines.Prefetch(store.TelemetryBytes(n + 1));
    if (store.Holds(n)) {
      lines.Append(out, store.TimeText(n), store.TelemetryBytes(n));
    } else {
      AppendCsvLine(out, store.Record(n), decimalMark);
    }
  }
  return out;
}

std::string WriteCsvFile(const std::string& path, const RecordStore& store, char decimalMark) {
  CsvLineWriter lines(decimalMark);
  return WriteFileInBlocks(path, CsvHeaderLine(), store.RecordCount(),
                           [&](std::string& out, int n) {
                             lines.Prefetch(store.TelemetryBytes(n + 1));
                             if (store.Holds(n)) {
                               lines.Append(out, store.TimeText(n), store.TelemetryBytes(n));
                             } else {
                               AppendCsvLine(out, store.Record(n), decimalMark);
                             }
                           });
}

std::string CsvHeaderLine() {
  std::string out;
  AppendCsvHeader(out);
  return out;
}

void AppendCsvLine(std::string& out, const TelemetryRecord& record, char decimalMark) {
  AppendSingleLineText(out, record.timeText);
  out += ';';
  for (const double value : record.values) {
    AppendCsvValueText(out, value, decimalMark);
    out += ';';
  }
  out += "\r\n";
}

}  // namespace orvanel
