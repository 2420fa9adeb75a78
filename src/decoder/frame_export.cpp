#include "decoder/frame_export.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "decoder/kiss_reader.h"
#include "decoder/log_decoder.h"
#include "decoder/text_trim.h"
#include "decoder/time_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// True when text[at], text[at + 1] are digits forming a number up to `maximum`.
bool TwoDigits(std::string_view text, std::size_t at, int maximum) {
  if (!IsDigit(text[at]) || !IsDigit(text[at + 1])) return false;
  return (text[at] - '0') * 10 + (text[at + 1] - '0') <= maximum;
}

// "YYYY-MM-DD hh:mm:ss" of an export's time, or false. The lines of an export share a few dates,
// so the last date found good is remembered and only the time of day is checked again.
bool ReadTime(std::string_view text, std::array<char, 19>& out) {
  thread_local std::array<char, 10> lastGoodDate{};
  thread_local bool haveGoodDate = false;
  if (text.size() < 19) return false;
  std::memcpy(out.data(), text.data(), 19);
  if (out[10] == 'T') out[10] = ' ';
  const std::string_view time(out.data(), out.size());
  if (haveGoodDate && std::memcmp(out.data(), lastGoodDate.data(), lastGoodDate.size()) == 0) {
    if (out[10] != ' ' || out[13] != ':' || out[16] != ':' || !TwoDigits(time, 11, 23) ||
        !TwoDigits(time, 14, 59) || !TwoDigits(time, 17, 59)) {
      return false;
    }
  } else {
    if (!UtcSeconds(time)) return false;
    std::memcpy(lastGoodDate.data(), out.data(), lastGoodDate.size());
    haveGoodDate = true;
  }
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

#if defined(__SSE2__)
// Decodes 16 hex digits at p into 8 bytes at out; false (nothing written) when any of the 16
// characters is no hex digit.
inline bool DecodeSixteen(const unsigned char* p, std::uint8_t* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Shifted so that '0'..'9' (and 'a'..'f' once lower-cased) become the lowest signed bytes:
  // one signed compare then tells a digit from every other byte.
  const __m128i isDigit =
      _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x50)), _mm_set1_epi8(static_cast<char>(0x8A)));
  const __m128i isLetter =
      _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x1F)),
                     _mm_set1_epi8(static_cast<char>(0x86)));
  if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
  // A digit's value is its low four bits; a letter's low four bits are 1..6 for a..f.
  const __m128i value = _mm_add_epi8(_mm_and_si128(v, _mm_set1_epi8(0x0F)),
                                     _mm_and_si128(isLetter, _mm_set1_epi8(9)));
  // Each 16-bit lane holds a high digit in its low byte and a low digit in its high byte.
  const __m128i bytes = _mm_and_si128(
      _mm_or_si128(_mm_slli_epi16(value, 4), _mm_srli_epi16(value, 8)), _mm_set1_epi16(0x00FF));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(bytes, bytes));
  return true;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define ORVANEL_HEX_AVX2 1
// The same as DecodeSixteen, 32 digits at a time, for as long as the text holds digits alone;
// returns how many digits it decoded. Built for AVX2 and used only where the processor has it.
__attribute__((target("avx2"))) std::size_t DecodeDigitRunAvx2(const unsigned char* p,
                                                               std::size_t length,
                                                               std::uint8_t* out) {
  std::size_t done = 0;
  for (; length - done >= 32; done += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + done));
    const __m256i isDigit = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x8A)),
                                              _mm256_add_epi8(v, _mm256_set1_epi8(0x50)));
    const __m256i isLetter = _mm256_cmpgt_epi8(
        _mm256_set1_epi8(static_cast<char>(0x86)),
        _mm256_add_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8(0x1F)));
    if (_mm256_movemask_epi8(_mm256_or_si256(isDigit, isLetter)) != -1) break;
    const __m256i value = _mm256_add_epi8(_mm256_and_si256(v, _mm256_set1_epi8(0x0F)),
                                          _mm256_and_si256(isLetter, _mm256_set1_epi8(9)));
    const __m256i bytes =
        _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(value, 4), _mm256_srli_epi16(value, 8)),
                         _mm256_set1_epi16(0x00FF));
    // Packing works per 128-bit half: the two halves' eight bytes are quadwords 0 and 2.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(bytes, bytes), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done / 2), _mm256_castsi256_si128(packed));
  }
  return done;
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2") != 0;
  return have;
}
#endif

// The bytes of a hex text into `frame` from index 1 on; an error text, or empty. `frame` must
// hold room for them.
std::string_view ReadHex(std::string_view text, std::vector<std::uint8_t>& frame,
                         std::size_t& count) {
  std::uint8_t* const first = frame.data() + 1;
  std::uint8_t* out = first;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
#if defined(__SSE2__)
    const auto* const run = p;
#if defined(ORVANEL_HEX_AVX2)
    if (HaveAvx2()) {
      const std::size_t digits = DecodeDigitRunAvx2(p, static_cast<std::size_t>(end - p), out);
      p += digits;
      out += digits / 2;
    }
#endif
    // Sixteen digits at a time while the text holds nothing else: most lines are digits alone.
    while (end - p >= 16 && DecodeSixteen(p, out)) {
      out += 8;
      p += 16;
    }
    // The rest of a line of digits alone: once more over the last 16, which overlap digits
    // already decoded (and write the same bytes again).
    const auto rest = end - p;
    if (rest > 0 && rest < 16 && rest % 2 == 0 && p - run >= 16 - rest &&
        DecodeSixteen(end - 16, out - (16 - rest) / 2)) {
      out += rest / 2;
      p = end;
      break;
    }
#endif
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
  count = static_cast<std::size_t>(out - first);
  if (count == 0) return "no frame";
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
  const auto opensWith = [&](std::initializer_list<std::uint8_t> mark) {
    return firstBlock.size() >= mark.size() &&
           std::equal(mark.begin(), mark.end(), firstBlock.begin());
  };
  if (opensWith({0xEF, 0xBB, 0xBF}) || opensWith({0xFF, 0xFE}) || opensWith({0xFE, 0xFF})) {
    return true;
  }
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
  // Most lines start with a digit: only a line that starts with a blank can be blank.
  if (line.empty() || (IsBlank(line.front()) && TrimBlanks(line).empty())) return result;

  std::string_view hex = line;
  if (const std::size_t bar = line.find('|'); bar != std::string_view::npos) {
    if (!ReadTime(TrimBlanks(line.substr(0, bar)), result.timeText)) {
      result.kind = ExportLine::Kind::Bad;
      result.error = "a time that is not YYYY-MM-DD hh:mm:ss";
      return result;
    }
    result.hasTime = true;
    hex = line.substr(bar + 1);
    if (const std::size_t second = hex.find('|'); second != std::string_view::npos) {
      result.observer = TrimBlanks(hex.substr(second + 1));
      hex = hex.substr(0, second);
      if (result.observer.find('|') != std::string_view::npos) {
        result.kind = ExportLine::Kind::Bad;
        result.error = "more than three fields";
        return result;
      }
    }
  }
  // Room for the command byte, every byte the digits can make, and the closing FEND.
  if (frame.size() < hex.size() / 2 + 2) frame.resize(hex.size() / 2 + 2);
  std::size_t count = 0;
  result.error = ReadHex(hex, frame, count);
  if (!result.error.empty()) {
    result.kind = ExportLine::Kind::Bad;
    return result;
  }
  result.kind = ExportLine::Kind::Frame;
  frame[0] = 0x00;
  frame[count + 1] = kFend;
  result.positions = count + 2;
  return result;
}

void FrameExportReader::BeginLog() {
  encoding_ = Encoding::Unknown;
  headSize_ = 0;
  haveOddByte_ = false;
  highSurrogate_ = 0;
  afterCr_ = false;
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
      decoder.TakeWholeFrame(std::span<const std::uint8_t>(frame_.data(), parsed.positions));
      return;
  }
}

void FrameExportReader::Feed(std::span<const std::uint8_t> bytes, LogDecoder& decoder) {
  if (encoding_ == Encoding::Unknown) ReadByteOrderMark(bytes, decoder);
  if (bytes.empty()) return;
  if (encoding_ == Encoding::Utf8) {
    FeedText(bytes, decoder);
  } else {
    FeedUtf16(bytes, decoder);
  }
}

void FrameExportReader::ReadByteOrderMark(std::span<const std::uint8_t>& bytes,
                                          LogDecoder& decoder) {
  static constexpr std::array<std::uint8_t, 3> kUtf8Mark = {0xEF, 0xBB, 0xBF};
  while (encoding_ == Encoding::Unknown && !bytes.empty()) {
    head_[headSize_++] = bytes.front();
    bytes = bytes.subspan(1);
    if (headSize_ == 2 && head_[0] == 0xFF && head_[1] == 0xFE) {
      encoding_ = Encoding::Utf16LittleEndian;
    } else if (headSize_ == 2 && head_[0] == 0xFE && head_[1] == 0xFF) {
      encoding_ = Encoding::Utf16BigEndian;
    } else if (headSize_ == 3 && head_ == kUtf8Mark) {
      encoding_ = Encoding::Utf8;
    } else if (!(headSize_ == 1 && (head_[0] == 0xFF || head_[0] == 0xFE)) &&
               !std::equal(head_.begin(), head_.begin() + static_cast<std::ptrdiff_t>(headSize_),
                           kUtf8Mark.begin())) {
      // No mark: the bytes taken are the export's first.
      encoding_ = Encoding::Utf8;
      FeedText({head_.data(), headSize_}, decoder);
    }
  }
}

char* FrameExportReader::ConvertUnit(std::uint16_t unit, char* out) {
  const auto put = [&out](auto value) { *out++ = static_cast<char>(value); };
  // What stands for a character that UTF-16 cannot hold (a surrogate without its partner), so
  // that its line reads as bad.
  const auto replacement = [&] {
    put(0xEF);
    put(0xBF);
    put(0xBD);
  };
  if (highSurrogate_ != 0) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      const unsigned code = 0x10000u + ((highSurrogate_ - 0xD800u) << 10) + (unit - 0xDC00u);
      put(0xF0 | code >> 18);
      put(0x80 | (code >> 12 & 0x3F));
      put(0x80 | (code >> 6 & 0x3F));
      put(0x80 | (code & 0x3F));
      highSurrogate_ = 0;
      return out;
    }
    replacement();
    highSurrogate_ = 0;
  }
  if (unit < 0x80) {
    put(unit);
  } else if (unit < 0x800) {
    put(0xC0 | unit >> 6);
    put(0x80 | (unit & 0x3F));
  } else if (unit >= 0xD800 && unit <= 0xDBFF) {
    highSurrogate_ = unit;
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    replacement();
  } else {
    put(0xE0 | unit >> 12);
    put(0x80 | (unit >> 6 & 0x3F));
    put(0x80 | (unit & 0x3F));
  }
  return out;
}

void FrameExportReader::FeedUtf16(std::span<const std::uint8_t> bytes, LogDecoder& decoder) {
  const bool bigEndian = encoding_ == Encoding::Utf16BigEndian;
  const auto unitOf = [bigEndian](std::uint8_t first, std::uint8_t second) {
    return static_cast<std::uint16_t>(bigEndian ? first << 8 | second : second << 8 | first);
  };
  // A code unit makes at most three bytes, counting a surrogate pair's four over its two units;
  // a surrogate left waiting by the block before adds three.
  converted_.resize(bytes.size() / 2 * 3 + 9);
  char* const first = converted_.data();
  char* out = first;
  std::size_t i = 0;
  if (haveOddByte_) {
    out = ConvertUnit(unitOf(oddByte_, bytes[0]), out);
    haveOddByte_ = false;
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) {
    const std::uint16_t unit = unitOf(bytes[i], bytes[i + 1]);
    if (unit < 0x80 && highSurrogate_ == 0) {
      *out++ = static_cast<char>(unit);  // an export is ASCII, but for a bad line now and then
    } else {
      out = ConvertUnit(unit, out);
    }
  }
  if (i < bytes.size()) {
    haveOddByte_ = true;
    oddByte_ = bytes[i];
  }
  FeedText({reinterpret_cast<const std::uint8_t*>(first), static_cast<std::size_t>(out - first)},
           decoder);
}

void FrameExportReader::FeedText(std::span<const std::uint8_t> text, LogDecoder& decoder) {
  const char* p = reinterpret_cast<const char*>(text.data());
  const char* const end = p + text.size();
  if (afterCr_ && p < end) {
    if (*p == '\n') ++p;  // the LF of a CR LF that a block boundary split
    afterCr_ = false;
  }
  // The next LF at or after p, or `end` when the block holds none; searched again only once
  // passed, so that a file of CR line ends is not searched to its end at every line.
  const char* nextLf = nullptr;
  while (p < end) {
    if (nextLf == nullptr || nextLf < p) {
      const auto* lf =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      nextLf = lf != nullptr ? lf : end;
    }
    const auto* cr =
        static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(nextLf - p)));
    // The line ends at the first CR or LF; nullptr when it goes on in the next block.
    const char* lineEnd = cr != nullptr ? cr : nextLf != end ? nextLf : nullptr;
    const char* next = end;
    if (cr != nullptr) {
      if (cr + 1 == end) {
        afterCr_ = true;
      } else {
        next = cr + (cr[1] == '\n' ? 2 : 1);
      }
    } else if (lineEnd != nullptr) {
      next = lineEnd + 1;
    }
    const auto length = static_cast<std::size_t>((lineEnd != nullptr ? lineEnd : end) - p);
    if (partial_.empty() && !partialTooLong_ && lineEnd != nullptr) {
      TakeLine(std::string_view(p, length), false, decoder);
    } else {
      // The line began in an earlier block or goes on in the next one: keep no more of it than
      // a line may hold, and a character to tell that it is longer.
      const std::size_t room = kMaxExportLineLength + 1 - partial_.size();
      if (length > room) partialTooLong_ = true;
      partial_.append(p, std::min(length, room));
      if (lineEnd != nullptr) TakePartial(decoder);
    }
    p = next;
  }
}

void FrameExportReader::TakePartial(LogDecoder& decoder) {
  if (!partial_.empty() || partialTooLong_) TakeLine(partial_, partialTooLong_, decoder);
  partial_.clear();
  partialTooLong_ = false;
}

void FrameExportReader::EndLog(LogDecoder& decoder) {
  if (encoding_ == Encoding::Unknown) {
    // An export shorter than a byte-order mark.
    encoding_ = Encoding::Utf8;
    FeedText({head_.data(), headSize_}, decoder);
  }
  if (encoding_ != Encoding::Utf8 && (haveOddByte_ || highSurrogate_ != 0)) {
    // Half a code unit, or a surrogate without its partner, ends the export.
    std::array<char, 8> last{};
    haveOddByte_ = false;
    const char* const end = ConvertUnit(0xFFFD, last.data());
    FeedText({reinterpret_cast<const std::uint8_t*>(last.data()),
              static_cast<std::size_t>(end - last.data())},
             decoder);
  }
  TakePartial(decoder);
}

}  // namespace orvanel
