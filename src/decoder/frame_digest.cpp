#include "decoder/frame_digest.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <random>

namespace orvanel {
namespace {

std::uint64_t LittleEndian64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

// The last 0..7 bytes of a message.
std::uint64_t LittleEndianTail(const std::uint8_t* p, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void Compress(std::uint64_t word) {
    v3 ^= word;
    Round();
    Round();
    v0 ^= word;
  }
  std::uint64_t Finish(std::uint8_t mark) {
    v2 ^= mark;
    for (int i = 0; i < 4; ++i)
      Round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace

FrameDigest SipHash128(const SipHashKey& key, std::span<const std::uint8_t> bytes) {
  const std::uint64_t k0 = LittleEndian64(key.data());
  const std::uint64_t k1 = LittleEndian64(key.data() + 8);
  SipState s{0x736f6d6570736575u ^ k0, 0x646f72616e646f6du ^ k1, 0x6c7967656e657261u ^ k0,
             0x7465646279746573u ^ k1};
  s.v1 ^= 0xee;  // the 128-bit output
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8)
    s.Compress(LittleEndian64(bytes.data() + i));
  s.Compress(LittleEndianTail(bytes.data() + whole, bytes.size() - whole) |
             std::uint64_t{bytes.size() & 0xFF} << 56);
  FrameDigest digest;
  digest.first = s.Finish(0xee);
  s.v1 ^= 0xdd;
  digest.second = s.Finish(0);
  return digest;
}

SipHashKey RandomSipHashKey() {
  SipHashKey key{};
  std::uint64_t words[2] = {};
  try {
    std::random_device source;
    for (std::uint64_t& word : words)
      word = (std::uint64_t{source()} << 32) ^ source();
  } catch (...) {
    // No random source: the clock still keeps the key from being known in advance.
    words[0] = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    words[1] = std::rotl(words[0], 29) * 0x9E3779B97F4A7C15u;
  }
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8)));
  return key;
}

}  // namespace orvanel
