// What the fuzz targets share: a broken invariant names itself and aborts, so that libFuzzer keeps
// the input; and block sizes drawn from a seed byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvanel::fuzz {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The message is only made when the check fails.
template <typename Message>
void Check(bool ok, Message&& what) {
  if (!ok) Fail(std::string(what()));
}

// Block sizes: mostly a few bytes (so that everything a reader keeps between blocks is crossed),
// some of a few hundred, now and then none.
class BlockSizes {
 public:
  explicit BlockSizes(std::uint8_t seed) : state_(0x9E3779B97F4A7C15u * (seed + 1u)) {}
  std::size_t Next() {
    const std::uint64_t r = Random();
    switch (r % 8) {
      case 0:
        return 0;
      case 1:
      case 2:
      case 3:
      case 4:
        return 1 + (r >> 8) % 16;
      default:
        return 1 + (r >> 8) % 1024;
    }
  }
  std::uint64_t Random() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

}  // namespace orvanel::fuzz
