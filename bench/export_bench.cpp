// Reading a 100 MB frame export (SatNOGS DB layout, made by the generator from its benchmark
// log), against the floor of reading the same bytes and counting their lines with memchr.
// Goal: reading the export within 3 times that floor. Run: build/bench/orvanel_export_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace

BENCHMARK_MAIN();
