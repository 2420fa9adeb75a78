// Live reception from a loopback server: the time from a frame's last byte on the socket to its
// record (command-line transport and core), and the sustained rate of frames per second from a
// server that sends as fast as it can.
// Run: build/bench/orvanel_live_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "app/live_session.h"
#include "app/session.h"
#include "live/tcp_client.h"
#include "logsynth/logsynth.h"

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

// A server on 127.0.0.1 with one client; the test thread writes to it.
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
  void Accept() { peer = ::accept(listener, nullptr, nullptr); }
  ~Loopback() {
    if (peer >= 0) ::close(peer);
    ::close(listener);
  }
  int listener = -1;
  int peer = -1;
  std::uint16_t port = 0;
};

volatile std::sig_atomic_t never = 0;

// From the send() of a frame's last byte to the record in the store, one frame at a time.
void BM_FrameToRecordLatency(benchmark::State& state) {
  Loopback server;
  orvanel::Session session;
  session.InitChannelCaptions();
  orvanel::LiveSession live(session, {"127.0.0.1", server.port});
  live.Start();
  orvanel::TcpClient client;
  std::thread accept([&] { server.Accept(); });
  client.Connect("127.0.0.1", server.port, std::chrono::seconds(5), never);
  accept.join();
  live.Connected(0);
  const std::vector<std::uint8_t> frame = Frames(1);
  std::vector<std::uint8_t> buffer(64 * 1024);
  double worstMs = 0;
  for (auto _ : state) {
    if (session.store().RecordCount() >= orvanel::kDefaultMaxRecords - 1) {
      state.PauseTiming();
      live.Start();
      live.Connected(0);
      state.ResumeTiming();
    }
    const int before = session.store().RecordCount();
    ::send(server.peer, frame.data(), frame.size() - 1, 0);
    const auto start = Clock::now();
    ::send(server.peer, frame.data() + frame.size() - 1, 1, 0);
    while (session.store().RecordCount() == before) {
      std::size_t n = 0;
      std::string error;
      if (client.Read(buffer.data(), buffer.size(), n, std::chrono::milliseconds(100), error) ==
          orvanel::TcpClient::Result::Data) {
        live.Received(std::span(buffer.data(), n), 0);
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    worstMs = std::max(worstMs, ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["worst_ms"] = worstMs;
}
BENCHMARK(BM_FrameToRecordLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A server that sends 20000 frames as fast as it can; the client decodes them (the store keeps the
// first 2000, the rest are counted) and records them to a file.
void BM_SustainedRate(benchmark::State& state) {
  const int count = 20000;
  const std::vector<std::uint8_t> frames = Frames(count);
  const std::string folder = "/tmp/orvanel-live-bench";
  for (auto _ : state) {
    Loopback server;
    orvanel::Session session;
    session.InitChannelCaptions();
    orvanel::LiveSession live(session, {"127.0.0.1", server.port});
    live.RecordToFolder(folder);
    live.Start();
    orvanel::TcpClient client;
    std::thread sender([&] {
      server.Accept();
      std::size_t sent = 0;
      while (sent < frames.size()) {
        const ssize_t n = ::send(server.peer, frames.data() + sent, frames.size() - sent, 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(server.peer, SHUT_WR);
    });
    client.Connect("127.0.0.1", server.port, std::chrono::seconds(5), never);
    live.Connected(static_cast<std::uint64_t>(state.iterations()) * 1000);
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
      std::size_t n = 0;
      std::string error;
      const auto result =
          client.Read(buffer.data(), buffer.size(), n, std::chrono::milliseconds(1000), error);
      if (result == orvanel::TcpClient::Result::Data) {
        live.Received(std::span(buffer.data(), n), 0);
      } else if (result != orvanel::TcpClient::Result::Nothing) {
        break;
      }
    }
    sender.join();
    live.Stop();
    const orvanel::LogOutcome& outcome = session.outcomes().back();
    if (outcome.counts.recordsStored + outcome.counts.notStored != static_cast<unsigned>(count)) {
      state.SkipWithError("frames were lost");
    }
    std::filesystem::remove_all(folder);
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frames.size()));
}
BENCHMARK(BM_SustainedRate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
