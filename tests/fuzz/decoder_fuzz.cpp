// libFuzzer target: arbitrary bytes as the logs of one run (see fuzz_input.h), decoded three ways,
// each checked log by log against the plain byte-at-a-time decoder of reference_decoder.h (counts,
// records bit for bit, time text, timestamp numbers and callsign), and with the store's invariants
// checked after the run:
//  - each log fed whole, and the CSV of that run;
//  - each log fed in blocks of random sizes, every block freed as soon as Feed returns (so that
//    AddressSanitizer sees a decoder that keeps a pointer into it), with the lazily parsed
//    timestamp read and compared with the reference's at random moments: the records must also
//    come out identical to the whole feeding's;
//  - the same logs after a prefilled run with little room left: the records that fit must be the
//    first ones of the whole run, and every other telemetry frame counted as not stored.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/log_decoder.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "output/csv_writer.h"
#include "reference_decoder.h"
#include "telemetry/channel_table.h"
#include "telemetry/record_store.h"

namespace orvanel {
namespace {

using fuzz::BlockSizes;
using fuzz::Check;

// The channels without a quantity, and the two whose value is a constant 1.
constexpr std::array<int, 10> kNamelessChannels = {0, 17, 28, 35, 37, 42, 53, 62, 68, 91};
constexpr std::array<int, 2> kConstantOneChannels = {29, 30};

struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
};

// Every value a channel can take, found by running the channel rules themselves: a rule reads the
// byte at its position and at most the next one, so a frame whose even and odd positions hold a
// and b shows every rule every pair of bytes as (a, b) ranges over all 65536 pairs.
std::array<Range, kChannelCount> ChannelRanges() {
  std::array<Range, kChannelCount> ranges;
  std::array<std::uint8_t, kFrameBufferSize> frame{};
  TelemetryRecord record;  // channels without a rule keep their 0
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(i % 2 == 0 ? a : b);
      }
      DecodeChannels(frame, record);
      for (std::size_t c = 0; c < kChannelCount; ++c) {
        ranges[c].low = std::fmin(ranges[c].low, record.values[c]);
        ranges[c].high = std::fmax(ranges[c].high, record.values[c]);
      }
    }
  }
  return ranges;
}

const std::array<Range, kChannelCount>& Ranges() {
  static const std::array<Range, kChannelCount> ranges = [] {
    // The table and the invariants must speak of the same channels.
    for (const Channel& channel : ChannelTable()) {
      bool listed = false;
      for (int c : kNamelessChannels)
        listed = listed || c == channel.number;
      Check(listed == channel.name.empty(), [&] {
        return "channel " + std::to_string(channel.number) + " nameless in one list only";
      });
    }
    return ChannelRanges();
  }();
  return ranges;
}

void CheckRecord(const TelemetryRecord& record, int n) {
  const auto& ranges = Ranges();
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    const double v = record.values[c];
    Check(std::isfinite(v) && v >= ranges[c].low && v <= ranges[c].high, [&] {
      return "record " + std::to_string(n) + " channel " + std::to_string(c) + " = " +
             std::to_string(v) + " outside " + std::to_string(ranges[c].low) + ".." +
             std::to_string(ranges[c].high);
    });
  }
  for (int c : kNamelessChannels) {
    Check(record.values[static_cast<std::size_t>(c)] == 0, [&] {
      return "record " + std::to_string(n) + " nameless channel " + std::to_string(c) + " not 0";
    });
  }
  for (int c : kConstantOneChannels) {
    Check(record.values[static_cast<std::size_t>(c)] == 1, [&] {
      return "record " + std::to_string(n) + " channel " + std::to_string(c) + " not 1";
    });
  }
  Check(std::isfinite(record.timestampNumbers[0]) && std::isfinite(record.timestampNumbers[1]) &&
            std::isfinite(record.timestampNumbers[2]),
        [&] { return "record " + std::to_string(n) + " timestamp number not finite"; });
}

// Records first..RecordCount() of the run.
void CheckStore(const RecordStore& store, int first) {
  Check(store.RecordCount() >= 0 && store.RecordCount() <= kDefaultMaxRecords,
        [&] { return "RecordCount " + std::to_string(store.RecordCount()); });
  for (int n = first; n <= store.RecordCount(); ++n)
    CheckRecord(store.Record(n), n);
}

// CR LF ends every line and is the only CR or LF; every line holds 93 fields, each ended by ";".
void CheckCsv(const std::string& csv, int records) {
  int lines = 0;
  std::size_t start = 0;
  while (start < csv.size()) {
    const std::size_t lf = csv.find('\n', start);
    Check(lf != std::string::npos, [&] { return "CSV does not end with a line end"; });
    const std::string_view line(csv.data() + start, lf - start);
    Check(!line.empty() && line.back() == '\r' && line.find('\r') == line.size() - 1,
          [&] { return "CSV line " + std::to_string(lines + 1) + " not ended by CR LF alone"; });
    int semicolons = 0;
    for (char c : line)
      semicolons += c == ';';
    Check(semicolons == 93, [&] {
      return "CSV line " + std::to_string(lines + 1) + " holds " + std::to_string(semicolons) +
             " semicolons";
    });
    ++lines;
    start = lf + 1;
  }
  Check(lines == records + 1, [&] {
    return "CSV has " + std::to_string(lines) + " lines for " + std::to_string(records) +
           " records";
  });
}

// Hands `bytes` to the decoder from a heap block of exactly their size, overwritten and freed as
// soon as Feed returns: a read beyond the block or a later read of it is an error.
void FeedFromOwnBlock(LogDecoder& decoder, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    decoder.Feed({});
    return;
  }
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
  std::memcpy(block.get(), bytes.data(), bytes.size());
  decoder.Feed(std::span<const std::uint8_t>(block.get(), bytes.size()));
  std::memset(block.get(), kFend, bytes.size());
}

bool SameRecord(const TelemetryRecord& a, const TelemetryRecord& b) {
  return std::memcmp(a.values.data(), b.values.data(), sizeof a.values) == 0 &&
         a.satellite == b.satellite && a.timeText == b.timeText &&
         std::memcmp(a.timestampNumbers.data(), b.timestampNumbers.data(),
                     sizeof a.timestampNumbers) == 0;
}

// What differs between two records, for the message of a failed check.
std::string RecordDifference(const TelemetryRecord& got, const TelemetryRecord& want) {
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    if (std::memcmp(&got.values[c], &want.values[c], sizeof(double)) != 0) {
      return "channel " + std::to_string(c) + " " + std::to_string(got.values[c]) + " instead of " +
             std::to_string(want.values[c]);
    }
  }
  if (got.timeText != want.timeText) {
    return "time text \"" + got.timeText + "\" instead of \"" + want.timeText + "\"";
  }
  if (got.satellite != want.satellite) return "satellite differs";
  return "timestamp numbers " + std::to_string(got.timestampNumbers[0]) + ";" +
         std::to_string(got.timestampNumbers[1]) + ";" + std::to_string(got.timestampNumbers[2]) +
         " instead of " + std::to_string(want.timestampNumbers[0]) + ";" +
         std::to_string(want.timestampNumbers[1]) + ";" + std::to_string(want.timestampNumbers[2]);
}

bool SameNumbers(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

bool SameCounts(const LogCounts& a, const LogCounts& b) {
  return a.frames == b.frames && a.timestampFrames == b.timestampFrames &&
         a.recordsStored == b.recordsStored && a.notStored == b.notStored &&
         a.shortFrames == b.shortFrames && a.cutOffFrames == b.cutOffFrames &&
         a.malformedEscapes == b.malformedEscapes;
}

std::string CountsText(std::uint64_t frames, std::uint64_t timestampFrames,
                       std::uint64_t recordsStored, std::uint64_t notStored,
                       std::uint64_t shortFrames, std::uint64_t cutOffFrames,
                       std::uint64_t malformedEscapes) {
  return std::to_string(frames) + " frames, " + std::to_string(timestampFrames) + " timestamps, " +
         std::to_string(recordsStored) + " stored, " + std::to_string(notStored) + " not stored, " +
         std::to_string(shortFrames) + " short, " + std::to_string(cutOffFrames) + " cut off, " +
         std::to_string(malformedEscapes) + " malformed escapes";
}

// The decoder's counts against the reference's; `soFar` leaves out the two that are only final
// when the log ends (cut-off frames and malformed escapes).
void CheckCountsAgainstReference(const LogCounts& got, const fuzz::ReferenceCounts& want,
                                 bool soFar, const char* where) {
  const bool same = got.frames == want.frames && got.timestampFrames == want.timestampFrames &&
                    got.recordsStored == want.recordsStored && got.notStored == want.notStored &&
                    got.shortFrames == want.shortFrames &&
                    (soFar || (got.cutOffFrames == want.cutOffFrames &&
                               got.malformedEscapes == want.malformedEscapes));
  Check(same, [&] {
    return std::string(where) + ": decoder counts " +
           CountsText(got.frames, got.timestampFrames, got.recordsStored, got.notStored,
                      got.shortFrames, got.cutOffFrames, got.malformedEscapes) +
           "; reference " +
           CountsText(want.frames, want.timestampFrames, want.recordsStored, want.notStored,
                      want.shortFrames, want.cutOffFrames, want.malformedEscapes);
  });
}

// The time text and numbers the decoder gives now against the reference's.
void CheckTimestampAgainstReference(LogDecoder& decoder, const fuzz::ReferenceDecoder& reference,
                                    const char* where) {
  Check(decoder.LastTimeText() == reference.TimeText(), [&] {
    return std::string(where) + ": time text \"" + decoder.LastTimeText() +
           "\", the reference's \"" + reference.TimeText() + "\"";
  });
  Check(SameNumbers(decoder.LastTimestampNumbers(), reference.Numbers()),
        [&] { return std::string(where) + ": timestamp numbers differ from the reference's"; });
}

struct RunResult {
  std::vector<LogCounts> counts;
  std::string lastTimeText;
  std::array<double, 3> lastExtras{};
  std::string lastCallsign;
};

// Decodes the logs into `store`, whose run holds first - 1 records already, and checks every log
// against the reference decoder fed the same bytes: its counts, its records and the timestamp the
// decoder gives at its end, and with a chunker also the timestamp and counts at random moments
// inside the log.
RunResult Decode(RecordStore& store, const fuzz::Input& input, BlockSizes* chunker, int first) {
  LogDecoder decoder(store);
  fuzz::ReferenceDecoder reference(store.MaxRecords() - (first - 1));
  RunResult result;
  std::size_t referenceRecords = 0;
  for (std::span<const std::uint8_t> log : input.logs) {
    decoder.BeginLog();
    reference.BeginLog();
    if (chunker == nullptr) {
      FeedFromOwnBlock(decoder, log);
      reference.Feed(log);
    } else {
      for (std::size_t at = 0; at < log.size();) {
        const std::size_t n = std::min(chunker->Next(), log.size() - at);
        FeedFromOwnBlock(decoder, log.subspan(at, n));
        reference.Feed(log.subspan(at, n));
        at += n;
        if (chunker->Random() % 4 == 0) {  // the timestamp read at random moments too
          CheckTimestampAgainstReference(decoder, reference, "inside a log fed in blocks");
          CheckCountsAgainstReference(decoder.Counts(), reference.Counts(), true,
                                      "inside a log fed in blocks");
        }
      }
    }
    decoder.EndLog();
    reference.EndLog();
    const LogCounts& c = decoder.Counts();
    Check(c.timestampFrames + c.recordsStored + c.notStored + c.shortFrames + c.cutOffFrames <=
              c.frames,
          [&] { return "a log counts more kinds of frames than frames"; });
    CheckCountsAgainstReference(c, reference.Counts(), false, "at the end of a log");
    CheckTimestampAgainstReference(decoder, reference, "at the end of a log");
    if (decoder.HasReadFrame()) {
      Check(decoder.LastSourceCallsign() == reference.Callsign(), [&] {
        return "source callsign \"" + decoder.LastSourceCallsign() + "\", the reference's \"" +
               reference.Callsign() + "\"";
      });
    }
    const std::vector<TelemetryRecord>& want = reference.Records();
    Check(static_cast<std::size_t>(store.RecordCount() - (first - 1)) == want.size(), [&] {
      return "the run holds " + std::to_string(store.RecordCount() - (first - 1)) +
             " new records, the reference " + std::to_string(want.size());
    });
    for (; referenceRecords < want.size(); ++referenceRecords) {
      const int n = first + static_cast<int>(referenceRecords);
      const TelemetryRecord got = store.Record(n);
      Check(SameRecord(got, want[referenceRecords]), [&] {
        return "record " + std::to_string(n) + ": " +
               RecordDifference(got, want[referenceRecords]) + " (reference)";
      });
    }
    result.counts.push_back(c);
  }
  CheckStore(store, first);
  result.lastTimeText = decoder.LastTimeText();
  result.lastExtras = decoder.LastTimestampNumbers();
  result.lastCallsign = decoder.LastSourceCallsign();
  return result;
}

}  // namespace
}  // namespace orvanel

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)orvanel::Ranges();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanel;
  // Reused from input to input, as the program reuses its store from run to run.
  static RecordStore whole;
  static RecordStore chunked;
  static RecordStore prefilled;

  const fuzz::Input input = fuzz::SplitInput(std::span<const std::uint8_t>(data, size));

  whole.StartRun();
  const RunResult a = Decode(whole, input, nullptr, 1);
  std::uint64_t stored = 0;
  std::uint64_t notStored = 0;
  for (const LogCounts& c : a.counts) {
    stored += c.recordsStored;
    notStored += c.notStored;
  }
  Check(stored == static_cast<std::uint64_t>(whole.RecordCount()) && notStored == whole.NotStored(),
        [&] { return "the logs' counts do not add up to the run's"; });
  CheckCsv(CsvText(whole, '.'), whole.RecordCount());

  chunked.StartRun();
  BlockSizes chunker(input.chunkSeed);
  const RunResult b = Decode(chunked, input, &chunker, 1);
  Check(chunked.RecordCount() == whole.RecordCount() && chunked.NotStored() == whole.NotStored(),
        [&] {
          return "fed in blocks: " + std::to_string(chunked.RecordCount()) +
                 " records, whole: " + std::to_string(whole.RecordCount());
        });
  for (int n = 1; n <= whole.RecordCount(); ++n) {
    Check(SameRecord(whole.Record(n), chunked.Record(n)),
          [&] { return "record " + std::to_string(n) + " differs when fed in blocks"; });
  }
  for (std::size_t i = 0; i < a.counts.size(); ++i) {
    Check(SameCounts(a.counts[i], b.counts[i]),
          [&] { return "log " + std::to_string(i + 1) + " counts differ when fed in blocks"; });
  }
  Check(a.lastTimeText == b.lastTimeText &&
            std::memcmp(a.lastExtras.data(), b.lastExtras.data(), sizeof a.lastExtras) == 0 &&
            a.lastCallsign == b.lastCallsign,
        [&] { return "decoder state differs when fed in blocks"; });

  // The records that fit after a nearly full run are the first of the whole run; none is lost
  // without being counted.
  const int before = kDefaultMaxRecords - input.headroom;
  prefilled.StartRun();
  const std::array<std::uint8_t, kTelemetryByteCount> blank{};
  for (int i = 0; i < before; ++i)
    prefilled.Append(blank.data(), {}, {}, Satellite::Xw2E);
  const RunResult c = Decode(prefilled, input, nullptr, before + 1);
  const std::uint64_t telemetry = stored + notStored;
  const std::uint64_t fit =
      std::min<std::uint64_t>(telemetry, static_cast<std::uint64_t>(input.headroom));
  Check(static_cast<std::uint64_t>(prefilled.RecordCount()) ==
                static_cast<std::uint64_t>(before) + fit &&
            prefilled.NotStored() == telemetry - fit,
        [&] {
          return "near the limit: " + std::to_string(prefilled.RecordCount()) + " records, " +
                 std::to_string(prefilled.NotStored()) + " not stored of " +
                 std::to_string(telemetry);
        });
  for (int n = 1; n <= static_cast<int>(fit); ++n) {
    Check(SameRecord(whole.Record(n), prefilled.Record(before + n)),
          [&] { return "record " + std::to_string(n) + " differs near the limit"; });
  }
  std::uint64_t prefilledNotStored = 0;
  for (const LogCounts& counts : c.counts)
    prefilledNotStored += counts.notStored;
  Check(prefilledNotStored == prefilled.NotStored(),
        [&] { return "near the limit: not stored miscounted"; });
  return 0;
}
