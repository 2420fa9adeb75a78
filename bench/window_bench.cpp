// Opening logs in the real window (offscreen): the time until the run has ended, as a multiple of
// the core decode of the same file, and the longest time the event loop waited (goal: under 20 ms)
// for a 64 MB log, a 2 GiB log and 20,000 small logs (both made in a temporary folder while the
// benchmark runs, and removed after it).
// Run: build/bench/orvanel_window_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/session.h"
#include "bench_log.h"
#include "event_loop_gaps.h"
#include "logsynth/logsynth.h"
#include "platform/memory.h"
#include "ui/main_window.h"

namespace {

const std::string& BenchLogPath() {
  static const std::string path = orvanel::bench::TheBenchLog().path();
  return path;
}

class NoDialog : public orvanel::LogChooser {
 public:
  std::optional<QStringList> Choose(QWidget*, const QString&) override { return std::nullopt; }
};

struct OpenFigures {
  double seconds = 0;
  double longestGapMs = 0;
};

// Opens the logs through the window's open command and waits for the run's end, meanwhile timing
// every turn of the event loop.
OpenFigures OpenInWindow(const QStringList& paths) {
  orvanel::Session session;
  session.InitChannelCaptions();
  orvanel::MainWindow window(session, std::make_unique<NoDialog>());
  window.show();
  QApplication::processEvents();

  orvanel::bench::EventLoopGaps gaps;
  QEventLoop loop;
  QObject::connect(&window, &orvanel::MainWindow::runFinished, &loop, &QEventLoop::quit);

  const auto start = std::chrono::steady_clock::now();
  gaps.Start();
  window.OpenLogs(paths);
  loop.exec();
  OpenFigures figures;
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  gaps.Stop();
  figures.longestGapMs = gaps.LongestMs();
  return figures;
}

void BM_OpenLogInWindow(benchmark::State& state) {
  const std::string& path = BenchLogPath();
  double coreSeconds = 0;
  double windowSeconds = 0;
  double longestGapMs = 0;
  for (auto _ : state) {
    // The core alone, on the same file.
    {
      orvanel::Session session;
      session.InitChannelCaptions();
      const auto start = std::chrono::steady_clock::now();
      session.BeginOpen();
      session.FinishOpen(std::vector<std::string>{path});
      session.RunToEnd();
      coreSeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const OpenFigures figures = OpenInWindow(QStringList{QString::fromStdString(path)});
    windowSeconds += figures.seconds;
    longestGapMs = std::max(longestGapMs, figures.longestGapMs);
    state.SetIterationTime(figures.seconds);
  }
  state.counters["window_vs_core"] = windowSeconds / coreSeconds;
  state.counters["longest_gap_ms"] = longestGapMs;
}
BENCHMARK(BM_OpenLogInWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A folder of its own under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              (name + "-" + std::to_string(QCoreApplication::applicationPid()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
               int copies = 1) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < copies; ++i)
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void ReportGaps(benchmark::State& state, const QStringList& paths) {
  double longestGapMs = 0;
  for (auto _ : state) {
    const OpenFigures figures = OpenInWindow(paths);
    longestGapMs = std::max(longestGapMs, figures.longestGapMs);
    state.SetIterationTime(figures.seconds);
  }
  state.counters["longest_gap_ms"] = longestGapMs;
}

// A station's year in one file: 2 GiB, the 64 MB log 32 times over.
void BM_LongestGapOnA2GiBLog(benchmark::State& state) {
  TempFolder folder("orvanel-bench-2gib");
  const auto path = folder.path() / "year.kss";
  WriteFile(path, orvanel::logsynth::MakeBenchmarkLog(orvanel::bench::kBenchLogBytes), 32);
  ReportGaps(state, QStringList{QString::fromStdString(path.string())});
}
BENCHMARK(BM_LongestGapOnA2GiBLog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// An archive of 20,000 small logs, a pass each.
void BM_LongestGapOn20000SmallLogs(benchmark::State& state) {
  TempFolder folder("orvanel-bench-20000");
  const auto pass = orvanel::logsynth::MakeBenchmarkLog(8 * 1024);
  QStringList paths;
  for (int i = 0; i < 20000; ++i) {
    const auto path = folder.path() / ("pass-" + std::to_string(100000 + i) + ".kss");
    WriteFile(path, pass);
    paths.append(QString::fromStdString(path.string()));
  }
  ReportGaps(state, paths);
}
BENCHMARK(BM_LongestGapOn20000SmallLogs)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  orvanel::KeepFreedMemoryForReuse();  // as the window does
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchLogPath();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
