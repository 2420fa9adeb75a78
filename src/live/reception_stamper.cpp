#include "live/reception_stamper.h"

#include "decoder/kiss.h"
#include "output/kiss_writer.h"

namespace orvanel {
namespace {

constexpr char kFendChar = static_cast<char>(kFend);

// The KISS command byte of a frame's bytes as received (the first byte may be escaped).
std::uint8_t CommandOf(const std::string& frame) {
  const auto first = static_cast<std::uint8_t>(frame[0]);
  if (first != kFesc || frame.size() < 2) return first;
  const auto second = static_cast<std::uint8_t>(frame[1]);
  if (second == kTfend) return kFend;
  if (second == kTfesc) return kFesc;
  return second;
}

}  // namespace

void ReceptionStamper::Begin() {
  frame_.clear();
  seenFend_ = false;
  dropping_ = false;
  heldTimestamp_.clear();
  added_ = 0;
  droppedBytes_ = 0;
  droppedFrames_ = 0;
}

void ReceptionStamper::Take(std::span<const std::uint8_t> bytes, std::uint64_t receivedMs,
                            std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Up to the next FEND in one piece.
    std::size_t end = i;
    while (end < bytes.size() && bytes[end] != kFend)
      ++end;
    const auto* first = reinterpret_cast<const char*>(bytes.data() + i);
    const std::size_t count = end - i;
    if (!seenFend_ || dropping_) {
      // Noise before the first FEND, or the rest of an overlong frame: the reader would skip it.
      droppedBytes_ += count;
    } else {
      frame_.append(first, count);
      if (frame_.size() > kMaxFrameBytes) {
        // A timestamp frame before it served it, as the reader sees them.
        out += heldTimestamp_;
        heldTimestamp_.clear();
        dropping_ = true;
        droppedBytes_ += frame_.size();
        ++droppedFrames_;
        frame_.clear();
      }
    }
    i = end;
    if (i < bytes.size()) {  // a FEND
      ++i;
      if (!seenFend_) {
        seenFend_ = true;  // it opens the first frame
      } else if (dropping_) {
        dropping_ = false;
      } else if (!frame_.empty()) {
        CompleteFrame(receivedMs, out);
      }
    }
  }
}

void ReceptionStamper::CompleteFrame(std::uint64_t receivedMs, std::string& out) {
  const std::uint8_t command = CommandOf(frame_);
  if (command == kTimestampCommand) {
    // Held until the frame it belongs to is complete; one without a frame goes out as it is.
    out += heldTimestamp_;
    heldTimestamp_.assign(1, kFendChar);
    heldTimestamp_ += frame_;
    heldTimestamp_ += kFendChar;
  } else {
    if ((command & 0x0F) == 0 && heldTimestamp_.empty()) {
      AppendTimestampFrame(out, receivedMs);
      ++added_;
    }
    out += heldTimestamp_;
    heldTimestamp_.clear();
    out += kFendChar;
    out += frame_;
    out += kFendChar;
  }
  frame_.clear();
}

void ReceptionStamper::End(std::string& out) {
  out += heldTimestamp_;
  heldTimestamp_.clear();
  if (!frame_.empty()) {
    out += kFendChar;
    out += frame_;
  }
  frame_.clear();
  dropping_ = false;
}

}  // namespace orvanel
