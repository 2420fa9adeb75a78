// The large generated log the benchmarks read: written once per process to a temporary file (so
// every reader goes through the page cache) and removed when the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "logsynth/logsynth.h"

namespace orvanel::bench {

inline constexpr std::size_t kBenchLogBytes = 64u << 20;

// A log as telemetry really looks: measurement bytes take any value, so 0xC0 and 0xDB are as
// common as others and most telemetry frames carry an escape sequence (one per frame on average).
// Each telemetry frame follows a text timestamp frame; every eighth frame is another station's.
inline std::vector<std::uint8_t> MakeEscapeDenseLog(std::size_t minimumBytes) {
  std::vector<std::uint8_t> log;
  log.reserve(minimumBytes + 4096);
  std::mt19937 random(20160301);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> position(0, 68);
  for (std::uint64_t i = 0; log.size() < minimumBytes; ++i) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2016-03-%02d %02d:%02d:%02d;%d;0;0",
                  static_cast<int>(1 + i / 86400 % 28), static_cast<int>(i / 3600 % 24),
                  static_cast<int>(i / 60 % 60), static_cast<int>(i % 60),
                  static_cast<int>(i % 1000));
    logsynth::AppendTimestampFrame(log, stamp);
    std::vector<std::uint8_t> info(71);
    info[0] = 0x01;
    info[1] = 0x00;
    // Random bytes hold 0.54 framing bytes per frame; one more place makes it about one.
    for (std::size_t k = 2; k < info.size(); ++k)
      info[k] = static_cast<std::uint8_t>(byte(random));
    if (i % 2 == 0) info[2 + static_cast<std::size_t>(position(random))] = i % 4 == 0 ? 0xC0 : 0xDB;
    const auto frame = logsynth::Ax25Frame("CQ", i % 3 == 0 ? "BJ1SG" : "BJ1SF", 0, info);
    logsynth::AppendKissFrame(log, frame);
    if (i % 8 == 7) {
      std::vector<std::uint8_t> text(40, 'x');
      logsynth::AppendKissFrame(log, logsynth::Ax25Frame("APRS", "DK3WN", 0, text));
    }
  }
  return log;
}

// A log as users' receivers write it: every telemetry byte random (so a run of a million records
// meets nearly every value of every channel), each telemetry frame after a timestamp frame of its
// own, three in four of them binary (milliseconds since 1970, as satellite decoder frameworks
// write them) and every fourth a text one; every eighth frame is another station's.
inline std::vector<std::uint8_t> MakeRandomTelemetryLog(std::size_t minimumBytes) {
  std::vector<std::uint8_t> log;
  log.reserve(minimumBytes + 4096);
  std::mt19937 random(20160302);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> millisecond(0, 999);
  constexpr std::uint64_t kMarch2016 = 1456790400;  // 2016-03-01 00:00:00 UTC
  for (std::uint64_t i = 0; log.size() < minimumBytes; ++i) {
    const std::uint64_t seconds = i * 5 % (28 * 86400);
    if (i % 4 == 3) {
      char stamp[64];
      std::snprintf(stamp, sizeof stamp, "2016-03-%02d %02d:%02d:%02d;%d;%d;%d",
                    static_cast<int>(1 + seconds / 86400), static_cast<int>(seconds / 3600 % 24),
                    static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                    static_cast<int>(i % 1000), byte(random) % 40, byte(random) - 128);
      logsynth::AppendTimestampFrame(log, stamp);
    } else {
      const std::uint64_t milliseconds =
          (kMarch2016 + seconds) * 1000 + static_cast<std::uint64_t>(millisecond(random));
      std::vector<std::uint8_t> body{logsynth::kTimestampCommand};
      for (int shift = 56; shift >= 0; shift -= 8)
        body.push_back(static_cast<std::uint8_t>(milliseconds >> shift));
      logsynth::AppendKissFrame(log, body);
    }
    std::vector<std::uint8_t> info(71);
    info[0] = 0x01;
    info[1] = 0x00;
    for (std::size_t k = 2; k < info.size(); ++k)
      info[k] = static_cast<std::uint8_t>(byte(random));
    logsynth::AppendKissFrame(log,
                              logsynth::Ax25Frame("CQ", i % 3 == 0 ? "BJ1SG" : "BJ1SF", 0, info));
    if (i % 8 == 7) {
      std::vector<std::uint8_t> text(40, 'x');
      logsynth::AppendKissFrame(log, logsynth::Ax25Frame("APRS", "DK3WN", 0, text));
    }
  }
  return log;
}

// The logs the benchmarks read.
enum class BenchLogKind {
  Friendly,         // logsynth's benchmark log: passes of plausible values, few escapes
  EscapeDense,      // MakeEscapeDenseLog
  RandomTelemetry,  // MakeRandomTelemetryLog
};

inline std::vector<std::uint8_t> MakeBenchLog(BenchLogKind kind, std::size_t minimumBytes) {
  switch (kind) {
    case BenchLogKind::Friendly:
      return logsynth::MakeBenchmarkLog(minimumBytes);
    case BenchLogKind::EscapeDense:
      return MakeEscapeDenseLog(minimumBytes);
    case BenchLogKind::RandomTelemetry:
      return MakeRandomTelemetryLog(minimumBytes);
  }
  return {};
}

class BenchLog {
 public:
  explicit BenchLog(const std::string& name, BenchLogKind kind = BenchLogKind::Friendly)
      : path_(std::filesystem::temp_directory_path() / name) {
    const auto bytes = MakeBenchLog(kind, kBenchLogBytes);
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
inline const BenchLog& TheEscapeDenseLog() {
  static const BenchLog log("orvanel-bench-escapes-64m-" + std::to_string(::getpid()) + ".kss",
                            BenchLogKind::EscapeDense);
  return log;
}
inline const BenchLog& TheRandomTelemetryLog() {
  static const BenchLog log("orvanel-bench-random-64m-" + std::to_string(::getpid()) + ".kss",
                            BenchLogKind::RandomTelemetry);
  return log;
}

}  // namespace orvanel::bench
