// libFuzzer target: arbitrary bytes as a frame export (byte 0 seeds the sizes of the blocks it is
// fed in). A plain reading written here a second way, a byte at a time, is the reference: the
// byte-order mark and UTF-16 undone, the lines cut at LF, CR LF or CR, each line read by the rules
// frame_export.h documents. Then
//  - ParseExportLine must make of each line what the reference makes of it: blank, bad, or the
//    same frame bytes with the same time;
//  - the reader, fed the export whole and in blocks of random sizes, must hand the decoder the
//    frames and times the reference hands a decoder of its own: the same counts and records, the
//    same number of bad lines and the same first bad line.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/frame_export.h"
#include "decoder/log_decoder.h"
#include "decoder/time_text.h"
#include "fuzz_check.h"
#include "telemetry/record_store.h"

namespace orvanel {
namespace {

using fuzz::Check;

// UTF-16 code units as UTF-8; what UTF-16 cannot stand for becomes U+FFFD.
std::string Utf16ToUtf8(std::span<const std::uint8_t> bytes, bool bigEndian) {
  // put writes one code point as one to four UTF-8 bytes by its range; U+00E9, for example, gives
  // 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
  std::string out;
  const auto put = [&](std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  };
  std::vector<std::uint32_t> units;
  // Bytes are paired into code units in the order the mark chose. An odd last byte is left out
  // here and shows up below as U+FFFD.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(bigEndian ? std::uint32_t{bytes[i]} << 8 | bytes[i + 1]
                              : std::uint32_t{bytes[i + 1]} << 8 | bytes[i]);
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(unit);
    }
  }
  if (bytes.size() % 2 != 0) put(0xFFFD);
  return out;
}

// Only a mark at the very start counts. The UTF-8 mark is cut off, the two UTF-16 marks choose
// little- or big-endian decoding, and any other input is taken byte for byte.
std::string TextOf(std::span<const std::uint8_t> bytes) {
  const auto starts = [&](std::string_view mark) {
    return bytes.size() >= mark.size() && std::memcmp(bytes.data(), mark.data(), mark.size()) == 0;
  };
  if (starts("\xEF\xBB\xBF")) return std::string(bytes.begin() + 3, bytes.end());
  if (starts("\xFF\xFE")) return Utf16ToUtf8(bytes.subspan(2), false);
  if (starts("\xFE\xFF")) return Utf16ToUtf8(bytes.subspan(2), true);
  return std::string(bytes.begin(), bytes.end());
}

// Each LF, CR or CR LF ends a line, so empty lines in between are kept. "a\r\n\rb" gives "a", ""
// and "b". Text that ends with a line break gets no empty last line.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(line);
      line.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct ReferenceLine {
  ExportLine::Kind kind = ExportLine::Kind::Blank;
  std::optional<std::string> time;
  std::vector<std::uint8_t> bytes;
};

// The text is trimmed of blanks and must hold 19 characters that UtcSeconds accepts once a T in
// position 10 is made a space. Those may be followed only by a fraction of at least one digit and
// then an optional Z. The time handed back is those 19 characters alone, with the space.
std::optional<std::string> ReadTime(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  if (text.size() < 19) return std::nullopt;
  std::string time(text.substr(0, 19));
  if (time[10] == 'T') time[10] = ' ';
  if (!UtcSeconds(time)) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9')
      rest.remove_prefix(1);
  }
  if (rest == "Z") rest = {};
  if (!rest.empty()) return std::nullopt;
  return time;
}

// Length is tested before blankness, so an overlong line of spaces is bad. An empty or all-blank
// line keeps the default Blank. Every other line is Bad until it reaches the end as a frame.
ReferenceLine ReadLine(std::string_view line) {
  ReferenceLine result;
  if (line.size() > kMaxExportLineLength) {
    result.kind = ExportLine::Kind::Bad;
    return result;
  }
  bool blank = true;
  for (char c : line)
    blank = blank && IsBlank(c);
  if (blank) return result;
  result.kind = ExportLine::Kind::Bad;
  std::string_view hex = line;
  // Only the first bar splits off the time, and a time that does not read makes the whole line
  // bad.
  if (const std::size_t bar = line.find('|'); bar != std::string_view::npos) {
    result.time = ReadTime(line.substr(0, bar));
    if (!result.time) return result;
    hex = line.substr(bar + 1);
    // An optional third field names the observer; a fourth makes the line bad.
    if (const std::size_t second = hex.find('|'); second != std::string_view::npos) {
      if (hex.find('|', second + 1) != std::string_view::npos) return result;
      hex = hex.substr(0, second);
    }
  }
  // The hex is runs of digits, of either case, split by blanks. Each run must have an even length:
  // "0A 1b2C" gives 0A 1B 2C, while "ABC" or any other character makes the line bad.
  std::size_t i = 0;
  while (i < hex.size()) {
    if (IsBlank(hex[i])) {
      ++i;
      continue;
    }
    std::size_t run = i;
    while (run < hex.size() && HexValue(hex[run]) >= 0)
      ++run;
    if (run < hex.size() && !IsBlank(hex[run])) return result;  // another character
    if ((run - i) % 2 != 0) return result;
    for (; i < run; i += 2)
      result.bytes.push_back(
          static_cast<std::uint8_t>(HexValue(hex[i]) << 4 | HexValue(hex[i + 1])));
  }
  // A line that names a time but has no bytes is bad, not blank.
  if (result.bytes.empty()) return result;
  result.kind = ExportLine::Kind::Frame;
  return result;
}

// Used only in failure messages; "?" covers a value outside the three kinds.
const char* KindName(ExportLine::Kind kind) {
  switch (kind) {
    case ExportLine::Kind::Blank:
      return "blank";
    case ExportLine::Kind::Frame:
      return "a frame";
    case ExportLine::Kind::Bad:
      return "bad";
  }
  return "?";
}

// firstBadLine counts lines from 1 and stays 0 when no line is bad.
struct Outcome {
  LogCounts counts;
  std::uint64_t badLines = 0;
  std::uint64_t firstBadLine = 0;
};

// values and timestampNumbers are compared byte for byte over their whole size; satellite and
// timeText are compared by value.
bool SameRecord(const TelemetryRecord& a, const TelemetryRecord& b) {
  return std::memcmp(a.values.data(), b.values.data(), sizeof a.values) == 0 &&
         a.satellite == b.satellite && a.timeText == b.timeText &&
         std::memcmp(a.timestampNumbers.data(), b.timestampNumbers.data(),
                     sizeof a.timestampNumbers) == 0;
}

// The counts are compared first, then the bad lines, then the number of records, then each record
// in turn.
void CheckSame(const RecordStore& got, const Outcome& gotOutcome, const RecordStore& want,
               const Outcome& wantOutcome, const char* how) {
  const LogCounts& a = gotOutcome.counts;
  const LogCounts& b = wantOutcome.counts;
  Check(a.frames == b.frames && a.recordsStored == b.recordsStored && a.notStored == b.notStored &&
            a.shortFrames == b.shortFrames && a.timestampFrames == b.timestampFrames,
        [&] {
          return std::string(how) + ": " + std::to_string(a.frames) + " frames, " +
                 std::to_string(a.recordsStored) + " records; the reference " +
                 std::to_string(b.frames) + " frames, " + std::to_string(b.recordsStored) +
                 " records";
        });
  Check(gotOutcome.badLines == wantOutcome.badLines &&
            gotOutcome.firstBadLine == wantOutcome.firstBadLine,
        [&] {
          return std::string(how) + ": " + std::to_string(gotOutcome.badLines) +
                 " bad lines, the first line " + std::to_string(gotOutcome.firstBadLine) +
                 "; the reference " + std::to_string(wantOutcome.badLines) + ", line " +
                 std::to_string(wantOutcome.firstBadLine);
        });
  Check(got.RecordCount() == want.RecordCount(), [&] { return std::string(how) + ": records"; });
  // Records are numbered from 1.
  for (int n = 1; n <= got.RecordCount(); ++n) {
    Check(SameRecord(got.Record(n), want.Record(n)),
          [&] { return std::string(how) + ": record " + std::to_string(n) + " differs"; });
  }
}

// Feeds `bytes` to a reader from heap blocks of exactly their size, freed as soon as Feed returns.
Outcome ReadExport(std::span<const std::uint8_t> bytes, RecordStore& store,
                   fuzz::BlockSizes* sizes) {
  // The steps run in this order: the store's run starts, then the decoder's log, then the
  // reader's. At the end the reader's EndLog, which is handed the decoder, runs before the
  // decoder's own EndLog.
  LogDecoder decoder(store);
  FrameExportReader reader;
  store.StartRun();
  decoder.BeginLog();
  reader.BeginLog();
  for (std::size_t at = 0; at < bytes.size();) {
    // Fed whole, the first block is all of the bytes. In blocks, each size from the seed is cut
    // down to what is left.
    const std::size_t n =
        sizes == nullptr ? bytes.size() : std::min(sizes->Next(), bytes.size() - at);
    const auto block = std::make_unique<std::uint8_t[]>(n + 1);
    if (n > 0) std::memcpy(block.get(), bytes.data() + at, n);
    reader.Feed(std::span<const std::uint8_t>(block.get(), n), decoder);
    at += n;
  }
  reader.EndLog(decoder);
  decoder.EndLog();
  return {decoder.Counts(), reader.BadLines(), reader.FirstBadLine()};
}

}  // namespace
}  // namespace orvanel

// An empty input has no seed byte and is skipped; byte 0 seeds the block sizes and the rest is the
// export.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanel;
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);

  // The stores live on from input to input: a store's first record allocates room for thousands.
  static RecordStore want;
  static RecordStore whole;
  static RecordStore inBlocks;
  // Each store starts a new run for each input, this one here and the other two in ReadExport.
  want.StartRun();
  LogDecoder reference(want);
  reference.BeginLog();
  Outcome wantOutcome;
  std::vector<std::uint8_t> frame;
  // The reference path: decode the text, cut it into lines, then read each line both ways.
  const std::vector<std::string> lines = LinesOf(TextOf(bytes));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ReferenceLine line = ReadLine(lines[i]);
    // One frame buffer is reused for every line, so only its first got.positions bytes belong to
    // this line.
    const ExportLine got = ParseExportLine(lines[i], frame);
    Check(got.kind == line.kind, [&] {
      return "line " + std::to_string(i + 1) + " read as " + KindName(got.kind) + ", documented " +
             KindName(line.kind);
    });
    if (line.kind == ExportLine::Kind::Bad) {
      Check(!got.error.empty(), [&] { return "a bad line without a reason"; });
      // Line numbers count from 1, so the first bad line is i + 1.
      if (wantOutcome.badLines++ == 0) wantOutcome.firstBadLine = i + 1;
    }
    if (line.kind != ExportLine::Kind::Frame) continue;
    // A frame is laid out as a 0 byte, the line's bytes and kFend. Bytes 0A 1B give four
    // positions: 00 0A 1B kFend.
    Check(got.positions == line.bytes.size() + 2 && frame[0] == 0 &&
              frame[got.positions - 1] == kFend &&
              std::memcmp(frame.data() + 1, line.bytes.data(), line.bytes.size()) == 0,
          [&] { return "line " + std::to_string(i + 1) + ": the frame's bytes differ"; });
    Check(got.hasTime == line.time.has_value() &&
              (!line.time ||
               std::string_view(got.timeText.data(), got.timeText.size()) == *line.time),
          [&] { return "line " + std::to_string(i + 1) + ": the time differs"; });
    // SetTimeText is called only for lines that carry a time, before their frame is taken.
    if (line.time) reference.SetTimeText(*line.time);
    std::vector<std::uint8_t> positions{0x00};
    positions.insert(positions.end(), line.bytes.begin(), line.bytes.end());
    positions.push_back(kFend);
    // The reference decoder is handed the same layout that was just checked in the parser's frame.
    reference.TakeWholeFrame(positions);
  }
  reference.EndLog();
  wantOutcome.counts = reference.Counts();

  // Both ways of feeding, whole and in blocks, are held to the one reference outcome and store.
  CheckSame(whole, ReadExport(bytes, whole, nullptr), want, wantOutcome, "fed whole");
  fuzz::BlockSizes sizes(seed);
  CheckSame(inBlocks, ReadExport(bytes, inBlocks, &sizes), want, wantOutcome, "fed in blocks");
  return 0;
}
