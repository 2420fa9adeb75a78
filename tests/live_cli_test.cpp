// orvanel-cli --kiss-tcp against loopback servers of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "live_peer.h"
#include "platform/process.h"
#include "test_files.h"

namespace orvanel {
namespace {
using testing::Lines;
using testing::TncFrames;

using namespace std::chrono_literals;
using testing::Child;
using testing::CliRun;
using testing::LoopbackServer;
using testing::ReadText;
using testing::SendAll;
using testing::Socket;
using testing::TempDir;
using testing::WaitFor;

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
  CliRun cli(dir, {"--kiss-tcp", Address(server.port()), "--csv", dir / "live.csv", "--record",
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

  testing::ExpectRecordingAndFramesGiveTheLiveCsv(dir, frames);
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
  CliRun cli(dir, {"--kiss-tcp", Address(server.port()), "--csv", dir / "live.csv"});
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
    CliRun cli(dir,
               {"--kiss-tcp", Address(server.port()), "--csv", "-", "--record", dir / "r.kss"});
    ASSERT_TRUE(WaitFor([&] { return sent.load(); }, 60s)) << c.name;
    cli.child.Signal(SIGTERM);
    EXPECT_EQ(cli.child.Wait(20s), 0) << c.name << cli.Err();
    const std::string out = ReadText(dir / "cli.out");
    EXPECT_EQ(Lines(out), 1) << c.name;  // the header alone
    EXPECT_TRUE(out.starts_with("UTC;")) << c.name;
    EXPECT_NE(cli.Err().find("(0 records)"), std::string::npos) << c.name << cli.Err();
    // None of it is a frame the reader would keep, so none of it fills the disk (the recording
    // is not even made when the end came before the connection).
    std::error_code ec;
    const std::uintmax_t recorded = std::filesystem::file_size(dir / "r.kss", ec);
    EXPECT_EQ(ec ? 0u : recorded, 0u) << c.name;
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
    CliRun cli(dir, {"--kiss-tcp", c.address, "--csv", "-", "--for", "2.5"});
    EXPECT_EQ(cli.child.Wait(30s), 0) << cli.Err();
    EXPECT_NE(cli.Err().find(c.says), std::string::npos) << cli.Err();
    EXPECT_EQ(Lines(ReadText(dir / "cli.out")), 1);
  }
}

#if !defined(_WIN32)
// (Not on Windows: the cases make symbolic links, which need a privilege there.)
// The live CSV never writes over a file the user had, nor through a link to one: without --force
// the run ends before connecting; with it, a new file takes the name and the old file's other
// names keep its bytes.
TEST(LiveCli, ExistingCsvIsKeptUnlessForcedAndThenOnlyItsNameIsTaken) {
  struct Case {
    const char* name;
    std::function<void(const TempDir& dir)> make;  // makes "out.csv" (or all_orvanel.csv)
    std::string given;                             // the --csv argument, empty for none
    std::string real;                              // the file that gets the CSV with --force
  };
  const Case cases[] = {
      {"regular file", [](const TempDir& d) { std::ofstream(d / "out.csv") << "old"; }, "out.csv",
       "out.csv"},
      {"symbolic link",
       [](const TempDir& d) {
         std::ofstream(d / "target.csv") << "old";
         std::filesystem::create_symlink("target.csv", d / "out.csv");
       },
       "out.csv", "target.csv"},
      {"hard link",
       [](const TempDir& d) {
         std::ofstream(d / "other-name.csv") << "old";
         std::filesystem::create_hard_link(d / "other-name.csv", d / "out.csv");
       },
       "out.csv", "out.csv"},
      {"default name", [](const TempDir& d) { std::ofstream(d / "all_orvanel.csv") << "old"; }, "",
       "all_orvanel.csv"},
  };
  const std::uint16_t port = testing::FreePort();
  for (const Case& c : cases) {
    for (const bool force : {false, true}) {
      TempDir dir;
      c.make(dir);
      // Each file of the folder with its bytes, and whether it is a link.
      const auto snapshot = [&dir] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
          const std::string name = entry.path().filename().string();
          if (name.starts_with("cli.")) continue;
          files[name] = entry.is_symlink()
                            ? "link to " + std::filesystem::read_symlink(entry).string()
                            : ReadText(entry.path().string());
        }
        return files;
      };
      const auto before = snapshot();
      std::vector<std::string> argv = {
          "env",   "-C", dir.path().string(), ORVANEL_CLI_PATH, "--kiss-tcp", Address(port),
          "--for", "0.5"};
      if (!c.given.empty()) argv.insert(argv.end(), {"--csv", c.given});
      if (force) argv.push_back("--force");
      Child cli(argv, dir / "cli.out", dir / "cli.err");
      const int status = cli.Wait(20s);
      const std::string err = ReadText(dir / "cli.err");
      if (!force) {
        EXPECT_EQ(status, 1) << c.name << err;
        EXPECT_NE(err.find("it exists, and the live CSV replaces a file only with --force"),
                  std::string::npos)
            << c.name << err;
        EXPECT_EQ(err.find("Connecting to "), std::string::npos) << c.name << err;
        EXPECT_EQ(snapshot(), before) << c.name;
        continue;
      }
      EXPECT_EQ(status, 0) << c.name << " --force" << err;
      EXPECT_TRUE(ReadText(dir / c.real).starts_with("UTC;")) << c.name << " --force";
      // Every other name, the link included, is as it was.
      for (const auto& [name, bytes] : before) {
        if (name == c.real) continue;
        EXPECT_EQ(snapshot()[name], bytes) << c.name << " --force: " << name;
      }
      EXPECT_EQ(snapshot().size(), before.size()) << c.name << " --force";
    }
  }
}

TEST(LiveCli, RecordingOntoAnExistingFileIsAnErrorBeforeConnecting) {
  TempDir dir;
  std::ofstream(dir / "pass.kss") << "earlier";
  std::filesystem::create_symlink("nowhere.kss", dir / "link.kss");
  for (const std::string name : {"pass.kss", "link.kss"}) {
    CliRun cli(dir, {"--kiss-tcp", Address(testing::FreePort()), "--csv", "-", "--record",
                     dir / name, "--for", "0.5"});
    EXPECT_EQ(cli.child.Wait(20s), 1) << cli.Err();
    EXPECT_NE(cli.Err().find("orvanel-cli: --record: " + dir / name +
                             " exists; a recording never replaces a file"),
              std::string::npos)
        << cli.Err();
    EXPECT_EQ(cli.Err().find("Connecting to "), std::string::npos) << cli.Err();
  }
  EXPECT_EQ(ReadText(dir / "pass.kss"), "earlier");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.kss"));
}
#endif

#if !defined(_WIN32)
// (Not on Windows yet: its orvanel-cli has no --conf until it can forward.)
// MAX_RECORDING_MB of conf.ini holds for --record too; the files, read as one run, give the CSV
// of the live run.
TEST(LiveCli, RecordingGoesOnInANewFileAfterMaxRecordingMb) {
  TempDir dir;
  std::ofstream(dir / "conf.ini") << "MAX_RECORDING_MB=1\n";
  // With their timestamps, about 1.3 MB.
  constexpr int kFrames = 12000;
  const auto frames = TncFrames("BJ1SF", kFrames);
  LoopbackServer* self = nullptr;
  LoopbackServer server([&](Socket& peer, int) {
    SendAll(peer, frames.data(), frames.size(), 4096);
    Hold(*self, peer);
  });
  self = &server;
  CliRun cli(dir, {"--kiss-tcp", Address(server.port()), "--csv", dir / "live.csv", "--record",
                   dir / "pass.kss", "--conf", dir / "conf.ini", "--max-records", "all"});
  const auto recorded = [&dir] {
    std::uintmax_t size = 0;
    for (const char* name : {"pass.kss", "pass-2.kss"}) {
      std::error_code ec;
      const std::uintmax_t bytes = std::filesystem::file_size(dir / name, ec);
      if (!ec) size += bytes;
    }
    return size;
  };
  // Every frame, and a timestamp frame of at least 11 bytes before each.
  ASSERT_TRUE(WaitFor([&] { return recorded() >= frames.size() + kFrames * 11u; }, 60s))
      << cli.Err();
  cli.child.Signal(SIGTERM);
  EXPECT_EQ(cli.child.Wait(10s), 0) << cli.Err();
  EXPECT_FALSE(std::filesystem::exists(dir / "pass-3.kss"));
  EXPECT_LE(std::filesystem::file_size(dir / "pass.kss"), 1000000u);
  EXPECT_GT(std::filesystem::file_size(dir / "pass.kss"), 900000u);

  // Read one after another, the files give the live run's CSV.
  std::string csv;
  for (const std::string name : {"pass.kss", "pass-2.kss"}) {
    CliRun fromRecording(dir, {"--max-records", "all", "--csv", "-", dir / name});
    EXPECT_EQ(fromRecording.child.Wait(30s), 0);
    const std::string part = ReadText(dir / "cli.out");
    csv += csv.empty() ? part : part.substr(part.find('\n') + 1);
  }
  EXPECT_EQ(Lines(csv), kFrames + 1);
  EXPECT_TRUE(csv == ReadText(dir / "live.csv")) << "the CSV of the recordings differs";
}

// When the next file of a recording cannot be made, reception and the CSV go on, but the run ends
// with status 1 and says which file failed: the recording it was asked for is incomplete.
TEST(LiveCli, ANextRecordingFileThatCannotBeMadeEndsTheRunWithStatusOne) {
  TempDir dir;
  std::ofstream(dir / "conf.ini") << "MAX_RECORDING_MB=1\n";
  std::ofstream(dir / "pass-2.kss") << "earlier";  // never overwritten
  constexpr int kFrames = 12000;
  const auto frames = TncFrames("BJ1SF", kFrames);
  LoopbackServer* self = nullptr;
  LoopbackServer server([&](Socket& peer, int) {
    SendAll(peer, frames.data(), frames.size(), 4096);
    Hold(*self, peer);
  });
  self = &server;
  CliRun cli(dir, {"--kiss-tcp", Address(server.port()), "--csv", dir / "live.csv", "--record",
                   dir / "pass.kss", "--conf", dir / "conf.ini", "--max-records", "all"});
  ASSERT_TRUE(WaitFor([&] { return Lines(ReadText(dir / "live.csv")) == kFrames + 1; }, 60s))
      << cli.Err();
  cli.child.Signal(SIGTERM);
  EXPECT_EQ(cli.child.Wait(10s), 1) << cli.Err();
  EXPECT_NE(cli.Err().find("orvanel-cli: the recording is incomplete: " + dir / "pass-2.kss" +
                           " cannot be written"),
            std::string::npos)
      << cli.Err();
  EXPECT_EQ(ReadText(dir / "pass-2.kss"), "earlier");
  EXPECT_FALSE(std::filesystem::exists(dir / "pass-3.kss"));
  EXPECT_GT(std::filesystem::file_size(dir / "pass.kss"), 900000u);
}
#endif

}  // namespace
}  // namespace orvanel
