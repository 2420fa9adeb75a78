// Live reception in the real window (offscreen) from a loopback server: the time from a frame's
// last byte on the socket until its record is on screen (the scroll bar's maximum shows it), and,
// while a server sends 20000 frames as fast as it can, the frames per second and the longest time
// the event loop waited.
// Run: QT_QPA_PLATFORM=offscreen build/bench/orvanel_live_window_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/session.h"
#include "event_loop_gaps.h"
#include "logsynth/logsynth.h"
#include "ui/form_layout.h"
#include "ui/live_connection.h"
#include "ui/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> Frames(int count) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    orvanel::logsynth::TelemetryValues values;
    values.indexNumber = i;
    orvanel::logsynth::AppendKissFrame(bytes, orvanel::logsynth::TelemetryFrame("BJ1SF", values));
  }
  return bytes;
}

struct Loopback {
  Loopback() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Loopback() {
    if (peer >= 0) ::close(peer);
    ::close(listener);
  }
  int listener = -1;
  int peer = -1;
  std::uint16_t port = 0;
};

class NoDialog : public orvanel::LogChooser {
 public:
  std::optional<QStringList> Choose(QWidget*, const QString&) override { return std::nullopt; }
};

struct LiveWindow {
  LiveWindow() : window(session, std::make_unique<NoDialog>()) {
    session.InitChannelCaptions();
    orvanel::Settings settings;
    settings.live.logPath = "/tmp/orvanel-live-window-bench";
    session.ApplySettings(settings);
    window.show();
    QApplication::processEvents();
  }
  ~LiveWindow() { std::filesystem::remove_all("/tmp/orvanel-live-window-bench"); }
  void Connect(Loopback& server) {
    std::thread accept([&] { server.peer = ::accept(server.listener, nullptr, nullptr); });
    window.ConnectToTnc(QStringLiteral("127.0.0.1"), server.port);
    while (!window.liveConnection().Connected())
      QApplication::processEvents();
    accept.join();
  }
  orvanel::Session session;
  orvanel::MainWindow window;
};

void BM_WindowFrameToScreenLatency(benchmark::State& state) {
  Loopback server;
  LiveWindow live;
  live.Connect(server);
  auto* scroll =
      live.window.findChild<QScrollBar*>(QString::fromLatin1(orvanel::layout::kRecordScroll.name));
  const std::vector<std::uint8_t> frame = Frames(1);
  double worstMs = 0;
  for (auto _ : state) {
    if (live.session.store().RecordCount() >= orvanel::kDefaultMaxRecords - 1) {
      state.PauseTiming();
      live.Connect(server);  // a new run
      state.ResumeTiming();
    }
    const int before = scroll->maximum();
    ::send(server.peer, frame.data(), frame.size() - 1, 0);
    const auto start = Clock::now();
    ::send(server.peer, frame.data() + frame.size() - 1, 1, 0);
    while (scroll->maximum() == before)
      QApplication::processEvents();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    worstMs = std::max(worstMs, ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["worst_ms"] = worstMs;
}
BENCHMARK(BM_WindowFrameToScreenLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_WindowSustainedRate(benchmark::State& state) {
  const int count = 20000;
  const std::vector<std::uint8_t> frames = Frames(count);
  double longestGapMs = 0;
  for (auto _ : state) {
    Loopback server;
    LiveWindow live;
    live.Connect(server);
    orvanel::bench::EventLoopGaps gaps;
    std::thread sender([&] {
      std::size_t sent = 0;
      while (sent < frames.size()) {
        const ssize_t n = ::send(server.peer, frames.data() + sent, frames.size() - sent, 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    });
    gaps.Start();
    const auto& store = live.session.store();
    while (static_cast<std::uint64_t>(store.RecordCount()) + store.NotStored() <
           static_cast<std::uint64_t>(count)) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    gaps.Stop();
    sender.join();
    longestGapMs = std::max(longestGapMs, gaps.LongestMs());
    live.window.Disconnect();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["longest_event_loop_gap_ms"] = longestGapMs;
}
BENCHMARK(BM_WindowSustainedRate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
