// The command line's TCP client against loopback peers of the test's own.
#include "live/tcp_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include "live_peer.h"
#include "platform/process.h"

namespace orvanel {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::SendAll;
using testing::Socket;
using Clock = std::chrono::steady_clock;

// Never set, so Connect is never asked to stop; a nonzero value makes it return "stopped", as the
// later cases show.
volatile std::sig_atomic_t noStop = 0;

#if defined(_WIN32)
// The platform's timed-out code, turned into text through SystemErrorText and compared with the
// message Connect gives.
const int kTimedOut = WSAETIMEDOUT;
#else
const int kTimedOut = ETIMEDOUT;
#endif

// Bytes 0 to 250 repeating, so e.g. index 300 holds 49; a period of 251 is out of step with the
// power-of-two piece sizes, so a lost or repeated piece changes what is received.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

// Reads whose waits end while bytes are on their way must lose none of them: each byte is read
// once and in order, by that read or a later one. (Cancelling such a read lost bytes under Wine.)
TEST(TcpClient, EveryByteArrivesOnceAndInOrderThoughReadsTimeOut) {
  // One regime of sending: the total size, the size of each write, the pause after it, and how
  // long each read waits.
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t piece;
    std::chrono::milliseconds pause;
    std::chrono::milliseconds readTimeout;
  };
  // The cases: pauses of 15 ms against 5 ms reads, so reads time out between bursts; 7-byte pieces
  // against 1 ms reads; and 4 MiB in 64 KiB pieces with reads that do not wait at all.
  const Case cases[] = {
      {"bursts with pauses longer than a read's wait", 50 * 1000, 1000, 15ms, 5ms},
      {"a steady trickle of small pieces", 20 * 1000, 7, 0ms, 1ms},
      {"a flood, every wait ended at once", 4 << 20, 64 * 1024, 0ms, 0ms},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> sent = Pattern(c.size);
    // The handler needs the server it runs in, but the server does not exist yet when the lambda
    // is made, so it captures this pointer by reference and the pointer is set right after
    // construction.
    LoopbackServer* self = nullptr;
    LoopbackServer server([&](Socket& peer, int) {
      for (std::size_t at = 0; at < sent.size(); at += c.piece) {
        // The last piece may be shorter than the others: e.g. 20000 bytes in pieces of 7 end with
        // a piece of 1.
        if (!SendAll(peer, sent.data() + at, std::min(c.piece, sent.size() - at), c.piece)) return;
        if (c.pause > 0ms) std::this_thread::sleep_for(c.pause);
      }
      // Keeps the connection open after the last byte, so the loop ends by having every byte
      // rather than by a close.
      testing::HoldUntilClientGone(*self, peer);
    });
    self = &server;
    TcpClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.port(), 10s, noStop), "") << c.name;
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> buffer(64 * 1024);
    int emptyWaits = 0;
    // A minute at most, so a lost byte ends the loop and fails the comparison instead of hanging.
    const auto end = Clock::now() + 60s;
    while (received.size() < sent.size() && Clock::now() < end) {
      std::size_t n = 0;
      std::string error;
      const ByteStream::Result result =
          client.Read(buffer.data(), buffer.size(), n, c.readTimeout, error);
      // Nothing means the wait ended with no bytes; it is counted and the read is tried again.
      if (result == ByteStream::Result::Nothing) {
        ++emptyWaits;
        continue;
      }
      ASSERT_EQ(result, ByteStream::Result::Data) << c.name << ": " << error;
      // Only the first n bytes of the buffer are this read's.
      received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    }
    EXPECT_TRUE(received == sent) << c.name << ": " << received.size() << " of " << sent.size()
                                  << " bytes";
    // With pauses longer than the read wait, at least one read must have come back empty, or the
    // case never exercised a timed-out read.
    if (c.pause > 0ms) {
      EXPECT_GT(emptyWaits, 0) << c.name;
    }
  }
}

TEST(TcpClient, PeerThatClosesIsToldFromOneThatBreaksTheConnection) {
  std::uint8_t buffer[16];
  std::size_t n = 0;
  std::string error;
  {
    TcpClient client;
    // A read before any Connect fails at once with "not connected".
    EXPECT_EQ(client.Read(buffer, sizeof buffer, n, 10ms, error), ByteStream::Result::Failed);
    EXPECT_EQ(error, "not connected");
    EXPECT_FALSE(client.IsOpen());
  }
  {
    LoopbackServer server([](Socket& peer, int) {
      const std::uint8_t bytes[] = {1, 2, 3};
      SendAll(peer, bytes, sizeof bytes, sizeof bytes);
    });
    TcpClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.port(), 10s, noStop), "");
    EXPECT_TRUE(client.IsOpen());
    ASSERT_EQ(client.Read(buffer, sizeof buffer, n, 10s, error), ByteStream::Result::Data);
    EXPECT_EQ(n, 3u);
    // After the peer's three bytes, the next read reports Closed, the orderly end, rather than
    // Failed.
    EXPECT_EQ(client.Read(buffer, sizeof buffer, n, 10s, error), ByteStream::Result::Closed);
    client.Close();
    EXPECT_FALSE(client.IsOpen());
  }
  {
    // A close without lingering resets the connection.
    LoopbackServer server([](Socket& peer, int) {
      asio::error_code ignored;
      // Lingering on with a time of zero makes the close reset the connection, which the client
      // must report as Failed with a reason.
      peer.set_option(asio::socket_base::linger(true, 0), ignored);
    });
    TcpClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.port(), 10s, noStop), "");
    error.clear();
    ByteStream::Result result = ByteStream::Result::Nothing;
    const auto end = Clock::now() + 10s;
    // Keeps reading until something other than Nothing arrives, for ten seconds at most.
    while (result == ByteStream::Result::Nothing && Clock::now() < end)
      result = client.Read(buffer, sizeof buffer, n, 100ms, error);
    EXPECT_EQ(result, ByteStream::Result::Failed);
    EXPECT_FALSE(error.empty());
  }
}

// A listener that accepts nobody and whose queue is full: the system neither accepts nor refuses
// a new connection, which then waits until it is given up.
class FullListener {
 public:
  // Listens with a queue of 1 and never accepts, then connects up to eight clients with 500 ms
  // each; the first timed-out connect shows that connections wait, any other error stops with
  // waits_ false, and each connected client is kept.
  FullListener() : acceptor_(io_) {
    const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(loopback.protocol());
    acceptor_.bind(loopback);
    acceptor_.listen(1);
    port_ = acceptor_.local_endpoint().port();
    for (int i = 0; i < 8; ++i) {
      auto client = std::make_unique<TcpClient>();
      const std::string error = client->Connect("127.0.0.1", port_, 500ms, noStop);
      if (error == platform::SystemErrorText(kTimedOut)) {
        waits_ = true;
        return;
      }
      if (!error.empty()) return;
      queued_.push_back(std::move(client));
    }
  }
  // False on a system that refuses connections beyond the queue (as Windows does).
  bool ConnectionsWait() const { return waits_; }
  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  // Held for the listener's lifetime, so their connections keep the queue full.
  std::vector<std::unique_ptr<TcpClient>> queued_;
  bool waits_ = false;
};

TEST(TcpClient, ConnectEndsWithTheReasonAtItsTimeOrWhenStopped) {
  {
    TcpClient client;
    // A free port has no listener, so the connect fails with a reason and leaves the client
    // closed.
    const std::uint16_t port = testing::FreePort();
    const std::string error = client.Connect("127.0.0.1", port, 10s, noStop);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(client.IsOpen());
  }
  {
    TcpClient client;
    // Names under .invalid never resolve, so the error starts with the host-not-found text.
    const std::string error = client.Connect("no-such-host.invalid", 8001, 10s, noStop);
    EXPECT_TRUE(error.starts_with("host no-such-host.invalid not found: ")) << error;
  }
  {
    // Stop is already requested before the call, so Connect returns "stopped" although a server is
    // listening.
    volatile std::sig_atomic_t stopped = 1;
    TcpClient client;
    LoopbackServer server([](Socket&, int) {});
    EXPECT_EQ(client.Connect("127.0.0.1", server.port(), 10s, stopped), "stopped");
    EXPECT_FALSE(client.IsOpen());
  }
  FullListener full;
  // The cases below need a connect that waits, which a refusing system never gives.
  if (!full.ConnectionsWait()) GTEST_SKIP() << "this system refuses connections it cannot queue";
  {
    TcpClient client;
    // The 300 ms pass with no answer, so the error is the system's timed-out text.
    EXPECT_EQ(client.Connect("127.0.0.1", full.port(), 300ms, noStop),
              platform::SystemErrorText(kTimedOut));
    EXPECT_FALSE(client.IsOpen());
  }
  {
    volatile std::sig_atomic_t stop = 0;
    // Sets the stop flag after 200 ms while Connect waits up to a minute; Connect must notice it
    // and return "stopped" within ten seconds.
    std::thread stopper([&] {
      std::this_thread::sleep_for(200ms);
      stop = 1;
    });
    TcpClient client;
    const auto start = Clock::now();
    EXPECT_EQ(client.Connect("127.0.0.1", full.port(), 60s, stop), "stopped");
    // Within the period a wait looks at the stop request, not the minute asked for.
    EXPECT_LT(Clock::now() - start, 10s);
    stopper.join();
  }
}

}  // namespace
}  // namespace orvanel
