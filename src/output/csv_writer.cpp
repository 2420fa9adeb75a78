#include "output/csv_writer.h"

#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/value_text.h"

namespace orvanel {

std::string CsvHeaderLine() {
  std::string out = "UTC;";
  for (const Channel& channel : ChannelTable()) {
    out += channel.Caption();
    out += ';';
  }
  out += "\r\n";
  return out;
}

void AppendCsvLine(std::string& out, const TelemetryRecord& record, char decimalMark) {
  out += SingleLineText(record.timeText);
  out += ';';
  for (double value : record.values) {
    out += TwoDecimalText(value, decimalMark);
    out += ';';
  }
  out += "\r\n";
}

std::string CsvText(const RecordStore& store, char decimalMark) {
  std::string out;
  out.reserve(static_cast<std::size_t>(store.RecordCount() + 1) * kChannelCount * 8);
  out += CsvHeaderLine();
  for (int n = 1; n <= store.RecordCount(); ++n)
    AppendCsvLine(out, store.Record(n), decimalMark);
  return out;
}

}  // namespace orvanel
