// The large generated log the benchmarks read: written once per process to a temporary file (so
// every reader goes through the page cache) and removed when the process ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "logsynth/logsynth.h"

namespace orvanel::bench {

inline constexpr std::size_t kBenchLogBytes = 64u << 20;

class BenchLog {
 public:
  explicit BenchLog(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / name) {
    const auto bytes = logsynth::MakeBenchmarkLog(kBenchLogBytes);
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  ~BenchLog() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The log of this process, made on first use.
inline const BenchLog& TheBenchLog() {
  static const BenchLog log("orvanel-bench-64m-" + std::to_string(::getpid()) + ".kss");
  return log;
}

}  // namespace orvanel::bench
