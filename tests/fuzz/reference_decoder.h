// A plain decoder of KISS logs for the decoder fuzz target to compare the program's decoder with.
// It reads one byte at a time into one 512-byte frame buffer that is never cleared, exactly as the
// framing rules in kiss_reader.h and the frame step in log_decoder.h say, and keeps everything it
// finds in plain containers: no views into the caller's bytes, nothing parsed later than the frame
// that carries it, no kept positions beyond the buffer itself, no block-wise scanning. It shares
// only the channel rules, the leading-number rule and the formatting of binary times with the
// program, so its records are what the rules make of a log, reached a second way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoder/kiss_reader.h"
#include "decoder/log_decoder.h"
#include "decoder/time_text.h"
#include "telemetry/channel_table.h"
#include "telemetry/record_store.h"

namespace orvanel::fuzz {

struct ReferenceCounts {
  std::uint64_t frames = 0;
  std::uint64_t timestampFrames = 0;
  std::uint64_t recordsStored = 0;
  std::uint64_t notStored = 0;
  std::uint64_t shortFrames = 0;
  std::uint64_t cutOffFrames = 0;
  std::uint64_t malformedEscapes = 0;
};

class ReferenceDecoder {
 public:
  // A run that has room for `room` more records.
  explicit ReferenceDecoder(int room) : room_(room) {}

  void BeginLog() {
    inFrame_ = false;
    escapePending_ = false;
    length_ = 0;
    counts_ = {};
    timeText_.clear();
  }

  void Feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes)
      Read(byte);
  }

  // The read that finds the end of the log ends a frame in progress: the last byte read is stored
  // once more in the position after it, and the frame is taken as cut off.
  void EndLog() {
    if (inFrame_ && length_ > 0) {
      Store(lastByte_);
      TakeFrame(true);
    }
    inFrame_ = false;
    escapePending_ = false;
    length_ = 0;
  }

  const std::vector<TelemetryRecord>& Records() const { return records_; }
  const ReferenceCounts& Counts() const { return counts_; }
  const std::string& TimeText() const { return timeText_; }
  const std::array<double, 3>& Numbers() const { return numbers_; }
  const std::string& Callsign() const { return callsign_; }

 private:
  static constexpr std::uint8_t kTimestampCommand = 9;
  static constexpr int kMinTelemetryLength = 89;  // positions 1..88 and the closing FEND
  static constexpr int kBinaryTimestampLength = 10;

  // Position counted from 1.
  std::uint8_t At(int position) const { return buffer_[static_cast<std::size_t>(position - 1)]; }

  void Read(std::uint8_t byte) {
    lastByte_ = byte;
    if (!inFrame_) {
      // Noise before the first FEND of the log.
      if (byte == kFend) inFrame_ = true;
      return;
    }
    if (escapePending_) {
      escapePending_ = false;
      if (byte == kTfend) {
        Store(kFend);
        return;
      }
      if (byte == kTfesc) {
        Store(kFesc);
        return;
      }
      // Any other byte after FESC: both are dropped; a FEND still ends the frame below.
      ++counts_.malformedEscapes;
      if (byte != kFend) return;
    }
    if (byte == kFend) {
      // Ends the frame in progress, if it holds a byte, and opens the next one.
      if (length_ > 0) {
        Store(kFend);
        TakeFrame(false);
        length_ = 0;
      }
      return;
    }
    if (byte == kFesc) {
      escapePending_ = true;
      return;
    }
    Store(byte);
  }

  // The next position of the frame: stored while it lies in the buffer, counted up to 32767.
  void Store(std::uint8_t byte) {
    if (length_ < kFrameBufferSize) buffer_[static_cast<std::size_t>(length_)] = byte;
    if (length_ < kMaxFrameLength) ++length_;
  }

  // The source callsign as the address rules spell it: positions 9..14 shifted right by one bit,
  // blanks trimmed at both ends, "-SSID" for an SSID (bits 1..4 of position 15) above 0.
  std::string SourceText() const {
    std::string text;
    for (int position = 9; position <= 14; ++position)
      text += static_cast<char>(At(position) >> 1);
    while (!text.empty() && text.front() == ' ')
      text.erase(text.begin());
    while (!text.empty() && text.back() == ' ')
      text.pop_back();
    const int ssid = (At(15) & 0x1E) / 2;
    if (ssid > 0) text += "-" + std::to_string(ssid);
    return text;
  }

  void TakeFrame(bool atEndOfFile) {
    ++counts_.frames;
    if (At(1) == kTimestampCommand) {
      ++counts_.timestampFrames;
      TakeTimestamp();
      return;
    }
    callsign_ = SourceText();
    if (callsign_ != "BJ1SF" && callsign_ != "BJ1SG") return;
    if (atEndOfFile) {
      ++counts_.cutOffFrames;
    } else if (length_ < kMinTelemetryLength) {
      ++counts_.shortFrames;
    } else if (static_cast<int>(records_.size()) >= room_) {
      ++counts_.notStored;
    } else {
      TelemetryRecord record;
      DecodeChannels(buffer_, record);
      record.timeText = timeText_;
      record.timestampNumbers = numbers_;
      record.satellite = callsign_ == "BJ1SG" ? Satellite::Xw2F : Satellite::Xw2E;
      records_.push_back(record);
      ++counts_.recordsStored;
    }
  }

  void TakeTimestamp() {
    if (length_ == kBinaryTimestampLength && At(2) == 0x00) {
      // Eight bytes of milliseconds since 1970, big-endian: the time text only.
      std::uint64_t milliseconds = 0;
      for (int position = 2; position <= 9; ++position)
        milliseconds = milliseconds * 256 + At(position);
      timeText_ = UtcText(milliseconds);
      return;
    }
    // The text: positions 2 up to the one before the closing FEND, none beyond the buffer.
    std::string text;
    for (int position = 2; position <= length_ - 1 && position <= kFrameBufferSize; ++position)
      text += static_cast<char>(At(position));
    // Field 0 is the time text, fields 1..3 the numbers; a field that is missing changes nothing.
    std::vector<std::string> fields(1);
    for (char c : text) {
      if (c == ';') {
        fields.emplace_back();
      } else {
        fields.back() += c;
      }
    }
    timeText_ = fields[0];
    for (std::size_t i = 1; i < fields.size() && i <= 3; ++i)
      numbers_[i - 1] = LeadingNumber(fields[i]);
  }

  int room_;
  std::array<std::uint8_t, kFrameBufferSize> buffer_{};
  int length_ = 0;
  bool inFrame_ = false;
  bool escapePending_ = false;
  std::uint8_t lastByte_ = 0;
  ReferenceCounts counts_;
  std::string timeText_;
  std::array<double, 3> numbers_{};
  std::string callsign_;
  std::vector<TelemetryRecord> records_;
};

}  // namespace orvanel::fuzz
