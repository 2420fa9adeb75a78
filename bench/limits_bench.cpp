// What checking limits costs against decoding: a million records of two generated logs (passes of
// plausible values; random telemetry, which crosses limits all the time) decoded without limits,
// decoded with every record checked as it is stored (as both programs do), and checked alone from
// the stored records. Run: build/bench/orvanel_limits_bench
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "app/run_limits.h"
#include "bench_log.h"
#include "decoder/decode_run.h"
#include "telemetry/limits.h"

namespace {

constexpr int kRecords = 1'000'000;

// Limits on 30 channels, numbers and states, of the kind a station would set.
const orvanel::LimitSet& BenchLimits() {
  static const orvanel::LimitSet limits = orvanel::ParseLimits(
                                              "1 = 13 14 16.5 17\n"
                                              "2 = - - 300 400\n"
                                              "3 = 4.5 4.8 5.2 5.5\n"
                                              "4 = - - 350 450\n"
                                              "5 = 4.5 4.8 5.2 5.5\n"
                                              "6 = -20 -10 40 50\n"
                                              "7 = -20 -10 45 55\n"
                                              "10 = red Mode 7 yellow Mode 1, Mode 2\n"
                                              "11 = -600 -400 1000 1200 persistence 3\n"
                                              "12 = 6.5 7.0 8.4 8.6 persistence 3\n"
                                              "13 = yellow FAIL\n"
                                              "15 = red OFF\n"
                                              "16 = yellow ON\n"
                                              "18 = 1 1.2 2.5 3\n"
                                              "19 = 100 200 - -\n"
                                              "20 = - - 20 40\n"
                                              "21 = - - 900 1000\n"
                                              "22 = -5 0 35 45 persistence 2\n"
                                              "23 = -5 0 35 45 persistence 2\n"
                                              "24 = -40 -30 60 70\n"
                                              "25 = -40 -30 60 70\n"
                                              "26 = -40 -30 60 70\n"
                                              "27 = -40 -30 60 70\n"
                                              "31 = red OFF\n"
                                              "32 = red OFF\n"
                                              "33 = red OFF\n"
                                              "34 = yellow FAIL\n"
                                              "54 = red OFF\n"
                                              "56 = red OFF\n"
                                              "69 = 6 6.5 7 7.5\n")
                                              .limits;
  return limits;
}

// A log of at least a million telemetry records of the kind, written once per process.
class MillionLog {
 public:
  explicit MillionLog(orvanel::bench::BenchLogKind kind)
      : path_(std::filesystem::temp_directory_path() /
              ("orvanel-limits-bench-" + std::to_string(static_cast<int>(kind)) + "-" +
               std::to_string(::getpid()) + ".kss")) {
    // The bytes a record takes in this kind of log, from a small sample.
    const std::size_t sampleBytes = 4u << 20;
    Write(orvanel::bench::MakeBenchLog(kind, sampleBytes));
    const int sampleRecords = Count();
    const auto bytes = static_cast<std::size_t>(static_cast<double>(sampleBytes) * 1.02 * kRecords /
                                                std::max(1, sampleRecords));
    Write(orvanel::bench::MakeBenchLog(kind, bytes));
  }
  ~MillionLog() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::string path() const { return path_.string(); }

 private:
  void Write(const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  int Count() const {
    orvanel::RecordStore store(orvanel::kAllRecords);
    orvanel::LogDecoder decoder(store);
    orvanel::DecodeRun run(decoder, {path_.string()});
    run.RunToEnd([](orvanel::DecodeRun::Event) {});
    return store.RecordCount();
  }
  std::filesystem::path path_;
};

const std::string& LogPath(std::int64_t which) {
  static const MillionLog friendly(orvanel::bench::BenchLogKind::Friendly);
  static const MillionLog random(orvanel::bench::BenchLogKind::RandomTelemetry);
  static const std::string friendlyPath = friendly.path();
  static const std::string randomPath = random.path();
  return which == 0 ? friendlyPath : randomPath;
}

// Decodes the log into a store of a million records, with every record going to `sink` (or none)
// as it is stored.
void Decode(benchmark::State& state, orvanel::RecordSink* sink) {
  const std::string& path = LogPath(state.range(0));
  orvanel::RecordStore store(kRecords);
  if (sink != nullptr) store.SetSink(sink, orvanel::kAllRecords);
  orvanel::LogDecoder decoder(store);
  int records = 0;
  for (auto _ : state) {
    store.StartRun();
    orvanel::DecodeRun run(decoder, {path});
    run.RunToEnd([](orvanel::DecodeRun::Event) {});
    records = store.RecordCount();
  }
  state.counters["records"] = records;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * records);
}

void BM_Decode(benchmark::State& state) {
  Decode(state, nullptr);
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeCheckingLimits(benchmark::State& state) {
  orvanel::RunLimits limits;
  limits.SetLimits(BenchLimits());
  Decode(state, &limits);
  state.counters["excursions"] = static_cast<double>(limits.checker()->ExcursionCount());
}
BENCHMARK(BM_DecodeCheckingLimits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The checking alone, over the stored records.
void BM_CheckStoredRecords(benchmark::State& state) {
  const std::string& path = LogPath(state.range(0));
  orvanel::RecordStore store(kRecords);
  orvanel::LogDecoder decoder(store);
  orvanel::DecodeRun run(decoder, {path});
  run.RunToEnd([](orvanel::DecodeRun::Event) {});
  orvanel::LimitChecker checker(BenchLimits());
  for (auto _ : state) {
    for (int n = 1; n <= store.RecordCount(); ++n)
      checker.Check(n, store.TimeText(n), store.SatelliteOf(n), store.TelemetryBytes(n));
    benchmark::DoNotOptimize(checker.ExcursionCount());
  }
  state.counters["records"] = store.RecordCount();
  state.counters["excursions"] = static_cast<double>(checker.ExcursionCount());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * store.RecordCount());
}
BENCHMARK(BM_CheckStoredRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
