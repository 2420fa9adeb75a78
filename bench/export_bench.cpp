// Reading a 100 MB frame export (SatNOGS DB layout, made by the generator from its benchmark
// log), against the floor of reading the same bytes and counting their lines with memchr.
// Goal: reading the export within 3 times that floor. Run: build/bench/orvanel_export_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "decoder/decode_run.h"
#include "logsynth/logsynth.h"

namespace {

constexpr std::size_t kExportBytes = 100u << 20;

class BenchExport {
 public:
  BenchExport()
      : path_(std::filesystem::temp_directory_path() /
              ("orvanel-bench-export-" + std::to_string(::getpid()) + ".csv")) {
    // The export of a log is some 1.6 times its size; it is cut at a line end.
    std::string text =
        orvanel::logsynth::ExportFromLog(orvanel::logsynth::MakeBenchmarkLog(kExportBytes * 3 / 4));
    text.resize(text.rfind('\n', kExportBytes) + 1);
    std::ofstream out(path_, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  ~BenchExport() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

const std::string& ExportPath() {
  static const BenchExport file;
  static const std::string path = file.path();
  return path;
}

void BM_ReadAndCountLines(benchmark::State& state) {
  const std::string& path = ExportPath();
  std::vector<std::uint8_t> block(orvanel::DecodeRun::kBlockSize);
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  for (auto _ : state) {
    orvanel::LogFile file(path);
    lines = 0;
    for (std::size_t n; (n = file.Read(block.data(), block.size())) > 0;) {
      bytes += n;
      const std::uint8_t* p = block.data();
      const std::uint8_t* end = p + n;
      while ((p = static_cast<const std::uint8_t*>(
                  std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
        ++lines;
        ++p;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ReadAndCountLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadExport(benchmark::State& state) {
  const std::string& path = ExportPath();
  orvanel::RecordStore store;
  orvanel::LogDecoder decoder(store);
  std::uint64_t bytes = 0;
  orvanel::LogOutcome outcome;
  for (auto _ : state) {
    store.StartRun();
    orvanel::DecodeRun run(decoder, {path});
    run.RunToEnd([&](orvanel::DecodeRun::Event event) {
      if (event == orvanel::DecodeRun::Event::LogFinished) outcome = run.LastOutcome();
    });
    bytes += run.BytesDone();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["frames"] = static_cast<double>(outcome.counts.frames);
  state.counters["records"] = store.RecordCount();
  state.counters["bad_lines"] = static_cast<double>(outcome.badLines);
}
BENCHMARK(BM_ReadExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the export's reading time as a multiple of the read-and-count floor after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto floor = times_.find("BM_ReadAndCountLines");
    const auto reading = times_.find("BM_ReadExport");
    if (floor == times_.end() || reading == times_.end()) return;
    // The fastest repetition of each: the one least disturbed by the rest of the machine.
    const double floorTime = *std::min_element(floor->second.begin(), floor->second.end());
    const double readTime = *std::min_element(reading->second.begin(), reading->second.end());
    std::printf("read export / (read + count lines) = %.2f (goal: within 3)\n",
                readTime / floorTime);
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
