#include "output/plot_csv.h"

#include <algorithm>

#include "decoder/time_text.h"
#include "output/file_output.h"
#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/value_text.h"

namespace orvanel {
namespace {

std::string PlotValue(DisplayClass display, double value) {
  switch (display) {
    case DisplayClass::OperationMode:
    case DisplayClass::ModeNumber:
      return "Mode " + GeneralNumberText(value, '.');
    case DisplayClass::Deployment:
    case DisplayClass::CheckResult:
    case DisplayClass::Switch:
      return *DisplayText(display, value, '.');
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

std::string PlotCsvHeaderLine(const LimitSet* limits) {
  std::string out = "time_utc,satellite";
  for (const Channel& channel : ChannelTable()) {
    if (channel.name.empty()) continue;
    std::string header(channel.name);
    if (!channel.unit.empty()) header += " [" + std::string(channel.unit) + "]";
    out += ',';
    out += CsvField(header);
  }
  if (limits != nullptr) {
    for (const ChannelLimit& limit : limits->Limits())
      out += ',' + CsvField(std::string(ChannelAt(limit.channel).name) + " limit");
  }
  out += '\n';
  return out;
}

void AppendPlotValueField(std::string& out, DisplayClass display, double value) {
  out += CsvField(PlotValue(display, value));
}

void AppendPlotCsvLine(std::string& out, std::string_view timeText, Satellite satellite,
                       const std::array<double, kChannelCount>& values) {
  out += IsoTimeText(timeText);
  out += satellite == Satellite::Xw2F ? ",XW-2F" : ",XW-2E";
  for (const Channel& channel : ChannelTable()) {
    if (channel.name.empty()) continue;
    out += ',';
    AppendPlotValueField(out, channel.display, values[static_cast<std::size_t>(channel.number)]);
  }
  out += '\n';
}

PlotCsvLineWriter::PlotCsvLineWriter(const LimitSet* limits)
    : fields_(&AppendPlotValueField),
      // A value and its comma per channel, and a level ("yellow") and its comma per channel.
      values_(std::make_unique<char[]>(kChannelCount * (ChannelTextTable::kMaxTextLength + 1) +
                                       kChannelCount * 8 + ChannelTextTable::kWriteRoom)) {
  for (const Channel& channel : ChannelTable()) {
    if (!channel.name.empty()) channels_.push_back(channel.number);
  }
  if (limits != nullptr) limits_.emplace(*limits);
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
  if (limits_) {
    limits_->Check(++records_, timeText, satellite, telemetry);
    for (const LimitLevel level : limits_->Levels()) {
      *at++ = ',';
      const std::string_view name = LevelName(level);
      at = std::copy(name.begin(), name.end(), at);
    }
  }
  *at++ = '\n';
  out.append(values_.get(), static_cast<std::size_t>(at - values_.get()));
}

namespace {

// The line of record n: from its bytes, or, for a record the store does not hold, from the zeros
// it reads as.
void AppendRecordLine(std::string& out, PlotCsvLineWriter& lines, const RecordStore& store, int n,
                      int limitColumns) {
  lines.Prefetch(store.TelemetryBytes(n + 1));
  if (store.Holds(n)) {
    lines.Append(out, store.TimeText(n), store.SatelliteOf(n), store.TelemetryBytes(n));
  } else {
    const TelemetryRecord none = store.Record(n);
    AppendPlotCsvLine(out, none.timeText, none.satellite, none.values);
    // A record that is not held has no values to check: its limit fields stay empty.
    out.pop_back();
    out.append(static_cast<std::size_t>(limitColumns), ',');
    out += '\n';
  }
}

int LimitColumns(const LimitSet* limits) {
  return limits != nullptr ? static_cast<int>(limits->Limits().size()) : 0;
}

}  // namespace

std::string PlotCsvText(const RecordStore& store, const LimitSet* limits) {
  std::string out = PlotCsvHeaderLine(limits);
  PlotCsvLineWriter lines(limits);
  for (int n = 1; n <= store.RecordCount(); ++n)
    AppendRecordLine(out, lines, store, n, LimitColumns(limits));
  return out;
}

std::string WritePlotCsvFile(const std::string& path, const RecordStore& store,
                             const LimitSet* limits) {
  PlotCsvLineWriter lines(limits);
  return WriteFileInBlocks(path, PlotCsvHeaderLine(limits), store.RecordCount(),
                           [&](std::string& out, int n) {
                             AppendRecordLine(out, lines, store, n, LimitColumns(limits));
                           });
}

}  // namespace orvanel
