// Writes a benchmark log for measuring whole processes, e.g. orvanel-cli against count-fends:
//   make-bench-log [--escape-dense | --random-telemetry] MEGABYTES OUTPUT
// --random-telemetry: random values with binary and text timestamps, as users' logs look.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "bench_log.h"

int main(int argc, char** argv) {
  using orvanel::bench::BenchLogKind;
  BenchLogKind kind = BenchLogKind::Friendly;
  if (argc == 4 && std::string_view(argv[1]) == "--escape-dense") kind = BenchLogKind::EscapeDense;
  if (argc == 4 && std::string_view(argv[1]) == "--random-telemetry")
    kind = BenchLogKind::RandomTelemetry;
  if (argc != (kind == BenchLogKind::Friendly ? 3 : 4)) {
    std::cerr << "usage: make-bench-log [--escape-dense | --random-telemetry] MEGABYTES OUTPUT\n";
    return 2;
  }
  const long megabytes = std::strtol(argv[argc - 2], nullptr, 10);
  if (megabytes < 1 || megabytes > 65536) {
    std::cerr << "make-bench-log: MEGABYTES must be a whole number from 1 to 65536\n";
    return 2;
  }
  // Made in pieces of at most 64 MB, so that a large log needs no more memory than one piece.
  std::FILE* out = std::fopen(argv[argc - 1], "wb");
  if (out == nullptr) {
    std::perror(argv[argc - 1]);
    return 1;
  }
  const std::size_t total = static_cast<std::size_t>(megabytes) << 20;
  std::size_t written = 0;
  while (written < total) {
    const std::size_t piece = std::min<std::size_t>(total - written, 64u << 20);
    const auto bytes = orvanel::bench::MakeBenchLog(kind, piece);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
      std::perror(argv[argc - 1]);
      return 1;
    }
    written += bytes.size();
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
