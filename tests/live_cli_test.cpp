// orvanel-cli --kiss-tcp against loopback servers of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "live_peer.h"
#include "platform/process.h"
#include "test_files.h"

namespace orvanel {
namespace {
using testing::Lines;
using testing::TncFrames;
using testing::ValueColumns;

using namespace std::chrono_literals;
using testing::Child;
using testing::LoopbackServer;
using testing::ReadText;
using testing::SendAll;
using testing::Socket;
using testing::TempDir;
using testing::WaitFor;
using testing::WriteBytes;

struct LiveCli {
  LiveCli(const TempDir& dir, std::vector<std::string> args)
      : err(dir / "cli.err"), child(Command(std::move(args)), dir / "cli.out", err) {}
  static std::vector<std::string> Command(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANEL_CLI_PATH);
    return args;
  }
  std::string Err() const { return ReadText(err); }
  std::string err;
  Child child;
};

std::string Address(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// Holds the connection open until the test ends.
void Hold(const LoopbackServer& server, Socket& peer) {
  testing::HoldUntilClientGone(server, peer);
}

TEST(LiveCli, OneByteAWriteGivesTheRecordsOfTheSameFramesReadFromAFile) {
  TempDir dir;
  const auto frames =
      testing::Join({TncFrames("BJ1SF", 6), TncFrames("N0CALL", 1), TncFrames("BJ1SG", 4, 100)});
  LoopbackServer* self = nullptr;
  LoopbackServer server([&](Socket& peer, int) {
    SendAll(peer, frames.data(), frames.size(), 1);
    Hold(*self, peer);
  });
  self = &server;
  LiveCli cli(dir, {"--kiss-tcp", Address(server.port()), "--csv", dir / "live.csv", "--record",
                    dir / "pass.kss"});
  ASSERT_TRUE(cli.child.Started());
  ASSERT_TRUE(WaitFor([&] { return Lines(ReadText(dir / "live.csv")) == 11; }, 30s))
      << ReadText(dir / "live.csv") << cli.Err();
  cli.child.Signal(SIGTERM);
  EXPECT_EQ(cli.child.Wait(10s), 0) << cli.Err();
  EXPECT_NE(cli.Err().find("Connecting to " + Address(server.port()) + " ..."), std::string::npos);
  EXPECT_NE(cli.Err().find("Connected to " + Address(server.port()) + ": 0 records; log " +
                           dir / "pass.kss"),
            std::string::npos)
      << cli.Err();
  EXPECT_NE(cli.Err().find("Disconnected from " + Address(server.port()) + " (10 records)"),
            std::string::npos)
      << cli.Err();

  // The recording, read as a log, gives the same CSV, time texts included.
  const std::string live = ReadText(dir / "live.csv");
  LiveCli fromRecording(dir, {"--csv", dir / "recorded.csv", dir / "pass.kss"});
  EXPECT_EQ(fromRecording.child.Wait(30s), 0);
  EXPECT_EQ(ReadText(dir / "recorded.csv"), live);
  // The same frames as a plain log file give the same values.
  WriteBytes(dir / "frames.kss", frames);
  LiveCli fromFile(dir, {"--csv", dir / "file.csv", dir / "frames.kss"});
  EXPECT_EQ(fromFile.child.Wait(30s), 0);
  EXPECT_EQ(ValueColumns(ReadText(dir / "file.csv")), ValueColumns(live));
}

TEST(LiveCli, PeerThatClosesMidFrameIsRetriedAndTheRunGoesOn) {
  TempDir dir;
  LoopbackServer* self = nullptr;
  LoopbackServer server(
      [&](Socket& peer, int connection) {
        if (connection == 0) {
          auto bytes = TncFrames("BJ1SF", 3);
          bytes.resize(bytes.size() - 30);  // the third frame is cut off
          SendAll(peer, bytes.data(), bytes.size(), 7);
          return;
        }
        const auto bytes = TncFrames("BJ1SG", 2);
        SendAll(peer, bytes.data(), bytes.size(), bytes.size());
        Hold(*self, peer);
      },
      2);
  self = &server;
  LiveCli cli(dir, {"--kiss-tcp", Address(server.port()), "--csv", dir / "live.csv"});
  ASSERT_TRUE(WaitFor([&] { return Lines(ReadText(dir / "live.csv")) == 5; }, 30s))
      << ReadText(dir / "live.csv") << cli.Err();
  cli.child.Signal(SIGINT);
  EXPECT_EQ(cli.child.Wait(10s), 0);
  const std::string err = cli.Err();
  EXPECT_NE(err.find("Connection to " + Address(server.port()) +
                     " lost: closed by the peer (2 records); next retry in 1 s"),
            std::string::npos)
      << err;
  // One line per change of state: connecting, connected, lost, connecting, connected, ended.
  EXPECT_EQ(Lines(err), 6) << err;
}

TEST(LiveCli, PeersThatSendNoFramesCostNothingAndEndCleanly) {
  struct Case {
    const char* name;
    std::function<void(Socket& peer)> send;
  };
  const std::string page =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>hello</body></html>\r\n";
  const Case cases[] = {
      {"an HTTP page",
       [&](Socket& peer) {
         SendAll(peer, reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), 1000);
       }},
      {"100 MB without FEND",
       [](Socket& peer) {
         const std::vector<std::uint8_t> chunk(1 << 20, 0x41);
         std::vector<std::uint8_t> start = {0xC0, 0x00};
         SendAll(peer, start.data(), start.size(), 2);
         for (int i = 0; i < 100; ++i)
           if (!SendAll(peer, chunk.data(), chunk.size(), chunk.size())) return;
       }},
      {"nothing at all", [](Socket&) {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::atomic<bool> sent{false};
    LoopbackServer* self = nullptr;
    LoopbackServer server([&](Socket& peer, int) {
      c.send(peer);
      sent = true;
      Hold(*self, peer);
    });
    self = &server;
    LiveCli cli(dir,
                {"--kiss-tcp", Address(server.port()), "--csv", "-", "--record", dir / "r.kss"});
    ASSERT_TRUE(WaitFor([&] { return sent.load(); }, 60s)) << c.name;
    cli.child.Signal(SIGTERM);
    EXPECT_EQ(cli.child.Wait(20s), 0) << c.name << cli.Err();
    const std::string out = ReadText(dir / "cli.out");
    EXPECT_EQ(Lines(out), 1) << c.name;  // the header alone
    EXPECT_TRUE(out.starts_with("UTC;")) << c.name;
    EXPECT_NE(cli.Err().find("(0 records)"), std::string::npos) << c.name << cli.Err();
  }
}

TEST(LiveCli, RefusedAndUnknownHostsAreRetriedUntilTheTimeIsUp) {
  struct Case {
    std::string address;
    std::string says;
  };
  const std::uint16_t port = testing::FreePort();
#if defined(_WIN32)
  // The system's own words, which differ between versions of Windows (and Wine).
  const std::string refused = platform::SystemErrorText(WSAECONNREFUSED);
#else
  const std::string refused = "Connection refused";
#endif
  const Case cases[] = {
      {Address(port),
       "No connection to " + Address(port) + ": " + refused + " (0 records); next retry in 1 s"},
      {"no-such-host.invalid:8001",
       "No connection to no-such-host.invalid:8001: host "
       "no-such-host.invalid not found"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    LiveCli cli(dir, {"--kiss-tcp", c.address, "--csv", "-", "--for", "2.5"});
    EXPECT_EQ(cli.child.Wait(30s), 0) << cli.Err();
    EXPECT_NE(cli.Err().find(c.says), std::string::npos) << cli.Err();
    EXPECT_EQ(Lines(ReadText(dir / "cli.out")), 1);
  }
}

TEST(LiveCli, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--kiss-tcp", "localhost"},
      {"--kiss-tcp", "localhost:0"},
      {"--record", "x.kss", "a.kss"},
      {"--kiss-tcp", "localhost:8001", "a.kss"},
      {"--kiss-tcp", "localhost:8001", "--for", "-1"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    LiveCli cli(dir, args);
    EXPECT_EQ(cli.child.Wait(10s), 2) << args[0] << " " << args[1] << cli.Err();
  }
}

}  // namespace
}  // namespace orvanel
