// How a decoder fuzz input is laid out, shared by the fuzz target and the corpus generator so that
// the seeds mean what the target reads:
//   byte 0   seeds the sizes of the blocks the logs are fed in,
//   byte 1   sets how many records a second run holds before these logs (kDefaultMaxRecords minus
//            byte 1 mod 64), so that small inputs reach the store's limit,
//   the rest the logs of one run, separated by kLogSeparator.
// Any bytes are a valid input: a missing byte counts as 0, and no separator means one log.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvanel::fuzz {

inline constexpr std::string_view kLogSeparator = "\n#next log#\n";
inline constexpr int kHeaderSize = 2;
inline constexpr int kHeadroomValues = 64;

struct Input {
  std::uint8_t chunkSeed = 0;
  int headroom = 0;  // free records in the prefilled run
  std::vector<std::span<const std::uint8_t>> logs;
};

inline Input SplitInput(std::span<const std::uint8_t> data) {
  Input input;
  if (data.size() > 0) input.chunkSeed = data[0];
  if (data.size() > 1) input.headroom = data[1] % kHeadroomValues;
  std::span<const std::uint8_t> rest =
      data.size() > kHeaderSize ? data.subspan(kHeaderSize) : std::span<const std::uint8_t>();
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(kLogSeparator, start);
    if (found == std::string_view::npos) {
      input.logs.push_back(rest.subspan(start));
      return input;
    }
    input.logs.push_back(rest.subspan(start, found - start));
    start = found + kLogSeparator.size();
  }
}

inline std::vector<std::uint8_t> JoinInput(std::uint8_t chunkSeed, std::uint8_t headroom,
                                           const std::vector<std::vector<std::uint8_t>>& logs) {
  std::vector<std::uint8_t> out{chunkSeed, headroom};
  for (std::size_t i = 0; i < logs.size(); ++i) {
    if (i > 0) out.insert(out.end(), kLogSeparator.begin(), kLogSeparator.end());
    out.insert(out.end(), logs[i].begin(), logs[i].end());
  }
  return out;
}

}  // namespace orvanel::fuzz
