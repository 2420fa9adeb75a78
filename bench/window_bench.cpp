// Opening a large log in the real window (offscreen): the time until record 1 is shown, as a
// multiple of the core decode of the same file, and the longest time the event loop waited.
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
#include "ui/main_window.h"

namespace {

const std::string& BenchLogPath() {
  static const std::string path = orvanel::bench::TheBenchLog().path();
  return path;
}

class NoDialog : public orvanel::LogChooser {
 public:
  std::optional<QStringList> Choose(QWidget*) override { return std::nullopt; }
};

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
    // The window: from the command until record 1 is on screen.
    orvanel::Session session;
    session.InitChannelCaptions();
    orvanel::MainWindow window(session, std::make_unique<NoDialog>());
    window.show();
    QApplication::processEvents();

    QElapsedTimer sinceLastTurn;
    qint64 longestGap = 0;
    QTimer heartbeat;  // fires on every turn of the event loop
    heartbeat.setInterval(0);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
      longestGap = std::max(longestGap, sinceLastTurn.nsecsElapsed());
      sinceLastTurn.restart();
    });
    QEventLoop loop;
    QObject::connect(&window, &orvanel::MainWindow::runFinished, &loop, &QEventLoop::quit);

    const auto start = std::chrono::steady_clock::now();
    heartbeat.start();
    sinceLastTurn.start();
    window.OpenLogs(QStringList{QString::fromStdString(path)});
    loop.exec();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    heartbeat.stop();
    windowSeconds += seconds;
    longestGapMs = std::max(longestGapMs, static_cast<double>(longestGap) / 1e6);
    state.SetIterationTime(seconds);
  }
  state.counters["window_vs_core"] = windowSeconds / coreSeconds;
  state.counters["longest_gap_ms"] = longestGapMs;
}
BENCHMARK(BM_OpenLogInWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchLogPath();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
