// Decode throughput on two large generated logs (few escapes; escape-dense), against the floor of
// reading the same bytes and counting their FEND bytes with memchr; and CSV writing of a million
// records against one fwrite of as many bytes. Run: build/bench/orvanel_decode_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "bench_log.h"
#include "decoder/decode_run.h"
#include "output/csv_writer.h"
#include "output/file_output.h"

namespace {

// Argument 0: the friendly log (few escapes); 1: the escape-dense one.
const std::string& BenchLogPath(std::int64_t which) {
  static const std::string friendly = orvanel::bench::TheBenchLog().path();
  static const std::string dense = orvanel::bench::TheEscapeDenseLog().path();
  return which == 0 ? friendly : dense;
}

void BM_ReadAndCountFends(benchmark::State& state) {
  const std::string& path = BenchLogPath(state.range(0));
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
BENCHMARK(BM_ReadAndCountFends)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decodes the benchmark log again and again into a store that keeps at most `maxRecords`.
void DecodeLogKeeping(benchmark::State& state, int maxRecords) {
  const std::string& path = BenchLogPath(state.range(0));
  orvanel::RecordStore store(maxRecords);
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

void BM_DecodeLog(benchmark::State& state) {
  DecodeLogKeeping(state, orvanel::kDefaultMaxRecords);
}
BENCHMARK(BM_DecodeLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding with every record kept (a million and more), as a run with MAX_RECORDS=ALL does.
void BM_DecodeLogKeepingAll(benchmark::State& state) {
  DecodeLogKeeping(state, orvanel::kAllRecords);
}
BENCHMARK(BM_DecodeLogKeepingAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writing the CSV of one million records, against one fwrite of as many bytes.
constexpr int kCsvRecords = 1000000;

const orvanel::RecordStore& MillionRecords() {
  static const orvanel::RecordStore store = [] {
    orvanel::RecordStore s(orvanel::kAllRecords);
    std::mt19937 random(7);
    std::array<std::uint8_t, orvanel::kTelemetryByteCount> bytes{};
    char text[32];
    for (int n = 0; n < kCsvRecords; ++n) {
      for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
      std::snprintf(text, sizeof text, "2016-03-01 %02d:%02d:%02d", n / 3600 % 24, n / 60 % 60,
                    n % 60);
      s.Append(bytes.data(), text, {1, 2, 3}, orvanel::Satellite::Xw2E);
    }
    return s;
  }();
  return store;
}

std::size_t& CsvBytes() {
  static std::size_t bytes = 0;
  return bytes;
}

void BM_WriteCsvOfAMillionRecords(benchmark::State& state) {
  const orvanel::RecordStore& store = MillionRecords();
  const auto path = std::filesystem::temp_directory_path() / "orvanel-bench-csv.csv";
  for (auto _ : state) {
    orvanel::WriteCsvFile(path.string(), store, '.');
    CsvBytes() = std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  state.counters["bytes"] = static_cast<double>(CsvBytes());
}
BENCHMARK(BM_WriteCsvOfAMillionRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FwriteOfAsManyBytes(benchmark::State& state) {
  const std::string bytes(CsvBytes() > 0 ? CsvBytes() : std::size_t{1} << 20, 'x');
  const auto path = std::filesystem::temp_directory_path() / "orvanel-bench-fwrite.csv";
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_FwriteOfAsManyBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the decode time as a multiple of the read-and-count floor after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        times_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* log : {"0", "1"}) {
      const std::string arg = std::string("/") + log;
      const std::string floor = "BM_ReadAndCountFends" + arg;
      for (const char* name : {"BM_DecodeLog", "BM_DecodeLogKeepingAll"}) {
        const std::string decode = name + arg;
        if (times_.count(decode) && times_.count(floor)) {
          std::printf("%s, %s log: decode / (read + count FENDs) = %.2f (goal: within 1.5)\n", name,
                      log[0] == '0' ? "friendly" : "escape-dense", times_[decode] / times_[floor]);
        }
      }
    }
    if (times_.count("BM_WriteCsvOfAMillionRecords") && times_.count("BM_FwriteOfAsManyBytes")) {
      std::printf("CSV of 1M records / one fwrite of its bytes = %.2f (goal: within 3)\n",
                  times_["BM_WriteCsvOfAMillionRecords"] / times_["BM_FwriteOfAsManyBytes"]);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchLogPath(0);
  BenchLogPath(1);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
