// libFuzzer target: arbitrary bytes as what a TNC sends on one connection (byte 0 seeds the block
// sizes, byte 1 says how many times the rest is repeated, so that a frame can outgrow what the
// stamper keeps). The stamped stream must be what reception_stamper.h documents, worked out here
// a byte at a time: bytes before the first FEND dropped, each frame as FEND, its bytes, FEND, runs
// of FENDs as one, a frame longer than kMaxFrameBytes dropped up to its closing FEND, a sender's
// timestamp frame held until the next frame completes (or alone, when another timestamp frame, an
// overlong frame or the end comes first), and a binary timestamp frame with the time the closing
// FEND arrived before each data frame that has no sender's timestamp frame; the counts of added
// timestamps and dropped bytes and frames must agree. Fed whole at one time and in blocks at that
// same time, the streams must be byte for byte the same.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "live/reception_stamper.h"
#include "output/kiss_writer.h"

namespace orvanel {
namespace {

using fuzz::Check;

constexpr std::uint8_t kFendByte = 0xC0;
constexpr std::uint64_t kStartMs = 1456833600000;  // 2016-03-01 12:00:00

class ReferenceStamper {
 public:
  void Byte(std::uint8_t byte, std::uint64_t ms) {
    if (!seenFend_) {
      // Noise before the first FEND, which opens the first frame.
      if (byte == kFendByte) {
        seenFend_ = true;
      } else {
        ++droppedBytes_;
      }
      return;
    }
    if (byte == kFendByte) {
      if (dropping_) {
        dropping_ = false;  // the overlong frame ends here; its FEND goes with it
      } else if (!frame_.empty()) {
        Complete(ms);
      }
      return;
    }
    if (dropping_) {
      ++droppedBytes_;
      return;
    }
    frame_ += static_cast<char>(byte);
    if (frame_.size() > ReceptionStamper::kMaxFrameBytes) {
      // Dropped with the rest of it; a sender's timestamp held for it goes out alone.
      out_ += heldTimestamp_;
      heldTimestamp_.clear();
      droppedBytes_ += frame_.size();
      ++droppedFrames_;
      frame_.clear();
      dropping_ = true;
    }
  }
  void End() {
    out_ += heldTimestamp_;
    heldTimestamp_.clear();
    if (!frame_.empty()) out_ += static_cast<char>(kFendByte) + frame_;
    frame_.clear();
    dropping_ = false;
  }
  const std::string& Out() const { return out_; }
  std::uint64_t Added() const { return added_; }
  std::uint64_t DroppedBytes() const { return droppedBytes_; }
  std::uint64_t DroppedFrames() const { return droppedFrames_; }

 private:
  void Complete(std::uint64_t ms) {
    // The command byte, unescaped.
    auto command = static_cast<std::uint8_t>(frame_[0]);
    if (command == 0xDB && frame_.size() > 1) {
      const auto next = static_cast<std::uint8_t>(frame_[1]);
      command = next == 0xDC ? 0xC0 : next == 0xDD ? 0xDB : next;
    }
    const std::string whole = static_cast<char>(kFendByte) + frame_ + static_cast<char>(kFendByte);
    frame_.clear();
    if (command == 9) {
      // Held for the frame it belongs to; an earlier one that found none goes out alone.
      out_ += heldTimestamp_;
      heldTimestamp_ = whole;
      return;
    }
    if ((command & 0x0F) == 0 && heldTimestamp_.empty()) {
      AppendTimestampFrame(out_, ms);
      ++added_;
    }
    out_ += heldTimestamp_;
    heldTimestamp_.clear();
    out_ += whole;
  }

  std::string out_;
  std::string frame_;
  std::string heldTimestamp_;
  bool seenFend_ = false;
  bool dropping_ = false;
  std::uint64_t added_ = 0;
  std::uint64_t droppedBytes_ = 0;
  std::uint64_t droppedFrames_ = 0;
};

// Hands `bytes` over from a heap block of exactly their size, overwritten and freed at once: the
// stamper must keep nothing that points into it.
void TakeFromOwnBlock(ReceptionStamper& stamper, std::span<const std::uint8_t> bytes,
                      std::uint64_t ms, std::string& out) {
  const auto block = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  stamper.Take(std::span<const std::uint8_t>(block.get(), bytes.size()), ms, out);
  std::memset(block.get(), kFendByte, bytes.size() + 1);
}

}  // namespace
}  // namespace orvanel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanel;
  if (size < 2) return 0;
  std::vector<std::uint8_t> stream;
  for (int i = 0; i <= data[1] % 8; ++i)
    stream.insert(stream.end(), data + 2, data + size);

  // In blocks, each arriving a quarter of a second after the one before.
  fuzz::BlockSizes sizes(data[0]);
  ReceptionStamper stamper;
  ReferenceStamper reference;
  stamper.Begin();
  std::string out;
  std::size_t checked = 0;  // both streams only grow: each part is compared once
  std::uint64_t ms = kStartMs;
  for (std::size_t at = 0; at < stream.size(); ms += 250) {
    const std::size_t n = std::min(sizes.Next(), stream.size() - at);
    const std::span<const std::uint8_t> block(stream.data() + at, n);
    TakeFromOwnBlock(stamper, block, ms, out);
    for (std::uint8_t byte : block)
      reference.Byte(byte, ms);
    at += n;
    const std::string& want = reference.Out();
    fuzz::Check(
        out.size() == want.size() && out.compare(checked, std::string::npos, want, checked) == 0,
        [&] {
          return "after " + std::to_string(at) +
                 " bytes the stream differs from the documented one";
        });
    checked = out.size();
  }
  stamper.End(out);
  reference.End();
  fuzz::Check(out == reference.Out(),
              [&] { return "at the end the stream differs from the documented one"; });
  fuzz::Check(stamper.TimestampsAdded() == reference.Added(), [&] {
    return std::to_string(stamper.TimestampsAdded()) + " timestamps counted, " +
           std::to_string(reference.Added()) + " put in";
  });
  fuzz::Check(stamper.DroppedBytes() == reference.DroppedBytes() &&
                  stamper.DroppedFrames() == reference.DroppedFrames(),
              [&] {
                return std::to_string(stamper.DroppedBytes()) + " bytes and " +
                       std::to_string(stamper.DroppedFrames()) + " frames counted as dropped, " +
                       std::to_string(reference.DroppedBytes()) + " and " +
                       std::to_string(reference.DroppedFrames()) + " were";
              });

  // Whole, at one time, and in blocks at that same time: the same stream.
  ReceptionStamper whole;
  whole.Begin();
  std::string wholeOut;
  TakeFromOwnBlock(whole, stream, kStartMs, wholeOut);
  whole.End(wholeOut);
  ReceptionStamper pieces;
  pieces.Begin();
  std::string piecesOut;
  fuzz::BlockSizes sameSizes(data[0]);
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min(sameSizes.Next(), stream.size() - at);
    TakeFromOwnBlock(pieces, std::span<const std::uint8_t>(stream.data() + at, n), kStartMs,
                     piecesOut);
    at += n;
  }
  pieces.End(piecesOut);
  fuzz::Check(wholeOut == piecesOut,
              [&] { return "the stream depends on the sizes of the blocks it came in"; });
  return 0;
}
