// orvanel-cli --kiss-tcp --forward against a TNC and an HTTP server of the test's own, both on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>

#include "live_peer.h"
#include "test_files.h"

namespace orvanel {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::LoopbackServer;
using testing::ReadRequestBody;
using testing::ReadText;
using testing::SendAll;
using testing::Socket;
using testing::TempDir;
using testing::WaitFor;

// The command line, with its user data folder (where the forwarding queues are) in `dir`/data:
// XDG_DATA_HOME on Linux; on Windows LOCALAPPDATA, set in this process for the programs it starts
// while the object lives.
class CliWithDataFolder {
 public:
  explicit CliWithDataFolder(const TempDir& dir) {
#if defined(_WIN32)
    const char* old = std::getenv("LOCALAPPDATA");
    old_ = old != nullptr ? old : "";
    _putenv_s("LOCALAPPDATA", (dir / "data").c_str());
    argv_ = {ORVANEL_CLI_PATH};
#else
    argv_ = {"env", "XDG_DATA_HOME=" + (dir / "data"), ORVANEL_CLI_PATH};
#endif
  }
  ~CliWithDataFolder() {
#if defined(_WIN32)
    _putenv_s("LOCALAPPDATA", old_.c_str());
#endif
  }
  CliWithDataFolder(const CliWithDataFolder&) = delete;
  CliWithDataFolder& operator=(const CliWithDataFolder&) = delete;

  // The program and `arguments`.
  std::vector<std::string> With(std::initializer_list<std::string> arguments) const {
    std::vector<std::string> argv = argv_;
    argv.insert(argv.end(), arguments);
    return argv;
  }

 private:
  std::vector<std::string> argv_;
  std::string old_;
};

// The queue files under `folder`, in every server's folder.
int QueuedFrames(const std::string& folder) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
    count += entry.path().extension() == ".form" ? 1 : 0;
  return count;
}

TEST(ForwardCli, PostsSatelliteFramesAndSendsAgainWhatWasNotAccepted) {
  TempDir dir;
  std::mutex mutex;
  std::vector<std::string> accepted;
  int requests = 0;
  LoopbackServer http(
      [&](Socket& peer, int) {
        const std::string body = ReadRequestBody(peer);
        std::lock_guard lock(mutex);
        // The server is down for the first request.
        const bool accept = requests++ > 0;
        const std::string answer = accept ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 503 Busy\r\n";
        const std::string reply = answer + "Content-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(peer, reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size(),
                reply.size());
        if (accept) accepted.push_back(body);
      },
      10);
  std::vector<std::uint8_t> frames;
  std::vector<std::uint8_t> info(71, 0x40);
  logsynth::AppendKissFrame(frames, logsynth::Ax25Frame("CQ", "BJ1SF", 0, info));
  logsynth::AppendKissFrame(frames, logsynth::Ax25Frame("CQ", "N0CALL", 0, info));
  logsynth::AppendKissFrame(frames, logsynth::Ax25Frame("CQ", "BJ1SG", 0, info));
  LoopbackServer* self = nullptr;
  LoopbackServer tnc([&](Socket& peer, int) {
    SendAll(peer, frames.data(), frames.size(), 5);
    testing::HoldUntilClientGone(*self, peer);
  });
  self = &tnc;
  std::ofstream(dir / "conf.ini") << "FORWARD_URL=http://127.0.0.1:" << http.port()
                                  << "/telemetry\r\nCALLSIGN=DL1ABC\r\nLATITUDE=-33.9\r\n"
                                     "LONGITUDE=151.2\r\n";
  const CliWithDataFolder program(dir);
  Child cli(program.With({"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.port()), "--csv", "-",
                          "--forward", "--conf", dir / "conf.ini"}),
            dir / "cli.out", dir / "cli.err");
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard lock(mutex);
        return accepted.size() == 2;
      },
      30s))
      << ReadText(dir / "cli.err");
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Wait(20s), 0) << ReadText(dir / "cli.err");
  std::lock_guard lock(mutex);
  EXPECT_EQ(requests, 3);  // one refused, sent again
  EXPECT_TRUE(accepted[0].starts_with("noradID=40909&source=DL1ABC&timestamp=")) << accepted[0];
  EXPECT_TRUE(accepted[1].starts_with("noradID=40910&")) << accepted[1];
  EXPECT_TRUE(std::regex_search(
      accepted[0], std::regex("&timestamp=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}%3A[0-9]{2}%3A[0-9]{2}"
                              "\\.[0-9]{3}Z&frame=[0-9A-F]+&")))
      << accepted[0];
  EXPECT_NE(accepted[0].find("&locator=longLat&longitude=151.2E&latitude=33.9S&version=Orvanel%20"),
            std::string::npos)
      << accepted[0];
  // Accepted frames leave the queue.
  EXPECT_EQ(QueuedFrames(dir / "data/orvanel/forward-queue"), 0);
  EXPECT_NE(ReadText(dir / "cli.err").find("the server answered 503"), std::string::npos)
      << ReadText(dir / "cli.err");
}

// Two runs forwarding to the same server at once: the second says that it does not forward and
// posts nothing, yet receives, records and writes its CSV; the first posts each frame once.
TEST(ForwardCli, ASecondRunForwardingToTheSameServerForwardsNothing) {
  TempDir dir;
  const CliWithDataFolder cli(dir);
  std::mutex mutex;
  std::vector<std::string> posted;
  LoopbackServer http(
      [&](Socket& peer, int) {
        const std::string body = ReadRequestBody(peer);
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(peer, reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size(),
                reply.size());
        std::lock_guard lock(mutex);
        posted.push_back(body);
      },
      10);
  // Each connection gets the same two telemetry frames.
  const std::vector<std::uint8_t> frames = testing::TncFrames("BJ1SF", 2);
  // A TNC for each run: a loopback server serves one client at a time.
  LoopbackServer* firstSelf = nullptr;
  LoopbackServer firstTnc([&](Socket& peer, int) {
    SendAll(peer, frames.data(), frames.size(), frames.size());
    testing::HoldUntilClientGone(*firstSelf, peer);
  });
  firstSelf = &firstTnc;
  LoopbackServer* secondSelf = nullptr;
  LoopbackServer secondTnc([&](Socket& peer, int) {
    SendAll(peer, frames.data(), frames.size(), frames.size());
    testing::HoldUntilClientGone(*secondSelf, peer);
  });
  secondSelf = &secondTnc;
  std::ofstream(dir / "conf.ini") << "FORWARD_URL=http://127.0.0.1:" << http.port()
                                  << "/telemetry\r\nCALLSIGN=DL1ABC\r\nLATITUDE=-33.9\r\n"
                                     "LONGITUDE=151.2\r\n";
  const auto run = [&](const std::string& name, const LoopbackServer& tnc) {
    return std::make_unique<Child>(
        cli.With({"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.port()), "--csv",
                  dir / (name + ".csv"), "--record", dir / (name + ".kss"), "--forward", "--conf",
                  dir / "conf.ini"}),
        dir / (name + ".out"), dir / (name + ".err"));
  };
  const auto postedCount = [&] {
    std::lock_guard lock(mutex);
    return posted.size();
  };
  const auto first = run("first", firstTnc);
  ASSERT_TRUE(WaitFor([&] { return postedCount() == 2; }, 30s)) << ReadText(dir / "first.err");
  const auto second = run("second", secondTnc);
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string csv = ReadText(dir / "second.csv");
        return std::count(csv.begin(), csv.end(), '\n') == 3;
      },
      30s))
      << ReadText(dir / "second.err");
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(20s), 0) << ReadText(dir / "second.err");
  const std::string secondErr = ReadText(dir / "second.err");
  EXPECT_NE(
      secondErr.find(": not forwarding: another run is forwarding to this server (its queue "),
      std::string::npos)
      << secondErr;
  EXPECT_GT(std::filesystem::file_size(dir / "second.kss"), frames.size());
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(20s), 0) << ReadText(dir / "first.err");
  EXPECT_EQ(postedCount(), 2u);
  EXPECT_EQ(QueuedFrames(dir / "data/orvanel/forward-queue"), 0);
}

// A forwarding server that misbehaves, as seen from the TNC's side of the run.
enum class BadServer { Hangs, AnswersAfterTenSeconds, ResetsTheConnection };

struct SlowServerCase {
  const char* name;
  BadServer server;
  bool interrupted;  // ended by SIGINT rather than by --for
};

void PrintTo(const SlowServerCase& c, std::ostream* os) {
  *os << c.name;
}

class SlowForwardServer : public ::testing::TestWithParam<SlowServerCase> {};

// Whatever the server does, the run ends on time and keeps every frame the TNC sent: posting
// never holds up reception, the recording or the CSV.
TEST_P(SlowForwardServer, NeverHoldsUpReceptionOrTheEndOfTheRun) {
  TempDir dir;
  LoopbackServer* httpSelf = nullptr;
  LoopbackServer http(
      [&](Socket& peer, int) {
        ReadRequestBody(peer);
        if (GetParam().server == BadServer::ResetsTheConnection) {
          // Closed with a reset rather than an orderly end.
          asio::error_code ignored;
          peer.set_option(asio::socket_base::linger(true, 0), ignored);
          return;
        }
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!httpSelf->stopping() && std::chrono::steady_clock::now() < end &&
               !testing::ClientGone(peer)) {
          std::this_thread::sleep_for(20ms);
        }
        if (GetParam().server == BadServer::AnswersAfterTenSeconds) {
          const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
          SendAll(peer, reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size(),
                  reply.size());
        }
      },
      100);
  httpSelf = &http;
  // Six telemetry frames a quarter of a second apart, the first at once.
  constexpr int kFrames = 6;
  std::atomic<int> sent{0};
  LoopbackServer* tncSelf = nullptr;
  LoopbackServer tnc([&](Socket& peer, int) {
    for (int i = 0; i < kFrames; ++i) {
      const std::vector<std::uint8_t> frame = testing::TncFrames("BJ1SF", 1, i);
      if (!SendAll(peer, frame.data(), frame.size(), frame.size())) return;
      ++sent;
      std::this_thread::sleep_for(250ms);
    }
    testing::HoldUntilClientGone(*tncSelf, peer);
  });
  tncSelf = &tnc;
  std::ofstream(dir / "conf.ini") << "FORWARD_URL=http://127.0.0.1:" << http.port()
                                  << "/telemetry\nCALLSIGN=DL1ABC\nLATITUDE=52.52\n"
                                     "LONGITUDE=-13.4\n";
  constexpr int kForSeconds = 4;
  const CliWithDataFolder program(dir);
  std::vector<std::string> argv = program.With(
      {"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.port()), "--csv", dir / "live.csv",
       "--record", dir / "pass.kss", "--forward", "--conf", dir / "conf.ini"});
  if (!GetParam().interrupted) argv.insert(argv.end(), {"--for", std::to_string(kForSeconds)});
  const auto started = std::chrono::steady_clock::now();
  Child cli(argv, dir / "cli.out", dir / "cli.err");
  ASSERT_TRUE(cli.Started());
  auto stopped = started + std::chrono::seconds(kForSeconds);
  if (GetParam().interrupted) {
    ASSERT_TRUE(WaitFor([&] { return sent == kFrames; }, 20s));
    std::this_thread::sleep_for(1s);  // the first post is under way and gets no answer
    stopped = std::chrono::steady_clock::now();
    cli.Signal(SIGINT);
  }
  EXPECT_EQ(cli.Wait(30s), 0) << ReadText(dir / "cli.err");
  const auto late = std::chrono::steady_clock::now() - stopped;
  EXPECT_LT(late, 2500ms) << "the run ended "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(late).count()
                          << " ms late\n"
                          << ReadText(dir / "cli.err");
  EXPECT_EQ(sent, kFrames);
  // Every frame is in the CSV, and the recording read as a log gives the same CSV.
  const std::string live = ReadText(dir / "live.csv");
  EXPECT_EQ(testing::Lines(live), 1 + kFrames) << live << ReadText(dir / "cli.err");
  Child fromRecording({ORVANEL_CLI_PATH, "--csv", dir / "recorded.csv", dir / "pass.kss"},
                      dir / "rec.out", dir / "rec.err");
  EXPECT_EQ(fromRecording.Wait(30s), 0) << ReadText(dir / "rec.err");
  EXPECT_EQ(ReadText(dir / "recorded.csv"), live);
  // What was not answered stays queued for the next run.
  EXPECT_GE(QueuedFrames(dir / "data/orvanel/forward-queue"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlowForwardServer,
    ::testing::Values(SlowServerCase{"Hangs", BadServer::Hangs, false},
                      SlowServerCase{"AnswersAfterTenSeconds", BadServer::AnswersAfterTenSeconds,
                                     false},
                      SlowServerCase{"ResetsTheConnection", BadServer::ResetsTheConnection, false},
                      SlowServerCase{"HangsUntilInterrupted", BadServer::Hangs, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A password or token in FORWARD_URL is never printed.
TEST(ForwardCli, CredentialsInTheUrlAreNeverPrinted) {
  TempDir dir;
  LoopbackServer http(
      [&](Socket& peer, int) {
        ReadRequestBody(peer);
        const std::string reply =
            "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(peer, reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size(),
                reply.size());
      },
      10);
  const std::vector<std::uint8_t> frames = testing::TncFrames("BJ1SG", 2);
  LoopbackServer* self = nullptr;
  LoopbackServer tnc([&](Socket& peer, int) {
    SendAll(peer, frames.data(), frames.size(), frames.size());
    testing::HoldUntilClientGone(*self, peer);
  });
  self = &tnc;
  const std::string shown = "http://127.0.0.1:" + std::to_string(http.port()) + "/telemetry";
  std::ofstream(dir / "conf.ini") << "FORWARD_URL=http://station:s3cret@127.0.0.1:" << http.port()
                                  << "/telemetry?token=t0ken#k3y\nCALLSIGN=DL1ABC\n"
                                     "LATITUDE=52.52\nLONGITUDE=-13.4\n";
  const CliWithDataFolder program(dir);
  Child cli(program.With({"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.port()), "--csv", "-",
                          "--for", "3", "--forward", "--conf", dir / "conf.ini"}),
            dir / "cli.out", dir / "cli.err");
  EXPECT_EQ(cli.Wait(30s), 0) << ReadText(dir / "cli.err");
  const std::string err = ReadText(dir / "cli.err");
  EXPECT_NE(err.find("Forwarding to " + shown + ": "), std::string::npos) << err;
  EXPECT_NE(err.find("the server answered 503"), std::string::npos) << err;
  for (const char* secret : {"s3cret", "t0ken", "k3y", "station"})
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << " in\n" << err;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir / "data/orvanel", error)) {
    EXPECT_EQ(entry.path().string().find("s3cret"), std::string::npos) << entry.path();
  }
}

TEST(ForwardCli, IncompleteSettingsAreAUsageError) {
  TempDir dir;
  std::ofstream(dir / "conf.ini") << "FORWARD_URL=http://127.0.0.1:1/\nCALLSIGN=DL1ABC\n";
  Child cli(
      {ORVANEL_CLI_PATH, "--kiss-tcp", "127.0.0.1:1", "--forward", "--conf", dir / "conf.ini"},
      dir / "cli.out", dir / "cli.err");
  EXPECT_EQ(cli.Wait(10s), 2);
  EXPECT_NE(ReadText(dir / "cli.err").find("needs all of FORWARD_URL, CALLSIGN, LATITUDE"),
            std::string::npos);
}

#if !defined(_WIN32)
// Where orvanel-cli --forward finds conf.ini without --conf: the window's search order (the
// Windows rules are tested in desktop_folders_test.cpp).
struct SearchCase {
  const char* name;
  std::vector<std::string> environment;  // NAME=VALUE under the test's folder ("{}"), or -u NAME
  std::vector<std::pair<std::string, std::string>> files;  // conf.ini files under the folder
  int status;
  std::string message;  // part of standard error; for status 0, what it must not say
};

void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kIncomplete = "FORWARD_URL=http://127.0.0.1:1/\nCALLSIGN=DL1ABC\n";
const std::string kNotDegrees =
    "FORWARD_URL=http://127.0.0.1:1/\nCALLSIGN=DL1ABC\nLATITUDE=52.5N\nLONGITUDE=13.4E\n";
const std::string kComplete =
    "FORWARD_URL=http://127.0.0.1:1/\nCALLSIGN=DL1ABC\nLATITUDE=52.52\nLONGITUDE=-13.4\n";

class ForwardSettingsSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ForwardSettingsSearch, FindsConfIniWhereTheWindowDoes) {
  const std::filesystem::path programFolder = std::filesystem::path(ORVANEL_CLI_PATH).parent_path();
  if (std::filesystem::exists(programFolder / "conf.ini")) {
    GTEST_SKIP() << "SKIPPED: " << (programFolder / "conf.ini").string()
                 << " exists and comes first in the search order";
  }
  TempDir dir;
  const auto under = [&dir](std::string text) {
    for (std::size_t at; (at = text.find("{}")) != std::string::npos;)
      text.replace(at, 2, dir.path().string());
    return text;
  };
  for (const auto& [path, text] : GetParam().files) {
    std::filesystem::create_directories(std::filesystem::path(dir / path).parent_path());
    std::ofstream(dir / path) << text;
  }
  // env takes its -u options before the settings.
  std::vector<std::string> argv{"env"};
  for (const std::string& setting : GetParam().environment) {
    if (setting.starts_with("-u ")) argv.insert(argv.end(), {"-u", setting.substr(3)});
  }
  argv.push_back("XDG_DATA_HOME=" + (dir / "data"));
  for (const std::string& setting : GetParam().environment) {
    if (!setting.starts_with("-u ")) argv.push_back(under(setting));
  }
  // A TNC that refuses: the run ends after a second unless the settings are a usage error.
  argv.insert(argv.end(),
              {ORVANEL_CLI_PATH, "--kiss-tcp", "127.0.0.1:" + std::to_string(testing::FreePort()),
               "--csv", dir / "out.csv", "--for", "1", "--forward"});
  Child cli(argv, dir / "cli.out", dir / "cli.err");
  EXPECT_EQ(cli.Wait(20s), GetParam().status) << ReadText(dir / "cli.err");
  const std::string err = ReadText(dir / "cli.err");
  if (GetParam().status == 0) {
    EXPECT_EQ(err.find(GetParam().message), std::string::npos) << err;
  } else {
    EXPECT_NE(err.find(under(GetParam().message)), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForwardSettingsSearch,
    ::testing::Values(SearchCase{"ConfigHome",
                                 {"XDG_CONFIG_HOME={}/config", "XDG_CONFIG_DIRS={}/etc"},
                                 {{"config/orvanel/conf.ini", kIncomplete}},
                                 2,
                                 "needs all of FORWARD_URL"},
                      SearchCase{"HomeConfigWhenConfigHomeIsUnset",
                                 {"-u XDG_CONFIG_HOME", "HOME={}/home", "XDG_CONFIG_DIRS={}/etc"},
                                 {{"home/.config/orvanel/conf.ini", kIncomplete}},
                                 2,
                                 "needs all of FORWARD_URL"},
                      SearchCase{"EachConfigDir",
                                 {"XDG_CONFIG_HOME={}/config", "XDG_CONFIG_DIRS={}/none:{}/etc"},
                                 {{"etc/orvanel/conf.ini", kNotDegrees}},
                                 2,
                                 "must be decimal degrees"},
                      SearchCase{"ConfigHomeBeforeConfigDirs",
                                 {"XDG_CONFIG_HOME={}/config", "XDG_CONFIG_DIRS={}/etc"},
                                 {{"config/orvanel/conf.ini", kIncomplete},
                                  {"etc/orvanel/conf.ini", kComplete}},
                                 2,
                                 "needs all of FORWARD_URL"},
                      SearchCase{"CompleteSettingsInAConfigDir",
                                 {"XDG_CONFIG_HOME={}/config", "XDG_CONFIG_DIRS={}/etc"},
                                 {{"etc/orvanel/conf.ini", kComplete}},
                                 0,
                                 "--forward:"},
                      SearchCase{"NoneFoundNamesWhereItLooked",
                                 {"XDG_CONFIG_HOME={}/config", "XDG_CONFIG_DIRS={}/etc"},
                                 {},
                                 2,
                                 "conf.ini {}/config/orvanel/conf.ini {}/etc/orvanel/conf.ini\n"}),
    [](const auto& row) { return std::string(row.param.name); });
#endif

TEST(ForwardCli, ConfFileThatCannotBeReadIsAUsageError) {
  TempDir dir;
  Child cli(
      {ORVANEL_CLI_PATH, "--kiss-tcp", "127.0.0.1:1", "--forward", "--conf", dir / "missing.ini"},
      dir / "cli.out", dir / "cli.err");
  EXPECT_EQ(cli.Wait(10s), 2);
  EXPECT_NE(ReadText(dir / "cli.err").find(dir / "missing.ini" + " cannot be read: No such file"),
            std::string::npos)
      << ReadText(dir / "cli.err");
}

}  // namespace
}  // namespace orvanel
