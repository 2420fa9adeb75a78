// libFuzzer target: arbitrary bytes as what a TNC sends on one connection (byte 0 seeds the block
// sizes, byte 1 says how many times the rest is repeated, so that a frame can outgrow what the
// stamper holds). The stamped stream must be what reception_stamper.h documents, worked out here
// a byte at a time: every byte in order, runs of FENDs as one, and a binary timestamp frame with
// the time the frame's closing FEND arrived before each data frame the sender gave no timestamp
// frame of its own, none before an overlong frame. Fed whole at one time and in blocks at that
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
      if (byte == kFendByte) {
        seenFend_ = true;
      } else {
        out_ += static_cast<char>(byte);
      }
      return;
    }
    if (byte == kFendByte) {
      if (passing_) {
        out_ += static_cast<char>(kFendByte);
        passing_ = false;
        senderTimestamp_ = false;
      } else if (!frame_.empty()) {
        Complete(ms);
      }
      return;
    }
    if (passing_) {
      out_ += static_cast<char>(byte);
      return;
    }
    frame_ += static_cast<char>(byte);
    if (frame_.size() > ReceptionStamper::kMaxHeldBytes) {
      passing_ = true;
      out_ += static_cast<char>(kFendByte) + frame_;
      frame_.clear();
    }
  }
  void End() {
    if (!frame_.empty()) out_ += static_cast<char>(kFendByte) + frame_;
    frame_.clear();
  }
  const std::string& Out() const { return out_; }
  std::uint64_t Added() const { return added_; }

 private:
  void Complete(std::uint64_t ms) {
    // The command byte, unescaped.
    auto command = static_cast<std::uint8_t>(frame_[0]);
    if (command == 0xDB && frame_.size() > 1) {
      const auto next = static_cast<std::uint8_t>(frame_[1]);
      command = next == 0xDC ? 0xC0 : next == 0xDD ? 0xDB : next;
    }
    if (command == 9) {
      senderTimestamp_ = true;
    } else {
      if ((command & 0x0F) == 0 && !senderTimestamp_) {
        AppendTimestampFrame(out_, ms);
        ++added_;
      }
      senderTimestamp_ = false;
    }
    out_ += static_cast<char>(kFendByte) + frame_ + static_cast<char>(kFendByte);
    frame_.clear();
  }

  std::string out_;
  std::string frame_;
  bool seenFend_ = false;
  bool passing_ = false;
  bool senderTimestamp_ = false;
  std::uint64_t added_ = 0;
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
