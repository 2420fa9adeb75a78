#include "output/csv_writer.h"

#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/value_text.h"

namespace orvanel {

std::string CsvText(const RecordStore& store, char decimalMark) {
  std::string out;
  out.reserve(static_cast<std::size_t>(store.RecordCount() + 1) * kChannelCount * 8);
  out += "UTC;";
  for (const Channel& channel : ChannelTable()) {
    out += channel.Caption();
    out += ';';
  }
  out += "\r\n";
  for (int n = 1; n <= store.RecordCount(); ++n) {
    const TelemetryRecord& record = store.Record(n);
    out += SingleLineText(record.timeText);
    out += ';';
    for (double value : record.values) {
      out += TwoDecimalText(value, decimalMark);
      out += ';';
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace orvanel
