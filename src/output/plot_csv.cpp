#include "output/plot_csv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoder/time_text.h"
#include "output/family_csv.h"
#include "output/file_output.h"
#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/profile_set.h"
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

void AppendPlotValueField(std::string& out, const Channel& channel, double value) {
  if (std::isnan(value)) return;  // a channel the record's frame does not carry: an empty field
  out += CsvField(PlotValue(channel, value));
}

void AppendPlotCsvLine(std::string& out, std::string_view timeText, Satellite satellite,
                       std::span<const double> values) {
  out += IsoTimeText(timeText);
  out += ',';
  out += SatelliteNameOf(satellite);
  for (const Channel& channel : ChannelTable()) {
    if (channel.name.empty()) continue;
    out += ',';
    AppendPlotValueField(out, channel, values[static_cast<std::size_t>(channel.number)]);
  }
  out += '\n';
}

namespace {
std::vector<int> NamedChannels() {
  std::vector<int> channels;
  for (const Channel& channel : ChannelTable()) {
    if (!channel.name.empty()) channels.push_back(channel.number);
  }
  return channels;
}
}  // namespace

PlotCsvLineWriter::PlotCsvLineWriter(const LimitSet* limits)
    : fields_(NamedChannels(), [](std::string& out, const Channel& channel, double value) {
        out += ',';
        AppendPlotValueField(out, channel, value);
      }) {
  if (limits != nullptr) limits_.emplace(*limits, LimitChecker::Keeps::LastLevels);
  for (std::size_t s = 0; s < satelliteFields_.size(); ++s)
    satelliteFields_[s] = "," + CsvField(SatelliteNameOf(static_cast<Satellite>(s)));
}

char* PlotCsvLineWriter::Write(char* at, std::string_view timeText, Satellite satellite,
                               const std::uint8_t* telemetry) {
  if (!lastTimeKnown_ || timeText != lastTime_) {
    lastTime_.assign(timeText);
    // As IsoTimeText, in the text's own room: most records come with a time of their own.
    lastIsoTime_.clear();
    if (readTime_(timeText)) {
      lastIsoTime_.assign(timeText);
      lastIsoTime_[10] = 'T';
      lastIsoTime_ += 'Z';
    }
    lastTimeKnown_ = true;
  }
  std::memcpy(at, lastIsoTime_.data(), lastIsoTime_.size());
  at += lastIsoTime_.size();
  const std::string& name = satelliteFields_[satellite == Satellite::Xw2F ? 1 : 0];
  std::memcpy(at, name.data(), name.size());
  at += name.size();
  at = fields_.Write(at, telemetry);
  // The levels follow the values, so that without limits the line is written as before.
  if (limits_) {
    limits_->Check(++records_, timeText, satellite, telemetry);
    // Each field is copied in 8 bytes: the room of a level (7) and the line's end take them.
    static constexpr char kFields[3][8] = {",ok", ",yellow", ",red"};
    static constexpr std::array<std::size_t, 3> kFieldLengths = {3, 7, 4};
    for (const LimitLevel level : limits_->Levels()) {
      const auto i = static_cast<std::size_t>(level);
      std::memcpy(at, kFields[i], sizeof kFields[i]);
      at += kFieldLengths[i];
    }
  }
  *at++ = '\n';
  return at;
}

void PlotCsvLineWriter::Append(std::string& out, std::string_view timeText, Satellite satellite,
                               const std::uint8_t* telemetry) {
  line_.resize(WriteRoom(timeText.size()));
  const char* end = Write(line_.data(), timeText, satellite, telemetry);
  out.append(line_.data(), static_cast<std::size_t>(end - line_.data()));
}

namespace {

// The line of record n: from its bytes, or, for a record the store does not hold, from the zeros
// it reads as. Records of another family are left out.
void AppendRecordLine(std::string& out, PlotCsvLineWriter& lines, const RecordStore& store, int n,
                      int limitColumns) {
  lines.Prefetch(store.TelemetryBytes(n + 1));
  if (!IsBuiltInSatellite(store.SatelliteOf(n))) return;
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

std::string PlotCsvText(const RecordStore& store, const LimitSet* limits, std::size_t family) {
  if (family != 0) {
    const FamilyCsvLines lines(ProfileAt(family), true, '.');
    std::string out = lines.HeaderLine();
    for (int n = 1; n <= store.RecordCount(); ++n) {
      if (SatelliteAt(store.SatelliteOf(n)).profile == family)
        lines.Append(out, store.TimeText(n), store.SatelliteOf(n), store.TelemetryBytes(n));
    }
    return out;
  }
  std::string out = PlotCsvHeaderLine(limits);
  PlotCsvLineWriter lines(limits);
  for (int n = 1; n <= store.RecordCount(); ++n)
    AppendRecordLine(out, lines, store, n, LimitColumns(limits));
  return out;
}

std::string WritePlotCsvFile(const std::string& path, const RecordStore& store,
                             const LimitSet* limits, std::size_t family) {
  if (family != 0) {
    const FamilyCsvLines lines(ProfileAt(family), true, '.');
    return WriteFileInBlocks(
        path, lines.HeaderLine(), store.RecordCount(), [&](std::string& out, int n) {
          const Satellite satellite = store.SatelliteOf(n);
          if (SatelliteAt(satellite).profile != family) return;
          lines.Append(out, store.TimeText(n), satellite, store.TelemetryBytes(n));
        });
  }
  PlotCsvLineWriter lines(limits);
  return WriteFileInBlocks(path, PlotCsvHeaderLine(limits), store.RecordCount(),
                           [&](std::string& out, int n) {
                             AppendRecordLine(out, lines, store, n, LimitColumns(limits));
                           });
}

}  // namespace orvanel
