#include "output/plot_csv.h"

#include "decoder/time_text.h"
#include "output/file_output.h"
#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/value_text.h"

namespace orvanel {
namespace {

std::string PlotValue(const Channel& channel, double value) {
  switch (channel.display) {
    case DisplayClass::States:
      if (channel.profile->plotPrefix)
        return *channel.profile->plotPrefix + GeneralNumberText(value, '.');
      if (auto text = DisplayText(channel, value, '.')) return std::move(*text);
      return GeneralNumberText(value, '.');
    case DisplayClass::Hexadecimal:
      return WholeNumberText(value);
    case DisplayClass::Number:
    case DisplayClass::TwoDecimals:
    case DisplayClass::WholeNumber:
      return GeneralNumberText(value, '.');
  }
  return {};
}

}  // namespace

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string PlotCsvHeaderLine() {
  std::string out = "time_utc,satellite";
  for (const Channel& channel : ChannelTable()) {
    if (channel.name.empty()) continue;
    std::string header(channel.name);
    if (!channel.unit.empty()) header += " [" + std::string(channel.unit) + "]";
    out += ',';
    out += CsvField(header);
  }
  out += '\n';
  return out;
}

void AppendPlotValueField(std::string& out, const Channel& channel, double value) {
  out += CsvField(PlotValue(channel, value));
}

void AppendPlotCsvLine(std::string& out, std::string_view timeText, Satellite satellite,
                       const std::array<double, kChannelCount>& values) {
  out += IsoTimeText(timeText);
  out += satellite == Satellite::Xw2F ? ",XW-2F" : ",XW-2E";
  for (const Channel& channel : ChannelTable()) {
    if (channel.name.empty()) continue;
    out += ',';
    AppendPlotValueField(out, channel, values[static_cast<std::size_t>(channel.number)]);
  }
  out += '\n';
}

PlotCsvLineWriter::PlotCsvLineWriter()
    : fields_(&AppendPlotValueField),
      values_(std::make_unique<char[]>(kChannelCount * (ChannelTextTable::kMaxTextLength + 1) +
                                       ChannelTextTable::kWriteRoom)) {
  for (const Channel& channel : ChannelTable()) {
    if (!channel.name.empty()) channels_.push_back(channel.number);
  }
}

void PlotCsvLineWriter::Append(std::string& out, std::string_view timeText, Satellite satellite,
                               const std::uint8_t* telemetry) {
  if (UtcSeconds(timeText)) {
    out += timeText.substr(0, 10);
    out += 'T';
    out += timeText.substr(11);
    out += 'Z';
  }
  out += satellite == Satellite::Xw2F ? ",XW-2F" : ",XW-2E";
  char* at = values_.get();
  for (const int channel : channels_) {
    *at++ = ',';
    at = fields_.Write(at, channel, telemetry);
  }
  *at++ = '\n';
  out.append(values_.get(), static_cast<std::size_t>(at - values_.get()));
}

namespace {

// The line of record n: from its bytes, or, for a record the store does not hold, from the zeros
// it reads as.
void AppendRecordLine(std::string& out, PlotCsvLineWriter& lines, const RecordStore& store, int n) {
  lines.Prefetch(store.TelemetryBytes(n + 1));
  if (store.Holds(n)) {
    lines.Append(out, store.TimeText(n), store.SatelliteOf(n), store.TelemetryBytes(n));
  } else {
    const TelemetryRecord none = store.Record(n);
    AppendPlotCsvLine(out, none.timeText, none.satellite, none.values);
  }
}

}  // namespace

std::string PlotCsvText(const RecordStore& store) {
  std::string out = PlotCsvHeaderLine();
  PlotCsvLineWriter lines;
  for (int n = 1; n <= store.RecordCount(); ++n)
    AppendRecordLine(out, lines, store, n);
  return out;
}

std::string WritePlotCsvFile(const std::string& path, const RecordStore& store) {
  PlotCsvLineWriter lines;
  return WriteFileInBlocks(
      path, PlotCsvHeaderLine(), store.RecordCount(),
      [&](std::string& out, int n) { AppendRecordLine(out, lines, store, n); });
}

}  // namespace orvanel
