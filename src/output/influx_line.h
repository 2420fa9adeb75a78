// Records as InfluxDB line protocol points, for dashboards that keep telemetry all year:
//   40909,satellite=XW-2E source="file",observer="DL1ABC",Primary\ Power\ Voltage=8.02,... <ns>
// The measurement is the satellite's NORAD id and the only tag its name, so that a record read from
// a file, downloaded or heard live is one point; where it came from and who heard it are fields.
// Every channel with a name is a field named as in the plot CSV's header (without the unit), and
// always of one type, since InfluxDB never changes a field's type: see InfluxFieldType.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "telemetry/channel_text_table.h"
#include "telemetry/record_store.h"

namespace orvanel {

enum class InfluxFieldType : std::uint8_t { Float, Integer, String };

// Numbers shown with decimals are floats, whole numbers (temperatures, counters, indices, the
// satellite number) integers, and states and modes strings, with the words of the plot CSV.
InfluxFieldType InfluxFieldTypeOf(const Channel& channel);

// The protocol's escapes: a measurement escapes commas and spaces; tag keys, tag values and field
// keys escape commas, "=" and spaces; string field values escape '"' and '\'. Line ends cannot be
// escaped at all, so they become blanks.
std::string InfluxMeasurementText(std::string_view name);
std::string InfluxKeyText(std::string_view name);
std::string InfluxStringField(std::string_view value);

// Where the records come from, as the point's "source" field says it.
enum class RecordSource : std::uint8_t { File, Live, SatNogs };
std::string_view RecordSourceName(RecordSource source);

// The time of a point: the record's UTC second in nanoseconds, plus an offset below a second made
// from the bytes of its frame (FNV-1a of positions 20..88, modulo 10^9). Records of one second
// with the same offset (the same bytes, or a rare clash of the hash) take the next free
// nanosecond in the order they come. So every record is a point of its own, and the same records
// give the same times wherever they come from, and twice the same points when written twice.
class PointClock {
 public:
  // The time for a record of `satellite` at `utcSeconds` with these telemetry bytes.
  std::int64_t TimeOf(std::int64_t utcSeconds, Satellite satellite, const std::uint8_t* telemetry);
  // The offset of a record's bytes before clashes are resolved.
  static std::uint32_t OffsetOf(const std::uint8_t* telemetry);

 private:
  // The offsets taken in the seconds met last, by second and satellite (seconds * 2 + satellite):
  // records of one second mostly come together, and a second met again much later (a second log
  // of the same pass) is rare and still found here.
  static constexpr std::size_t kSecondsRemembered = 256;
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> taken_;
  std::deque<std::int64_t> remembered_;  // oldest first
};

// What a point says of its satellite, for XW-2E and XW-2F in this order: the measurement (the NORAD
// id) and the value of the tag "satellite".
struct InfluxSeries {
  std::string measurement;
  std::string satellite;
};
using InfluxSeriesOfSatellites = std::array<InfluxSeries, 2>;

// Writes the points of records as they are decoded; records without a date and time are left out
// and counted.
class InfluxLineWriter {
 public:
  // `observer` empty: the point has no observer field.
  InfluxLineWriter(const InfluxSeriesOfSatellites& series, RecordSource source,
                   std::string_view observer);
  // Appends the record's point (with its LF) and returns true; false, appending nothing, when its
  // time text is not a date and time, or it is of an added profile's family (OtherFamilies).
  bool Append(std::string& out, std::string_view timeText, Satellite satellite,
              const std::uint8_t* telemetry);
  void Prefetch(const std::uint8_t* telemetry) const { fields_.Prefetch(telemetry); }

  std::uint64_t Written() const { return written_; }
  std::uint64_t WithoutTime() const { return withoutTime_; }

  std::uint64_t OtherFamilies() const { return otherFamilies_; }

 private:
  ChannelTextTable fields_;
  std::vector<std::pair<int, std::string>> channels_;  // number, ",Key=" (the first without ',')
  std::array<std::string, 2> lineStarts_;              // "40909,satellite=XW-2E " per satellite
  std::string sourceFields_;                           // "source=\"file\",observer=\"...\","
  PointClock clock_;
  std::string line_;
  std::uint64_t written_ = 0;
  std::uint64_t withoutTime_ = 0;
  std::uint64_t otherFamilies_ = 0;
};

}  // namespace orvanel
