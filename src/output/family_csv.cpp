/*
 * Writes one profile's records as CSV lines in one of two forms fixed at construction: the classic
 * form (";" after every field, CR LF, every channel a column, nameless ones captioned with the
 * profile's unnamedCaption, values as two-decimal texts) or the plot form ("," between fields, LF,
 * ISO time and satellite name, only named channels, the unit in brackets). HeaderLine and Append
 * walk channels_ in the same order and skip the same channels, so every line's fields stay under
 * their captions.
 */
#include "output/family_csv.h"

#include <cmath>

#include "decoder/time_text.h"
#include "output/csv_writer.h"
#include "output/plot_csv.h"
#include "telemetry/profile_set.h"
#include "telemetry/value_text.h"

namespace orvanel {

// profile_ is held by reference, so the profile must outlive this writer.
FamilyCsvLines::FamilyCsvLines(const Profile& profile, bool plotStyle, char decimalMark)
    : profile_(profile),
      channels_(ChannelsOfProfile(profile)),
      plotStyle_(plotStyle),
      decimalMark_(decimalMark) {}

std::string FamilyCsvLines::HeaderLine() const {
  std::string out;
  if (!plotStyle_) {
    out = "UTC;";
    for (const Channel& channel : channels_) {
      out += channel.name.empty() ? std::string_view(profile_.unnamedCaption) : channel.name;
      out += ';';
    }
    return out + "\r\n";
  }
  out = "time_utc,satellite";
  for (const Channel& channel : channels_) {
    if (channel.name.empty()) continue;
    std::string header(channel.name);
    if (!channel.unit.empty()) header += " [" + std::string(channel.unit) + "]";
    out += ',';
    out += CsvField(header);
  }
  return out + '\n';
}

void FamilyCsvLines::Append(std::string& out, std::string_view timeText, Satellite satellite,
                            const std::uint8_t* bytes) const {
  if (!plotStyle_) {
    AppendSingleLineText(out, timeText);
    out += ';';
    for (const Channel& channel : channels_) {
      const double value = profile_.ChannelValue(channel.number, bytes);
      // A NaN value leaves the field empty but still ends it with ";", keeping the later values in
      // their columns.
      if (!std::isnan(value)) AppendCsvValueText(out, value, decimalMark_);
      out += ';';
    }
    out += "\r\n";
    return;
  }
  out += IsoTimeText(timeText);
  out += ',';
  out += CsvField(SatelliteNameOf(satellite));
  for (const Channel& channel : channels_) {
    if (channel.name.empty()) continue;
    out += ',';
    AppendPlotValueField(out, channel, profile_.ChannelValue(channel.number, bytes));
  }
  out += '\n';
}

}  // namespace orvanel
