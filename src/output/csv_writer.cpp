#include "output/csv_writer.h"

#include "telemetry/number_text.h"

namespace orvanel {

std::string CsvText(const RecordStore& store, const ChannelCaptions& captions, char decimalMark) {
  std::string out;
  out.reserve(static_cast<std::size_t>(store.RecordCount() + 1) * kChannelCount * 8);
  out += "UTC;";
  for (const std::string& caption : captions) {
    out += caption;
    out += ';';
  }
  out += "\r\n";
  for (int n = 1; n <= store.RecordCount(); ++n) {
    const TelemetryRecord& record = store.Records(n);
    // A CR or LF among the time text's bytes would break the record's line in two.
    for (char c : record.TimeText)
      out += c == '\r' || c == '\n' ? ' ' : c;
    out += ';';
    for (double value : record.Value) {
      out += TwoDecimalText(value, decimalMark);
      out += ';';
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace orvanel
