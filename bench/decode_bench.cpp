// Decode throughput on a large generated log, against the floor of reading the same bytes and
// counting their FEND bytes with memchr. Run: build/bench/orvanel_decode_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_log.h"
#include "decoder/decode_run.h"

namespace {

const std::string& BenchLogPath() {
  static const std::string path = orvanel::bench::TheBenchLog().path();
  return path;
}

void BM_ReadAndCountFends(benchmark::State& state) {
  const std::string& path = BenchLogPath();
  std::vector<std::uint8_t> block(orvanel::DecodeRun::kBlockSize);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    orvanel::LogFile file(path);
    std::uint64_t fends = 0;
    for (std::size_t n; (n = file.Read(block.data(), block.size())) > 0;) {
      bytes += n;
      const std::uint8_t* p = block.data();
      const std::uint8_t* end = p + n;
      while ((p = static_cast<const std::uint8_t*>(
                  std::memchr(p, 0xC0, static_cast<std::size_t>(end - p)))) != nullptr) {
        ++fends;
        ++p;
      }
    }
    benchmark::DoNotOptimize(fends);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReadAndCountFends)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeLog(benchmark::State& state) {
  const std::string& path = BenchLogPath();
  orvanel::RecordStore store;
  orvanel::LogDecoder decoder(store);
  std::uint64_t bytes = 0;
  int records = 0;
  for (auto _ : state) {
    store.StartRun();
    orvanel::DecodeRun run(decoder, {path});
    run.RunToEnd([](orvanel::DecodeRun::Event) {});
    bytes += run.BytesDone();
    records = store.RecordCount();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["records"] = records;
  state.counters["not_stored"] = static_cast<double>(store.NotStored());
}
BENCHMARK(BM_DecodeLog)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the decode time as a multiple of the read-and-count floor after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (times_.count("BM_DecodeLog") && times_.count("BM_ReadAndCountFends")) {
      std::printf("decode / (read + count FENDs) = %.2f (goal: within 2)\n",
                  times_["BM_DecodeLog"] / times_["BM_ReadAndCountFends"]);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchLogPath();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
