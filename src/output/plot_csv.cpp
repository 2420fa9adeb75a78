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
    case DisplayClass::OperationMode:
    case DisplayClass::ModeNumber:
      return "Mode " + GeneralNumberText(value, '.');
    case DisplayClass::Deployment:
    case DisplayClass::CheckResult:
    case DisplayClass::Switch:
      return *ValueText(channel.number, value, '.');
    case DisplayClass::Hexadecimal:
      return WholeNumberText(value);
    case DisplayClass::Satellite:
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

void AppendPlotCsvLine(std::string& out, std::string_view timeText, Satellite satellite,
                       const std::array<double, kChannelCount>& values) {
  out += IsoTimeText(timeText);
  out += satellite == Satellite::Xw2F ? ",XW-2F" : ",XW-2E";
  for (const Channel& channel : ChannelTable()) {
    if (channel.name.empty()) continue;
    out += ',';
    out += CsvField(PlotValue(channel, values[static_cast<std::size_t>(channel.number)]));
  }
  out += '\n';
}

std::string PlotCsvText(const RecordStore& store) {
  std::string out = PlotCsvHeaderLine();
  std::array<double, kChannelCount> values{};
  for (int n = 1; n <= store.RecordCount(); ++n) {
    store.DecodeValues(n, values);
    AppendPlotCsvLine(out, store.TimeText(n), store.SatelliteOf(n), values);
  }
  return out;
}

std::string WritePlotCsvFile(const std::string& path, const RecordStore& store) {
  std::array<double, kChannelCount> values{};
  return WriteFileInBlocks(
      path, PlotCsvHeaderLine(), store.RecordCount(), [&](std::string& out, int n) {
        store.DecodeValues(n, values);
        AppendPlotCsvLine(out, store.TimeText(n), store.SatelliteOf(n), values);
      });
}

}  // namespace orvanel
