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
std::vector<int> EveryChannel() {
  std::vector<int> channels;
  for (int channel = 0; channel < kChannelCount; ++channel)
    channels.push_back(channel);
  return channels;
}
}  // namespace

CsvLineWriter::CsvLineWriter(char decimalMark)
    : fields_(EveryChannel(), [decimalMark](std::string& out, const Channel&, double value) {
        AppendCsvValueText(out, value, decimalMark);
        out += ';';
      }) {
  line_ = std::make_unique<char[]>(WriteRoom(kTimeRoom));
}

char* CsvLineWriter::WriteTime(char* at, std::string_view timeText) {
  for (const char c : timeText)
    *at++ = c == '\r' || c == '\n' ? ' ' : c;
  *at++ = ';';
  return at;
}

void CsvLineWriter::Append(std::string& out, std::string_view timeText,
                           const std::uint8_t* telemetry) {
  if (timeText.size() > kTimeRoom) {
    AppendSingleLineText(out, timeText);
    const char* end = fields_.Write(line_.get(), telemetry);
    out += ';';
    out.append(line_.get(), static_cast<std::size_t>(end - line_.get()));
    out += "\r\n";
    return;
  }
  const char* end = Write(line_.get(), timeText, telemetry);
  out.append(line_.get(), static_cast<std::size_t>(end - line_.get()));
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
