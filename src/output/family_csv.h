// The CSV files of the records of an added profile's family, which the XW-2E/F writers, fixed to
// that family's 92 channels, do not take: the same two forms, with the family's own channels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/channel_table.h"
#include "telemetry/profile.h"
#include "telemetry/record_store.h"

namespace orvanel {

class FamilyCsvLines {
 public:
  // `plotStyle`: the plot CSV's form (plot_csv.h), else the classic one (csv_writer.h) with
  // `decimalMark`.
  FamilyCsvLines(const Profile& profile, bool plotStyle, char decimalMark);

  // "UTC;" and every channel's caption; or "time_utc,satellite" and the named channels.
  std::string HeaderLine() const;
  // One record's line from the bytes its profile keeps. A channel the record's frame does not
  // carry is an empty field.
  void Append(std::string& out, std::string_view timeText, Satellite satellite,
              const std::uint8_t* bytes) const;

 private:
  const Profile& profile_;
  std::vector<Channel> channels_;
  bool plotStyle_;
  char decimalMark_;
};

}  // namespace orvanel
