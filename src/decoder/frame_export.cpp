#include "decoder/frame_export.h"

#include <algorithm>
#include <cstring>

#include "decoder/kiss_reader.h"
#include "decoder/log_decoder.h"
#include "decoder/time_text.h"

namespace orvanel {
namespace {

constexpr std::uint8_t kNotHex = 0xFF;
constexpr std::uint8_t kBlank = 0xFE;

constexpr std::array<std::uint8_t, 256> MakeHexTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table)
    entry = kNotHex;
  for (int c = '0'; c <= '9'; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  table[' '] = kBlank;
  table['\t'] = kBlank;
  return table;
}
constexpr std::array<std::uint8_t, 256> kHex = MakeHexTable();

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "YYYY-MM-DD hh:mm:ss" of an export's time, or false.
bool ReadTime(std::string_view text, std::array<char, 19>& out) {
  if (text.size() < 19) return false;
  std::memcpy(out.data(), text.data(), 19);
  if (out[10] == 'T') out[10] = ' ';
  if (!UtcSeconds(std::string_view(out.data(), out.size()))) return false;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    if (rest.empty() || !IsDigit(rest.front())) return false;
    while (!rest.empty() && IsDigit(rest.front()))
      rest.remove_prefix(1);
  }
  if (rest == "Z") rest = {};
  return rest.empty();
}

// The bytes of a hex text into `frame`; an error text, or empty.
std::string_view ReadHex(std::string_view text, std::vector<std::uint8_t>& frame) {
  frame.resize(text.size() / 2);
  std::uint8_t* out = frame.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    // Two digits at a time while the text holds nothing else.
    while (end - p >= 2) {
      const std::uint8_t high = kHex[p[0]];
      const std::uint8_t low = kHex[p[1]];
      if ((high | low) >= 16) break;
      *out++ = static_cast<std::uint8_t>(high << 4 | low);
      p += 2;
    }
    if (p == end) break;
    const std::uint8_t c = kHex[*p];
    if (c == kBlank) {
      ++p;
      continue;
    }
    if (c == kNotHex) return *p == 0 ? "a NUL byte" : "a character that is not a hexadecimal digit";
    // A digit whose partner is missing: the end, a blank or another character.
    if (p + 1 == end || kHex[p[1]] == kBlank) return "an odd number of hexadecimal digits";
    return "a character that is not a hexadecimal digit";
  }
  frame.resize(static_cast<std::size_t>(out - frame.data()));
  if (frame.empty()) return "no frame";
  return {};
}

}  // namespace

bool IsFrameExport(std::string_view path, std::span<const std::uint8_t> firstBlock) {
  if (path.size() >= 4) {
    std::string extension(path.substr(path.size() - 4));
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == ".kss") return false;
  }
  if (firstBlock.empty()) return false;
  return std::memchr(firstBlock.data(), kFend, firstBlock.size()) == nullptr;
}

constexpr std::string_view kLineTooLong = "a line longer than 4096 characters";

ExportLine ParseExportLine(std::string_view line, std::vector<std::uint8_t>& frame) {
  ExportLine result;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kMaxExportLineLength) {
    result.kind = ExportLine::Kind::Bad;
    result.error = kLineTooLong;
    return result;
  }
  if (Trim(line).empty()) return result;

  std::string_view hex = line;
  if (const std::size_t bar = line.find('|'); bar != std::string_view::npos) {
    if (!ReadTime(Trim(line.substr(0, bar)), result.timeText)) {
      result.kind = ExportLine::Kind::Bad;
      result.error = "a time that is not YYYY-MM-DD hh:mm:ss";
      return result;
    }
    result.hasTime = true;
    hex = line.substr(bar + 1);
  }
  result.error = ReadHex(hex, frame);
  result.kind = result.error.empty() ? ExportLine::Kind::Frame : ExportLine::Kind::Bad;
  return result;
}

void FrameExportReader::BeginLog() {
  partial_.clear();
  partialTooLong_ = false;
  lineNumber_ = 0;
  badLines_ = 0;
  firstBadLine_ = 0;
  firstBadLineError_.clear();
}

void FrameExportReader::TakeLine(std::string_view line, bool tooLong, LogDecoder& decoder) {
  ++lineNumber_;
  ExportLine parsed;
  if (tooLong) {
    parsed.kind = ExportLine::Kind::Bad;
    parsed.error = kLineTooLong;
  } else {
    parsed = ParseExportLine(line, frame_);
  }
  switch (parsed.kind) {
    case ExportLine::Kind::Blank:
      return;
    case ExportLine::Kind::Bad:
      if (badLines_++ == 0) {
        firstBadLine_ = lineNumber_;
        firstBadLineError_ = parsed.error;
      }
      return;
    case ExportLine::Kind::Frame:
      if (parsed.hasTime) {
        decoder.SetTimeText(std::string_view(parsed.timeText.data(), parsed.timeText.size()));
      }
      decoder.TakeExportFrame(frame_);
      return;
  }
}

void FrameExportReader::Feed(std::span<const std::uint8_t> bytes, LogDecoder& decoder) {
  const char* p = reinterpret_cast<const char*>(bytes.data());
  const char* const end = p + bytes.size();
  while (p < end) {
    const auto* lf =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = lf != nullptr ? lf : end;
    const auto length = static_cast<std::size_t>(stop - p);
    if (partial_.empty() && !partialTooLong_ && lf != nullptr) {
      TakeLine(std::string_view(p, length), false, decoder);
    } else {
      // The line began in an earlier block or goes on in the next one: keep no more of it than
      // a line may hold, plus its CR.
      const std::size_t room = kMaxExportLineLength + 1 - partial_.size();
      if (length > room) partialTooLong_ = true;
      partial_.append(p, std::min(length, room));
      if (lf != nullptr) {
        TakeLine(partial_, partialTooLong_, decoder);
        partial_.clear();
        partialTooLong_ = false;
      }
    }
    p = lf != nullptr ? lf + 1 : end;
  }
}

void FrameExportReader::EndLog(LogDecoder& decoder) {
  if (!partial_.empty() || partialTooLong_) TakeLine(partial_, partialTooLong_, decoder);
  partial_.clear();
  partialTooLong_ = false;
}

}  // namespace orvanel
