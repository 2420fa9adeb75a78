/*
 * Builds semicolon-separated telemetry text: a UTC column, then one column per ChannelTable
 * channel, each line ending in CRLF. CsvText builds the whole text in memory; WriteCsvFile streams
 * blocks to a file through FamilyRecordLines. Both number records from 1 to RecordCount and write
 * only records whose satellite belongs to the requested family. Family 0 records held in the
 * store's raw form go through CsvLineWriter, which fills one buffer allocated up front. Family 0
 * records not held raw are rendered from their TelemetryRecord by AppendCsvLine.
 */
#include "output/csv_writer.h"

#include <optional>

#include "output/family_csv.h"
#include "output/file_output.h"
#include "telemetry/profile_set.h"

#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/value_text.h"

namespace orvanel {

// Each caption, including the last, is followed by ';', matching data lines, where every value is
// followed by ';'.
void AppendCsvHeader(std::string& out) {
  out += "UTC;";
  for (const Channel& channel : ChannelTable()) {
    out += channel.Caption();
    out += ';';
  }
  out += "\r\n";
}

void AppendCsvValueText(std::string& out, double value, char decimalMark) {
  AppendTwoDecimalText(out, value, decimalMark);
}

namespace {
std::vector<int> EveryChannel() {
  std::vector<int> channels;
  for (int channel = 0; channel < kChannelCount; ++channel)
    channels.push_back(channel);
  return channels;
}
}  // namespace

CsvLineWriter::CsvLineWriter(char decimalMark)
    : fields_(EveryChannel(), [decimalMark](std::string& out, const Channel&, double value) {
        AppendCsvValueText(out, value, decimalMark);
        out += ';';
      }) {
  // Sized once for a time text of at most kTimeRoom characters; Append writes time texts into this
  // buffer only when they fit.
  line_ = std::make_unique<char[]>(WriteRoom(kTimeRoom));
}

char* CsvLineWriter::WriteTime(char* at, std::string_view timeText) {
  // CR and LF become spaces, so a line break inside the time cannot split a CSV row.
  for (const char c : timeText)
    *at++ = c == '\r' || c == '\n' ? ' ' : c;
  *at++ = ';';
  return at;
}

void CsvLineWriter::Append(std::string& out, std::string_view timeText,
                           const std::uint8_t* telemetry) {
  // A longer time would not fit in line_, so it goes straight to `out` with its own ';', and only
  // the channel fields are written into the buffer.
  if (timeText.size() > kTimeRoom) {
    AppendSingleLineText(out, timeText);
    const char* end = fields_.Write(line_.get(), telemetry);
    out += ';';
    out.append(line_.get(), static_cast<std::size_t>(end - line_.get()));
    out += "\r\n";
    return;
  }
  const char* end = Write(line_.get(), timeText, telemetry);
  out.append(line_.get(), static_cast<std::size_t>(end - line_.get()));
}

namespace {

// The lines of a run's records of one family: the XW-2E/F family's (0) by the fast writer, an
// added profile's by its own channels. Records of other families are left out.
class FamilyRecordLines {
 public:
  FamilyRecordLines(std::size_t family, char decimalMark) : family_(family), mark_(decimalMark) {
    if (family_ == 0) {
      xw2_.emplace(decimalMark);
    } else {
      other_.emplace(ProfileAt(family_), false, decimalMark);
    }
  }
  std::string Header() const { return other_ ? other_->HeaderLine() : CsvHeaderLine(); }
  void Append(std::string& out, const RecordStore& store, int n) {
    const Satellite satellite = store.SatelliteOf(n);
    // Records of another family are dropped here.
    if (SatelliteAt(satellite).profile != family_) return;
    if (other_) {
      other_->Append(out, store.TimeText(n), satellite, store.TelemetryBytes(n));
      return;
    }
    xw2_->Prefetch(store.TelemetryBytes(n + 1));
    // Holds(n) picks the raw-bytes path; any other record is rendered from its decoded values.
    if (store.Holds(n)) {
      xw2_->Append(out, store.TimeText(n), store.TelemetryBytes(n));
    } else {
      AppendCsvLine(out, store.Record(n), mark_);
    }
  }

 private:
  std::size_t family_;
  char mark_;
  std::optional<CsvLineWriter> xw2_;
  std::optional<FamilyCsvLines> other_;
};

}  // namespace

std::string CsvText(const RecordStore& store, char decimalMark, std::size_t family) {
  // Other families take the same per-record path as the file writer; family 0 gets the loop below,
  // with its output size reserved in advance.
  if (family != 0) {
    FamilyRecordLines lines(family, decimalMark);
    std::string out = lines.Header();
    for (int n = 1; n <= store.RecordCount(); ++n)
      lines.Append(out, store, n);
    return out;
  }
  std::string out;
  // Reserves 8 bytes per channel for the header and each record: 1000 records and 10 channels
  // reserve 1001 × 10 × 8 = 80080 bytes.
  out.reserve(static_cast<std::size_t>(store.RecordCount() + 1) * kChannelCount * 8);
  AppendCsvHeader(out);
  CsvLineWriter lines(decimalMark);
  for (int n = 1; n <= store.RecordCount(); ++n) {
    lines.Prefetch(store.TelemetryBytes(n + 1));
    // The prefetch above runs before this filter, so records that are skipped still trigger a
    // prefetch of the next one.
    if (!IsBuiltInSatellite(store.SatelliteOf(n))) continue;  // another family's record
    if (store.Holds(n)) {
      lines.Append(out, store.TimeText(n), store.TelemetryBytes(n));
    } else {
      AppendCsvLine(out, store.Record(n), decimalMark);
    }
  }
  return out;
}

std::string WriteCsvFile(const std::string& path, const RecordStore& store, char decimalMark,
                         std::size_t family) {
  FamilyRecordLines lines(family, decimalMark);
  // Every family, 0 included, streams through FamilyRecordLines here.
  return WriteFileInBlocks(path, lines.Header(), store.RecordCount(),
                           [&](std::string& out, int n) { lines.Append(out, store, n); });
}

std::string CsvHeaderLine() {
  std::string out;
  AppendCsvHeader(out);
  return out;
}

// Writes one column for each entry of record.values, in their stored order; like the other lines,
// it ends in ";" and CRLF.
void AppendCsvLine(std::string& out, const TelemetryRecord& record, char decimalMark) {
  AppendSingleLineText(out, record.timeText);
  out += ';';
  for (const double value : record.values) {
    AppendCsvValueText(out, value, decimalMark);
    out += ';';
  }
  out += "\r\n";
}

}  // namespace orvanel
