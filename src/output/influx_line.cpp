/*
 * Turns decoded XW-2E/F records into InfluxDB line-protocol points: the measurement with a
 * satellite tag, the source and observer string fields, one field per named channel, then a
 * nanosecond timestamp. The constructor prebuilds each line start and field key once, so Append
 * only copies keys and writes value texts into a buffer sized for the longest line. PointClock
 * gives records of the same second and satellite distinct timestamps, placed within the second by
 * a hash of their bytes.
 */
#include "output/influx_line.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "decoder/time_text.h"
#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/profile_set.h"
#include "telemetry/value_text.h"

namespace orvanel {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::string Escaped(std::string_view text, std::string_view special) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      out += ' ';
      if (special.find(' ') != std::string_view::npos) out.insert(out.size() - 1, 1, '\\');
      continue;
    }
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A value's text as its field has it, as the plot CSV writes it; called once per input a run
// meets.
void AppendFieldValue(std::string& out, const Channel& channel, double value) {
  // A channel that names the satellite is always Integer, whatever its display class.
  switch (InfluxFieldTypeOf(channel)) {
    case InfluxFieldType::Float:
      out += GeneralNumberText(value, '.');
      return;
    case InfluxFieldType::Integer:
      out += WholeNumberText(value);
      out += 'i';
      return;
    case InfluxFieldType::String:
      // A profile's plotPrefix comes before the number; otherwise the state's display text, or the
      // bare number when there is none.
      if (channel.profile->plotPrefix) {
        out += InfluxStringField(*channel.profile->plotPrefix + GeneralNumberText(value, '.'));
      } else if (auto text = DisplayText(channel, value, '.')) {
        out += InfluxStringField(*text);
      } else {
        out += InfluxStringField(GeneralNumberText(value, '.'));
      }
      return;
  }
}

}  // namespace

InfluxFieldType InfluxFieldTypeOf(const Channel& channel) {
  // The satellite number stays a number, as the plot CSV's satellite column names it already.
  if (channel.NamesSatellite()) return InfluxFieldType::Integer;
  switch (channel.display) {
    case DisplayClass::TwoDecimals:
    case DisplayClass::Number:
      return InfluxFieldType::Float;
    case DisplayClass::Hexadecimal:
    case DisplayClass::WholeNumber:
      return InfluxFieldType::Integer;
    case DisplayClass::States:
      return InfluxFieldType::String;
  }
  return InfluxFieldType::String;
}

std::string InfluxMeasurementText(std::string_view name) {
  return Escaped(name, ", ");
}

std::string InfluxKeyText(std::string_view name) {
  return Escaped(name, ",= ");
}

// Quotes and backslashes are escaped; CR and LF become unescaped blanks.
std::string InfluxStringField(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c == '\n' || c == '\r' ? ' ' : c;
  }
  out += '"';
  return out;
}

std::string_view RecordSourceName(RecordSource source) {
  switch (source) {
    case RecordSource::File:
      return "file";
    case RecordSource::Live:
      return "live";
    case RecordSource::SatNogs:
      return "satnogs";
  }
  return "file";
}

// The 64-bit FNV-1a hash of the telemetry bytes, reduced to 0..999999999, so equal bytes always
// get the same starting offset.
std::uint32_t PointClock::OffsetOf(const std::uint8_t* telemetry) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < kTelemetryByteCount; ++i)
    hash = (hash ^ telemetry[i]) * 1099511628211ull;
  return static_cast<std::uint32_t>(hash % kNanosecondsPerSecond);
}

std::int64_t PointClock::TimeOf(std::int64_t utcSeconds, Satellite satellite,
                                const std::uint8_t* telemetry) {
  // Seconds are kept apart per satellite: second 100 is key 201 for XW-2F and 200 otherwise.
  const std::int64_t key = utcSeconds * 2 + (satellite == Satellite::Xw2F ? 1 : 0);
  auto [second, added] = taken_.try_emplace(key);
  if (added) {
    remembered_.push_back(key);
    // Past kSecondsRemembered seconds the oldest one is forgotten; a record from it later starts
    // with no offsets taken.
    if (remembered_.size() > kSecondsRemembered) {
      taken_.erase(remembered_.front());
      remembered_.pop_front();
      second = taken_.find(key);
    }
  }
  std::vector<std::uint32_t>& taken = second->second;
  std::uint32_t offset = OffsetOf(telemetry);
  // Sorted, so that a clash finds the next free offset in one pass.
  auto at = std::lower_bound(taken.begin(), taken.end(), offset);
  // A taken offset moves on by one, wrapping to 0 and the list's start; with {5, 6} taken, offset
  // 5 becomes 7 and is inserted at the end, keeping the list sorted.
  while (at != taken.end() && *at == offset) {
    offset = (offset + 1) % static_cast<std::uint32_t>(kNanosecondsPerSecond);
    ++at;
    if (offset == 0) at = taken.begin();
  }
  taken.insert(at, offset);
  // Second 100 with offset 7 gives 100000000007.
  return utcSeconds * kNanosecondsPerSecond + offset;
}

InfluxLineWriter::InfluxLineWriter(const InfluxSeriesOfSatellites& series, RecordSource source,
                                   std::string_view observer)
    : fields_(&AppendFieldValue) {
  // The first field key has no leading comma; named channels follow in ChannelTable order.
  bool first = true;
  for (const Channel& channel : ChannelTable()) {
    if (channel.name.empty()) continue;
    channels_.emplace_back(channel.number, (first ? "" : ",") + InfluxKeyText(channel.name) + "=");
    first = false;
  }
  for (std::size_t i = 0; i < lineStarts_.size(); ++i) {
    lineStarts_[i] = InfluxMeasurementText(series[i].measurement) +
                     ",satellite=" + InfluxKeyText(series[i].satellite) + " ";
  }
  // Ends with "," because the channel fields follow; the observer field is added only when one is
  // given.
  sourceFields_ = "source=" + InfluxStringField(RecordSourceName(source)) + ",";
  if (!observer.empty()) sourceFields_ += "observer=" + InfluxStringField(observer) + ",";
  // Room for every key and the longest text of each value, plus the writer's extra room, so the
  // loop in Append writes without checking the size.
  std::size_t room = 0;
  for (const auto& [number, key] : channels_)
    room += key.size() + ChannelTextTable::kMaxTextLength;
  line_.resize(room + ChannelTextTable::kWriteRoom);
}

bool InfluxLineWriter::Append(std::string& out, std::string_view timeText, Satellite satellite,
                              const std::uint8_t* telemetry) {
  // Points carry the XW-2E/F channels; records of an added profile's family are not sent.
  if (!IsBuiltInSatellite(satellite)) {
    ++otherFamilies_;
    return false;
  }
  const std::optional<std::int64_t> seconds = UtcSeconds(timeText);
  if (!seconds) {
    ++withoutTime_;
    return false;
  }
  out += lineStarts_[satellite == Satellite::Xw2F ? 1 : 0];
  out += sourceFields_;
  char* at = line_.data();
  for (const auto& [number, key] : channels_) {
    std::memcpy(at, key.data(), key.size());
    at = fields_.Write(at + key.size(), number, telemetry);
  }
  *at++ = ' ';
  out.append(line_.data(), static_cast<std::size_t>(at - line_.data()));
  // 24 bytes hold any 64-bit integer's text.
  char time[24];
  const auto [end, ec] =
      std::to_chars(time, time + sizeof time, clock_.TimeOf(*seconds, satellite, telemetry));
  out.append(time, ec == std::errc() ? end : time);
  out += '\n';
  ++written_;
  return true;
}

}  // namespace orvanel
