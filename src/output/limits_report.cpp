#include "output/limits_report.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "decoder/time_text.h"
#include "output/plot_csv.h"
#include "telemetry/channel_table.h"
#include "telemetry/value_text.h"

namespace orvanel {

std::vector<Excursion> ExcursionsByTime(const std::vector<Excursion>& excursions) {
  struct Keyed {
    std::optional<std::int64_t> seconds;
    const Excursion* excursion;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(excursions.size());
  for (const Excursion& excursion : excursions)
    keyed.push_back({UtcSeconds(excursion.timeText), &excursion});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.seconds.has_value() != b.seconds.has_value()) return a.seconds.has_value();
    if (a.seconds != b.seconds) return *a.seconds < *b.seconds;
    return a.excursion->firstRecord < b.excursion->firstRecord;
  });
  std::vector<Excursion> sorted;
  sorted.reserve(keyed.size());
  for (const Keyed& k : keyed)
    sorted.push_back(*k.excursion);
  return sorted;
}

std::string SatelliteShortName(Satellite satellite) {
  return satellite == Satellite::Xw2F ? "XW-2F" : "XW-2E";
}

std::string LimitsReportText(const std::vector<Excursion>& excursions, int records, bool csv) {
  const std::vector<Excursion> sorted = ExcursionsByTime(excursions);
  std::string out;
  if (csv) {
    out = "time_utc,satellite,channel,level,first_record,last_record,extreme_value,unit\n";
    for (const Excursion& e : sorted) {
      const Channel& channel = ChannelAt(e.channel);
      out += IsoTimeText(e.timeText) + ',' + SatelliteShortName(e.satellite) + ',' +
             CsvField(channel.name) + ',' + std::string(LevelName(e.level)) + ',' +
             std::to_string(e.firstRecord) + ',' + std::to_string(e.lastRecord) + ',' +
             CsvField(ExtremeText(e)) + ',' + CsvField(channel.unit) + '\n';
    }
    return out;
  }
  const auto reds = std::count_if(sorted.begin(), sorted.end(),
                                  [](const Excursion& e) { return e.level == LimitLevel::Red; });
  out = "Limits: " + std::to_string(sorted.size()) + " excursions (" + std::to_string(reds) +
        " red, " + std::to_string(static_cast<long>(sorted.size()) - reds) + " yellow) in " +
        std::to_string(records) + " records\n";
  if (sorted.empty()) return out;
  std::vector<std::array<std::string, 7>> rows;
  rows.push_back({"Time", "Satellite", "Channel", "Level", "First", "Last", "Extreme"});
  for (const Excursion& e : sorted) {
    const Channel& channel = ChannelAt(e.channel);
    std::string time = SingleLineText(e.timeText);
    std::string extreme = ExtremeText(e);
    if (!channel.unit.empty()) extreme += " " + std::string(channel.unit);
    rows.push_back({time.empty() ? "-" : time, SatelliteShortName(e.satellite),
                    std::string(channel.name), std::string(LevelName(e.level)),
                    std::to_string(e.firstRecord), std::to_string(e.lastRecord), extreme});
  }
  std::array<std::size_t, 7> widths{};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Record numbers to the right, the rest to the left; no blanks after the last column.
      const std::string pad(widths[i] - row[i].size(), ' ');
      const bool number = i == 4 || i == 5;
      if (i > 0) line += "  ";
      line += number ? pad + row[i] : row[i];
      if (!number && i + 1 < row.size()) line += pad;
    }
    out += line + '\n';
  }
  return out;
}

}  // namespace orvanel
