#include "output/csv_writer.h"

#include <cstring>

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

CsvLineWriter::CsvLineWriter(char decimalMark)
    : decimalMark_(decimalMark), cache_(kChannelCount * kCachedPerChannel, CachedText{}) {}

void CsvLineWriter::Append(std::string& out, std::string_view timeText,
                           const std::array<double, kChannelCount>& values) {
  AppendSingleLineText(out, timeText);
  out += ';';
  for (std::size_t c = 0; c < values.size(); ++c) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &values[c], sizeof bits);
    CachedText& entry =
        cache_[c * kCachedPerChannel + ((bits * 0x9E3779B97F4A7C15ull) >> 56) % kCachedPerChannel];
    if (entry.length == 0 || entry.bits != bits) {
      const std::size_t start = out.size();
      AppendTwoDecimalText(out, values[c], decimalMark_);
      const std::size_t length = out.size() - start;
      if (length <= sizeof entry.text) {
        entry.bits = bits;
        entry.length = static_cast<std::uint8_t>(length);
        std::memcpy(entry.text, out.data() + start, length);
      }
    } else {
      out.append(entry.text, entry.length);
    }
    out += ';';
  }
  out += "\r\n";
}

std::string CsvText(const RecordStore& store, char decimalMark) {
  std::string out;
  out.reserve(static_cast<std::size_t>(store.RecordCount() + 1) * kChannelCount * 8);
  AppendCsvHeader(out);
  CsvLineWriter lines(decimalMark);
  for (int n = 1; n <= store.RecordCount(); ++n) {
    const TelemetryRecord record = store.Record(n);
    lines.Append(out, record.timeText, record.values);
  }
  return out;
}

std::string WriteCsvFile(const std::string& path, const RecordStore& store, char decimalMark) {
  CsvLineWriter lines(decimalMark);
  std::array<double, kChannelCount> values{};
  return WriteFileInBlocks(path, CsvHeaderLine(), store.RecordCount(),
                           [&](std::string& out, int n) {
                             store.DecodeValues(n, values);
                             lines.Append(out, store.TimeText(n), values);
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
    AppendTwoDecimalText(out, value, decimalMark);
    out += ';';
  }
  out += "\r\n";
}

}  // namespace orvanel
