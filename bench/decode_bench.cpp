// Decode throughput on three large generated logs (few escapes; escape-dense; random telemetry with
// binary and text timestamps), against the floor of reading the same bytes and counting their FEND
// bytes with memchr; and writing the CSV (both styles) of the random log's records against writing
// as many bytes with fwrite. Run: build/bench/orvanel_decode_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_log.h"
#include "decoder/decode_run.h"
#include "output/csv_writer.h"
#include "output/file_output.h"
#include "output/plot_csv.h"
#include "telemetry/channel_table.h"

namespace {

// Argument 0: the friendly log (few escapes); 1: the escape-dense one; 2: random telemetry.
const std::string& BenchLogPath(std::int64_t which) {
  static const std::string friendly = orvanel::bench::TheBenchLog().path();
  static const std::string dense = orvanel::bench::TheEscapeDenseLog().path();
  static const std::string random = orvanel::bench::TheRandomTelemetryLog().path();
  return which == 0 ? friendly : which == 1 ? dense : random;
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
BENCHMARK(BM_ReadAndCountFends)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
BENCHMARK(BM_DecodeLog)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding with every record kept (a million and more), as a run with MAX_RECORDS=ALL does.
void BM_DecodeLogKeepingAll(benchmark::State& state) {
  DecodeLogKeeping(state, orvanel::kAllRecords);
}
BENCHMARK(BM_DecodeLogKeepingAll)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Writing the CSV of every record of the random-telemetry log (some 600,000), against writing as
// many bytes with fwrite. Each is run a few times and the fastest counts: the first write of a
// file's size is slower than the next ones while the system makes room for its pages.
const orvanel::RecordStore& RandomLogRecords() {
  static const orvanel::RecordStore store = [] {
    orvanel::RecordStore s(orvanel::kAllRecords);
    orvanel::LogDecoder decoder(s);
    s.StartRun();
    orvanel::DecodeRun run(decoder, {BenchLogPath(2)});
    run.RunToEnd([](orvanel::DecodeRun::Event) {});
    return s;
  }();
  return store;
}

std::size_t& CsvBytes(std::int64_t style) {
  static std::size_t bytes[2] = {0, 0};
  return bytes[style];
}

// Replacing a file of a gigabyte in the page cache costs the system more than writing it: each run
// writes a new file, as a first run does.
void RemoveUntimed(benchmark::State& state, const std::filesystem::path& path) {
  state.PauseTiming();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  state.ResumeTiming();
}

// Argument 0: the classic CSV; 1: the plot CSV.
void BM_WriteCsvOfTheRandomLog(benchmark::State& state) {
  const orvanel::RecordStore& store = RandomLogRecords();
  const auto path = std::filesystem::temp_directory_path() / "orvanel-bench-csv.csv";
  for (auto _ : state) {
    RemoveUntimed(state, path);
    if (state.range(0) == 0) {
      orvanel::WriteCsvFile(path.string(), store, '.');
    } else {
      orvanel::WritePlotCsvFile(path.string(), store);
    }
    CsvBytes(state.range(0)) = std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  state.counters["records"] = store.RecordCount();
  state.counters["bytes"] = static_cast<double>(CsvBytes(state.range(0)));
}
BENCHMARK(BM_WriteCsvOfTheRandomLog)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The lines alone, without the file: what formatting every record of the random log costs, with
// the lines gathered into a buffer of the CLI's flush size and dropped there.
void BM_CsvLinesOfTheRandomLog(benchmark::State& state) {
  const orvanel::RecordStore& store = RandomLogRecords();
  constexpr std::size_t kFlushBytes = 256 << 10;
  std::string out;
  out.reserve(2 * kFlushBytes);
  std::size_t bytes = 0;
  for (auto _ : state) {
    orvanel::CsvLineWriter lines('.');
    orvanel::PlotCsvLineWriter plotLines;
    for (int n = 1; n <= store.RecordCount(); ++n) {
      if (state.range(0) == 0) {
        lines.Prefetch(store.TelemetryBytes(n + 1));
        lines.Append(out, store.TimeText(n), store.TelemetryBytes(n));
      } else {
        plotLines.Prefetch(store.TelemetryBytes(n + 1));
        plotLines.Append(out, store.TimeText(n), store.SatelliteOf(n), store.TelemetryBytes(n));
      }
      if (out.size() >= kFlushBytes) {
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
        out.clear();
      }
    }
    bytes += out.size();
    out.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["records"] = store.RecordCount();
  state.counters["ns_per_record"] = benchmark::Counter(
      static_cast<double>(store.RecordCount()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CsvLinesOfTheRandomLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// As many bytes as that CSV, with fwrite, a MiB at a time as dd bs=1M writes them (one write of
// the whole gigabyte costs the system far more).
void BM_FwriteOfAsManyBytes(benchmark::State& state) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::size_t size = CsvBytes(state.range(0));
  const std::string bytes(size > 0 ? size : std::size_t{1} << 20, 'x');
  const auto path = std::filesystem::temp_directory_path() / "orvanel-bench-fwrite.csv";
  for (auto _ : state) {
    RemoveUntimed(state, path);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    for (std::size_t at = 0; at < bytes.size(); at += kPiece)
      std::fwrite(bytes.data() + at, 1, std::min(kPiece, bytes.size() - at), file);
    std::fclose(file);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_FwriteOfAsManyBytes)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints the decode time as a multiple of the read-and-count floor after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      // The fastest repetition: the one least disturbed by the rest of the machine.
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      const double time = run.GetAdjustedRealTime();
      if (!times_.count(name) || time < times_[name]) times_[name] = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    constexpr const char* kLogNames[] = {"friendly", "escape-dense", "random-telemetry"};
    for (const char* log : {"0", "1", "2"}) {
      const std::string arg = std::string("/") + log;
      const std::string floor = "BM_ReadAndCountFends" + arg;
      for (const char* name : {"BM_DecodeLog", "BM_DecodeLogKeepingAll"}) {
        const std::string decode = name + arg;
        if (times_.count(decode) && times_.count(floor)) {
          std::printf("%s, %s log: decode / (read + count FENDs) = %.2f (goal: within 1.5)\n", name,
                      kLogNames[log[0] - '0'], times_[decode] / times_[floor]);
        }
      }
    }
    for (const char* style : {"0", "1"}) {
      const std::string csv = std::string("BM_WriteCsvOfTheRandomLog/") + style;
      const std::string fwrite = std::string("BM_FwriteOfAsManyBytes/") + style;
      if (times_.count(csv) && times_.count(fwrite)) {
        std::printf("%s CSV of the random log / fwrite of its bytes = %.2f (goal: within 3)\n",
                    style[0] == '0' ? "classic" : "plot", times_[csv] / times_[fwrite]);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

// Every channel's value of every record of the random log, as the chart and the plot CSV ask for
// them: the cost of the channel rules themselves.
void BM_DecodeChannelsOfTheRandomLog(benchmark::State& state) {
  const orvanel::RecordStore& store = RandomLogRecords();
  std::array<double, orvanel::kChannelCount> values{};
  double sum = 0;
  for (auto _ : state) {
    for (int n = 1; n <= store.RecordCount(); ++n) {
      orvanel::DecodeChannels(store.TelemetryBytes(n), values);
      sum += values[12];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * store.RecordCount());
}
BENCHMARK(BM_DecodeChannelsOfTheRandomLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchLogPath(0);
  BenchLogPath(1);
  BenchLogPath(2);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
