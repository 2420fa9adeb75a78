#include "decoder/log_decoder.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "decoder/duplicate_filter.h"
#include "decoder/kiss.h"
#include "decoder/time_text.h"
#include "telemetry/channel_table.h"
#include "telemetry/profile_set.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvanel {
namespace {

// Command byte, eight bytes of milliseconds since 1970, closing FEND (or the end of the log).
constexpr int kBinaryTimestampFrameLength = 10;

// Decodes positions 9..15 into `out` (no allocation); returns the callsign's length.
std::size_t DecodeSource(const std::uint8_t* address, char* out) {
  char chars[6];
  for (int i = 0; i < 6; ++i)
    chars[i] = static_cast<char>(ShiftRight(address[i], 1));
  int first = 0;
  int last = 6;
  while (first < last && chars[first] == ' ')
    ++first;
  while (last > first && chars[last - 1] == ' ')
    --last;
  std::size_t length = 0;
  for (int i = first; i < last; ++i)
    out[length++] = chars[i];
  const int ssid = (address[6] & 0x1E) / 2;
  if (ssid > 0) {
    out[length++] = '-';
    if (ssid >= 10) out[length++] = '1';
    out[length++] = static_cast<char>('0' + ssid % 10);
  }
  return length;
}

// The usual layout of positions 9..16, a callsign of up to six characters padded with blanks and
// SSID 0, as one masked 64-bit word: the bits that shifting back drops and those beside the SSID
// do not count. 0 for a callsign that does not fit that layout.
std::uint64_t AddressWord(std::string_view callsign) {
  if (callsign.empty() || callsign.size() > 6 || callsign.find('-') != std::string_view::npos)
    return 0;
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const char c = i < callsign.size() ? callsign[i] : ' ';
    word |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(c << 1)) << (8 * i);
  }
  return word;
}
constexpr std::uint64_t kAddressMask = 0x00'1E'FE'FE'FE'FE'FE'FEull;

// Positions 9..16 (the eight bytes at `address`) as AddressWord lays them out, masked.
std::uint64_t MaskedAddress(const std::uint8_t* address) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, address, sizeof word);
  } else {
    for (int i = 0; i < 8; ++i)
      word |= static_cast<std::uint64_t>(address[i]) << (8 * i);
  }
  return word & kAddressMask;
}

// The number of ';' in text, but at most 3: a text with all three numbers replaces every field.
std::ptrdiff_t CountSemicolonsUpTo3(const char* text, std::size_t size) {
  int count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (size >= 16) {
    // Timestamp texts put their third ';' some 25 bytes in: one mask of the first 64 bytes, whose
    // lowest two bits are then cleared, settles most texts.
    const __m128i semicolon = _mm_set1_epi8(';');
    const std::size_t head = std::min<std::size_t>(size, 64);
    std::uint64_t mask = 0;
    for (; i + 16 <= head; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      mask |= static_cast<std::uint64_t>(
                  static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, semicolon))))
              << i;
    }
    if (i < head) {
      // The last 16 bytes of the head again; a byte seen twice sets the same bit.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + head - 16));
      mask |= static_cast<std::uint64_t>(
                  static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, semicolon))))
              << (head - 16);
    }
    const std::uint64_t withoutFirst = mask & (mask - 1);
    const std::uint64_t withoutSecond = withoutFirst & (withoutFirst - 1);
    if (withoutSecond != 0) return 3;
    count = (mask != 0 ? 1 : 0) + (withoutFirst != 0 ? 1 : 0);
    i = head;
  }
#endif
  for (; i < size && count < 3; ++i)
    count += text[i] == ';';
  return count;
}

}  // namespace

std::uint8_t ShiftRight(std::uint8_t value, int count) {
  std::uint8_t result = value;
  for (int i = 0; i < count; ++i)
    result = static_cast<std::uint8_t>(result >> 1);
  return result;
}

std::string SourceCallsign(const Frame& frame) {
  char text[16];
  return std::string(text, DecodeSource(frame.bytes + 8, text));
}

double LeadingNumber(std::string_view field) {
  std::size_t i = field.find_first_not_of(" \t");
  if (i == std::string_view::npos) return 0;
  bool negative = false;
  if (field[i] == '+' || field[i] == '-') {
    negative = field[i] == '-';
    ++i;
  }
  // Only digits or a decimal point may start a number: "inf" and "nan" are words here.
  if (i == field.size() ||
      !(std::isdigit(static_cast<unsigned char>(field[i])) || field[i] == '.')) {
    return 0;
  }
  // Most fields are whole numbers (counters, frequencies in Hz): up to 15 digits, not followed by
  // a fraction or an exponent, they are read exactly as from_chars reads them, only faster.
  std::size_t end = i;
  std::int64_t whole = 0;
  while (end < field.size() && end - i < 16 && field[end] >= '0' && field[end] <= '9')
    whole = whole * 10 + (field[end++] - '0');
  if (end - i <= 15 &&
      (end == field.size() || (field[end] != '.' && field[end] != 'e' && field[end] != 'E'))) {
    const auto value = static_cast<double>(whole);
    return negative ? -value : value;
  }
  double parsed = 0;
  const auto result = std::from_chars(field.data() + i, field.data() + field.size(), parsed,
                                      std::chars_format::general);
  if (result.ec != std::errc()) return 0;
  return negative ? -parsed : parsed;
}

void LogDecoder::BeginLog() {
  hasPendingBinary_ = false;  // its text is cleared anyway
  ApplyPendingTimestamp();
  reader_.BeginLog();
  counts_ = {};
  lastTimeText_.clear();
}

void LogDecoder::EndLog() {
  reader_.EndLog(*this);
  counts_.malformedEscapes = reader_.MalformedEscapes();
  ApplyPendingTimestamp();
}

std::string LogDecoder::LastSourceCallsign() const {
  char text[16];
  return std::string(text, DecodeSource(lastAddress_.data(), text));
}

const std::string& LogDecoder::LastTimeText() {
  ApplyPendingTimestamp();
  return lastTimeText_;
}
const std::array<double, 3>& LogDecoder::LastTimestampNumbers() {
  ApplyPendingTimestamp();
  return lastNumbers_;
}

// Most frames are telemetry in the usual layout: a short loop over a few words.
inline int LogDecoder::SourceSatellite(const std::uint8_t* address) const {
  const std::uint64_t word = MaskedAddress(address);
  for (std::size_t i = 0; i < sourceCount_; ++i) {
    if (word == sourceWords_[i]) return sourceSatellites_[i];
  }
  return OtherSourceSatellite(address);
}

// The parts of the frame step come before it, so that it takes them in; the rare cases stay out
// of line.
inline bool LogDecoder::TakeTelemetry(const Frame& frame, bool atEndOfFile, int satellite) {
  if (atEndOfFile) {
    ++counts_.cutOffFrames;
    return true;
  }
  if (frame.length < satellites_[static_cast<std::size_t>(satellite)].minLength) {
    ++counts_.shortFrames;
    return true;
  }
  if (span_.has_value()) {
    const TimeSpan::Place place = PlaceInSpan();
    if (place != TimeSpan::Place::Inside) {
      ++(place == TimeSpan::Place::NoTime ? counts_.withoutTime : counts_.outsideSpan);
      return false;
    }
  }
  if (duplicates_ != nullptr && IsMergedDuplicate(frame)) {
    ++counts_.mergedDuplicates;
    return false;
  }
  if (store_.Full()) {
    // Only the count matters: the timestamp stays pending and no byte is copied.
    store_.CountNotStored();
    ++counts_.notStored;
    return true;
  }
  StoreRecord(frame, satellite);
  return true;
}

inline void LogDecoder::TakeTimestamp(const Frame& frame) {
  // The text runs from position 2 to the one before the closing FEND, at most to the buffer's end.
  const int end = std::min(frame.length - 1, kFrameBufferSize);
  const std::uint8_t* first = frame.bytes + 1;
  const std::size_t length = end >= 2 ? static_cast<std::size_t>(end - 1) : 0;

  if (frame.length == kBinaryTimestampFrameLength && frame.At(2) == 0x00) {
    TakeBinaryTimestamp(frame);
    return;
  }

  // Every text sets the time text, so a binary timestamp before it no longer counts.
  hasPendingBinary_ = false;
  const std::string_view text(reinterpret_cast<const char*>(first), length);
  const std::ptrdiff_t semicolons = CountSemicolonsUpTo3(text.data(), text.size());
  // The pending text's numbers matter only where the new text has no field of its own.
  if (hasPending_ && pendingSemicolons_ > semicolons) ApplyPendingTimestamp();
  pendingLength_ = text.size();
  pendingSemicolons_ = semicolons;
  hasPending_ = true;
  if (frame.inBlock) {
    pendingData_ = text.data();  // Feed copies it before the block goes back to the caller
  } else {
    std::memcpy(pendingText_.data(), text.data(), text.size());
    pendingData_ = pendingText_.data();
  }
}

bool LogDecoder::NeedsResolving(const Frame& frame) const {
  if (tap_ != nullptr || heard_ != nullptr || frame.At(1) == kTimestampCommand) return true;
  const int satellite = SourceSatellite(frame.bytes + 8);
  return satellite >= 0 &&
         frame.length >= satellites_[static_cast<std::size_t>(satellite)].minLength &&
         (duplicates_ != nullptr || !store_.Full());
}

void LogDecoder::OnFrame(const Frame& frame, bool atEndOfFile) {
  if (frame.Unresolved() && NeedsResolving(frame)) {
    OnFrame(reader_.Resolve(frame), atEndOfFile);
    return;
  }
  ++counts_.frames;
  if (frame.At(1) == kTimestampCommand) {
    ++counts_.timestampFrames;
    TakeTimestamp(frame);
    if (tap_ != nullptr && (!span_.has_value() || PlaceInSpan() == TimeSpan::Place::Inside))
      tap_->OnFrameTaken(frame, atEndOfFile, LastTimeText());
    return;
  }
  if (heard_ != nullptr && (!span_.has_value() || PlaceInSpan() == TimeSpan::Place::Inside))
    heard_->OnFrameTaken(frame, atEndOfFile, LastTimeText());
  // Timestamp frames carry no address: the satellite label keeps the last station heard.
  hasFrame_ = true;
  std::memcpy(lastAddress_.data(), frame.bytes + 8, lastAddress_.size());
  const int satellite = SourceSatellite(frame.bytes + 8);
  const bool taken = satellite < 0 || TakeTelemetry(frame, atEndOfFile, satellite);
  if (tap_ != nullptr && taken &&
      (!span_.has_value() || PlaceInSpan() == TimeSpan::Place::Inside)) {
    tap_->OnFrameTaken(frame, atEndOfFile, LastTimeText());
  }
}

TimeSpan::Place LogDecoder::PlaceInSpan() {
  ApplyPendingTimestamp();
  return span_->PlaceOfTimeText(lastTimeText_);
}

bool LogDecoder::IsMergedDuplicate(const Frame& frame) {
  ApplyPendingTimestamp();
  // The AX.25 bytes: the command byte and the closing FEND are no part of what was received.
  const int end = std::min(frame.length - 1, kFrameBufferSize);
  const std::span<const std::uint8_t> bytes(frame.bytes + 1, static_cast<std::size_t>(end - 1));
  const DuplicateFilter::Verdict verdict = duplicates_->Check(bytes, UtcSeconds(lastTimeText_));
  if (verdict == DuplicateFilter::Verdict::NotCompared) ++counts_.notComparedForDuplicates;
  return verdict == DuplicateFilter::Verdict::Duplicate;
}

void LogDecoder::TakeWholeFrame(std::span<const std::uint8_t> positions) {
  OnFrame(reader_.WholeFrame(positions.data(), positions.size()), false);
}

void LogDecoder::SetTimeText(std::string_view text) {
  hasPendingBinary_ = false;  // replaced
  ApplyPendingTimestamp();    // a pending text's numbers still count
  lastTimeText_.assign(text);
}

void LogDecoder::Feed(std::span<const std::uint8_t> bytes) {
  reader_.Feed(bytes, *this);
  if (hasPending_ && pendingData_ != pendingText_.data()) {
    std::memcpy(pendingText_.data(), pendingData_, pendingLength_);
    pendingData_ = pendingText_.data();
  }
}

void LogDecoder::TakeBinaryTimestamp(const Frame& frame) {
  // Only set the time text, after a pending text (whose numbers stay); the text is written when a
  // record or a reader takes it, as most binary timestamps are followed by another before that.
  std::uint64_t milliseconds = 0;
  for (int position = 2; position <= 9; ++position) {
    milliseconds = (milliseconds << 8) | frame.At(position);
  }
  pendingMilliseconds_ = milliseconds;
  hasPendingBinary_ = true;
}

void LogDecoder::StoreRecord(const Frame& frame, int satellite) {
  ApplyPendingTimestamp();
  // The frame holds every position of its profile's window.
  const SatelliteFrames& layout = satellites_[static_cast<std::size_t>(satellite)];
  store_.Append(frame.bytes + (layout.firstPosition - 1), layout.byteCount, lastTimeText_,
                lastNumbers_, static_cast<Satellite>(satellite));
  ++counts_.recordsStored;
}

LogDecoder::LogDecoder(RecordStore& store) : store_(store) {
  FreezeProfiles();
  for (std::size_t s = 0; s < SatelliteCount(); ++s) {
    const auto satellite = static_cast<Satellite>(s);
    const Profile& profile = ProfileOf(satellite);
    satellites_.push_back({profile.firstPosition, profile.lastPosition + 1,
                           static_cast<std::size_t>(profile.ByteCount())});
    for (const std::string& callsign : SatelliteAt(satellite).info->callsigns) {
      const std::uint64_t word = AddressWord(callsign);
      if (word != 0 && sourceCount_ < kUsualSources) {
        sourceWords_[sourceCount_] = word;
        sourceSatellites_[sourceCount_++] = static_cast<int>(s);
      }
    }
  }
}

int LogDecoder::OtherSourceSatellite(const std::uint8_t* address) const {
  // Another layout of a callsign (bits that shifting back drops), one with an SSID, a callsign
  // beyond the usual table, or another station.
  char text[16];
  const std::optional<Satellite> satellite =
      SatelliteOfCallsign(std::string_view(text, DecodeSource(address, text)));
  return satellite ? static_cast<int>(*satellite) : -1;
}

void LogDecoder::ApplyPendingTimestamp() {
  if (hasPending_) ApplyPendingText();
  if (hasPendingBinary_) {
    hasPendingBinary_ = false;
    char text[kUtcTextRoom];
    lastTimeText_.assign(text, utcText_(pendingMilliseconds_, text));
  }
}

void LogDecoder::ApplyPendingText() {
  hasPending_ = false;
  const std::string_view text(pendingData_, pendingLength_);
  std::size_t start = 0;
  for (int field = 0; field <= 3; ++field) {
    const std::size_t stop = text.find(';', start);
    const std::string_view piece =
        text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
    if (field == 0) {
      lastTimeText_.assign(piece);
    } else {
      lastNumbers_[static_cast<std::size_t>(field - 1)] = LeadingNumber(piece);
    }
    if (stop == std::string_view::npos) break;
    start = stop + 1;
  }
}

}  // namespace orvanel
