#include "decoder/log_decoder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "telemetry/channel_table.h"

namespace orvanel {
namespace {

constexpr std::uint8_t kTimestampCommand = 9;
// Positions 1..88 and the closing FEND.
constexpr int kMinTelemetryFrameLength = kTelemetryLastPosition + 1;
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

// True when positions 9..15 decode to exactly BJ1SF or BJ1SG. Most frames are telemetry, so the
// usual layout ("BJ1SF " with SSID 0) is recognised without building the text.
bool IsSatelliteSource(const std::uint8_t* address) {
  constexpr std::uint8_t kCommon[5] = {'B' << 1, 'J' << 1, '1' << 1, 'S' << 1, 0};
  if ((address[6] & 0x1E) != 0) return false;  // an SSID above 0 is another station
  bool common = (address[5] & 0xFE) == (' ' << 1);
  for (int i = 0; i < 4 && common; ++i)
    common = (address[i] & 0xFE) == kCommon[i];
  if (common) {
    const std::uint8_t last = address[4] & 0xFE;
    return last == ('F' << 1) || last == ('G' << 1);
  }
  char text[16];
  const std::string_view callsign(text, DecodeSource(address, text));
  return callsign == "BJ1SF" || callsign == "BJ1SG";
}

// "YYYY-MM-DD hh:mm:ss" of a count of milliseconds since 1970-01-01 UTC.
std::string UtcText(std::uint64_t milliseconds) {
  const auto seconds = static_cast<std::int64_t>(milliseconds / 1000);
  std::int64_t days = seconds / 86400;
  const std::int64_t secondOfDay = seconds % 86400;
  // Civil date from a day count (proleptic Gregorian calendar).
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(secondOfDay / 3600),
                static_cast<long long>(secondOfDay / 60 % 60),
                static_cast<long long>(secondOfDay % 60));
  return text;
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
  return std::string(text, DecodeSource(&frame.FrameBuffer[8], text));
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
  double parsed = 0;
  const auto result = std::from_chars(field.data() + i, field.data() + field.size(), parsed,
                                      std::chars_format::general);
  if (result.ec != std::errc()) return 0;
  return negative ? -parsed : parsed;
}

void LogDecoder::BeginLog() {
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
double LogDecoder::LastExtra1() {
  ApplyPendingTimestamp();
  return lastExtra_[0];
}
double LogDecoder::LastExtra2() {
  ApplyPendingTimestamp();
  return lastExtra_[1];
}
double LogDecoder::LastExtra3() {
  ApplyPendingTimestamp();
  return lastExtra_[2];
}

void LogDecoder::OnFrame(const Frame& frame, bool atEndOfFile) {
  ++counts_.frames;
  hasFrame_ = true;
  std::memcpy(lastAddress_.data(), &frame.FrameBuffer[8], lastAddress_.size());

  if (frame.At(1) == kTimestampCommand) {
    ++counts_.timestampFrames;
    TakeTimestamp(frame);
    return;
  }

  if (!IsSatelliteSource(lastAddress_.data())) return;
  if (atEndOfFile) {
    ++counts_.cutOffFrames;
    return;
  }
  if (frame.FrameLength < kMinTelemetryFrameLength) {
    ++counts_.shortFrames;
    return;
  }
  list4_.push_back(static_cast<std::uint16_t>(frame.FrameLength));
  TelemetryRecord* record = store_.Append();
  if (record == nullptr) {
    ++counts_.notStored;
    return;
  }
  ApplyPendingTimestamp();
  record->TimeText = lastTimeText_;
  record->Extra1 = lastExtra_[0];
  record->Extra2 = lastExtra_[1];
  record->Extra3 = lastExtra_[2];
  DecodeChannels(frame.FrameBuffer, *record);
  ++counts_.recordsStored;
}

void LogDecoder::TakeTimestamp(const Frame& frame) {
  // The text runs from position 2 to the one before the closing FEND, at most to the buffer's end.
  const int end = std::min(frame.FrameLength - 1, kFrameBufferSize);
  const std::uint8_t* first = &frame.FrameBuffer[1];
  const std::size_t length = end >= 2 ? static_cast<std::size_t>(end - 1) : 0;

  if (frame.FrameLength == kBinaryTimestampFrameLength && frame.At(2) == 0x00) {
    // Binary timestamps only set the time text, so a pending text's numbers must be kept.
    ApplyPendingTimestamp();
    std::uint64_t milliseconds = 0;
    for (int position = 2; position <= 9; ++position) {
      milliseconds = (milliseconds << 8) | frame.At(position);
    }
    lastTimeText_ = UtcText(milliseconds);
    return;
  }

  const std::string_view text(reinterpret_cast<const char*>(first), length);
  // Up to three ';' matter: a text with all three numbers replaces every field.
  std::ptrdiff_t semicolons = 0;
  for (std::size_t i = 0; i < text.size() && semicolons < 3; ++i)
    semicolons += text[i] == ';';
  // The pending text's numbers matter only where the new text has no field of its own.
  if (hasPending_ && pendingSemicolons_ > semicolons) ApplyPendingTimestamp();
  std::memcpy(pendingText_.data(), text.data(), text.size());
  pendingLength_ = text.size();
  pendingSemicolons_ = semicolons;
  hasPending_ = true;
}

void LogDecoder::ApplyPendingTimestamp() {
  if (!hasPending_) return;
  hasPending_ = false;
  const std::string_view text(pendingText_.data(), pendingLength_);
  std::size_t start = 0;
  for (int field = 0; field <= 3; ++field) {
    const std::size_t stop = text.find(';', start);
    const std::string_view piece =
        text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
    if (field == 0) {
      lastTimeText_.assign(piece);
    } else {
      lastExtra_[field - 1] = LeadingNumber(piece);
    }
    if (stop == std::string_view::npos) break;
    start = stop + 1;
  }
}

}  // namespace orvanel
