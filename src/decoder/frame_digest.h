// A 128-bit digest of a frame's bytes, so that the duplicate filter remembers 16 bytes of a frame
// rather than the frame. SipHash-2-4 with its 128-bit output: with a key of the program's own
// choosing, no one can make two frames that share a digest, and by chance two distinct frames
// share one with a probability of 2^-128.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvanel {

struct FrameDigest {
  std::uint64_t first = 0;   // the digest's bytes 0..7, little-endian
  std::uint64_t second = 0;  // bytes 8..15
  friend bool operator==(const FrameDigest&, const FrameDigest&) = default;
};

using SipHashKey = std::array<std::uint8_t, 16>;

// SipHash-2-4 with 128-bit output of `bytes` under `key`.
FrameDigest SipHash128(const SipHashKey& key, std::span<const std::uint8_t> bytes);

// A key drawn from the system's random source.
SipHashKey RandomSipHashKey();

}  // namespace orvanel
