#include "output/kiss_writer.h"

#include <algorithm>
#include <array>

#include "decoder/kiss.h"
#include "decoder/time_text.h"

namespace orvanel {
namespace {

void AppendEscaped(std::string& out, std::uint8_t byte) {
  if (byte == kFend) {
    out += static_cast<char>(kFesc);
    out += static_cast<char>(kTfend);
  } else if (byte == kFesc) {
    out += static_cast<char>(kFesc);
    out += static_cast<char>(kTfesc);
  } else {
    out += static_cast<char>(byte);
  }
}

// The frame's own bytes after the command byte, as far as the frame buffer holds them.
std::span<const std::uint8_t> FrameData(const Frame& frame) {
  const int end = std::min(frame.length - 1, kFrameBufferSize);
  return {frame.bytes + 1, static_cast<std::size_t>(std::max(end - 1, 0))};
}

}  // namespace

void AppendKissFrame(std::string& out, std::uint8_t command, std::span<const std::uint8_t> data) {
  out.reserve(out.size() + data.size() + 4);
  out += static_cast<char>(kFend);
  AppendEscaped(out, command);
  for (const std::uint8_t byte : data)
    AppendEscaped(out, byte);
  out += static_cast<char>(kFend);
}

void AppendTimestampFrame(std::string& out, std::uint64_t millisecondsSince1970) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(millisecondsSince1970 >> (8 * (7 - i)));
  AppendKissFrame(out, kTimestampCommand, bytes);
}

void KissRunWriter::OnFrameTaken(const Frame& frame, bool atEndOfFile,
                                 const std::string& timeText) {
  const std::span<const std::uint8_t> data = FrameData(frame);
  if (frame.At(1) == kTimestampCommand) {
    AppendKissFrame(out_, kTimestampCommand, data);
    if (data.size() == 8 && data[0] == 0x00) {
      std::uint64_t milliseconds = 0;
      for (const std::uint8_t byte : data)
        milliseconds = (milliseconds << 8) | byte;
      readerTimeText_ = UtcText(milliseconds);
    } else {
      const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
      readerTimeText_.assign(text.substr(0, text.find(';')));
    }
    return;
  }
  if (atEndOfFile) return;
  if (const auto seconds = UtcSeconds(timeText)) {
    AppendTimestampFrame(out_, static_cast<std::uint64_t>(*seconds) * 1000);
    readerTimeText_ = timeText;
  } else if (timeText != readerTimeText_) {
    // A text without ";" sets the time text alone.
    AppendKissFrame(out_, kTimestampCommand,
                    {reinterpret_cast<const std::uint8_t*>(timeText.data()), timeText.size()});
    readerTimeText_ = timeText;
  }
  AppendKissFrame(out_, frame.At(1), data);
}

}  // namespace orvanel
