#include "output/plot_csv.h"

#include "decoder/time_text.h"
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

std::string PlotCsvText(const RecordStore& store) {
  std::string out = "time_utc,satellite";
  for (const Channel& channel : ChannelTable()) {
    if (channel.name.empty()) continue;
    std::string header(channel.name);
    if (!channel.unit.empty()) header += " [" + std::string(channel.unit) + "]";
    out += ',';
    out += CsvField(header);
  }
  out += '\n';
  for (int n = 1; n <= store.RecordCount(); ++n) {
    const TelemetryRecord& record = store.Record(n);
    out += IsoTimeText(record.timeText);
    out += record.satellite == Satellite::Xw2F ? ",XW-2F" : ",XW-2E";
    for (const Channel& channel : ChannelTable()) {
      if (channel.name.empty()) continue;
      out += ',';
      out += CsvField(PlotValue(channel, record.values[static_cast<std::size_t>(channel.number)]));
    }
    out += '\n';
  }
  return out;
}

}  // namespace orvanel
