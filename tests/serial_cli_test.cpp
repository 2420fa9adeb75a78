// orvanel-cli --kiss-serial against pseudo-terminals: a pair of the test's own for faults of the
// line, and direwolf's KISS pseudo-terminal as a real TNC.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

#include "direwolf_peer.h"
#include "live/serial_address.h"
#include "live_peer.h"
#include "test_files.h"

namespace orvanel {
namespace {
using namespace std::chrono_literals;
using testing::Child;
using testing::CliRun;
using testing::Lines;
using testing::QueuedForms;
using testing::ReadText;
using testing::TempDir;
using testing::TncFrames;
using testing::ValueColumns;
using testing::WaitFor;

// The TNC's end of a pseudo-terminal pair, reached by the program through a link of a fixed name
// (as a USB TNC keeps /dev/serial/by-id/... while its /dev/ttyUSBn changes).
class PseudoTerminal {
 public:
  explicit PseudoTerminal(std::string link) : link_(std::move(link)) { Appear(); }
  ~PseudoTerminal() { Vanish(); }
  void Appear() {
    int slave = -1;
    char name[256] = {};
    EXPECT_EQ(::openpty(&master_, &slave, name, nullptr, nullptr), 0);
    // Raw both ways, so that the bytes pass as they are until the program sets its end.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::close(slave);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    std::filesystem::remove(link_);
    std::filesystem::create_symlink(name, link_);
  }
  // The device goes away: its link first, as when a USB TNC is unplugged, then the line.
  void Vanish() {
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  // Writes `bytes` in pieces of random sizes from 1 to `most`.
  void Send(const std::vector<std::uint8_t>& bytes, std::size_t most, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> piece(1, most);
    for (std::size_t i = 0; i < bytes.size();) {
      const std::size_t n = std::min(piece(random), bytes.size() - i);
      const ssize_t written = ::write(master_, bytes.data() + i, n);
      if (written <= 0) {
        ADD_FAILURE() << "the pseudo-terminal took nothing";
        return;
      }
      i += static_cast<std::size_t>(written);
    }
  }
  // What the program wrote to the TNC, waiting at most `limit` for `size` bytes.
  std::string Receive(std::size_t size, std::chrono::milliseconds limit) {
    std::string text;
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    WaitFor(
        [&] {
          char buffer[256];
          const ssize_t n = ::read(master_, buffer, sizeof buffer);
          if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
          return text.size() >= size;
        },
        limit);
    return text;
  }

 private:
  std::string link_;
  int master_ = -1;
};

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(SerialAddress, DeviceAndSpeed) {
  struct Case {
    std::string text;
    bool valid;
    std::string device;
    unsigned baud;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", true, "/dev/ttyUSB0", 9600},
      {"/dev/ttyUSB0:1200", true, "/dev/ttyUSB0", 1200},
      {"COM5", true, "COM5", 9600},
      {"COM12:38400", true, "COM12", 38400},
      {"/dev/serial/by-id/usb-FTDI:x-if00", true, "/dev/serial/by-id/usb-FTDI:x-if00", 9600},
      {"/dev/ttyS0:", true, "/dev/ttyS0:", 9600},
      {"/dev/ttyS0:0", false, "", 0},
      {"/dev/ttyS0:99999999", false, "", 0},
      {":9600", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto address = ParseSerialAddress(c.text, error);
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (!c.valid) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(address->device, c.device) << c.text;
    EXPECT_EQ(address->baud, c.baud) << c.text;
  }
}

TEST(SerialAddress, InitTextTakesCarriageReturnsAndRefusesOtherEscapes) {
  std::string error;
  EXPECT_EQ(UnescapeSerialInit("KISS ON\\rRESTART\\r", error), "KISS ON\rRESTART\r");
  EXPECT_EQ(UnescapeSerialInit("a\\\\b\\n", error), "a\\b\n");
  EXPECT_FALSE(UnescapeSerialInit("KISS\\t", error));
  EXPECT_NE(error.find("backslash"), std::string::npos);
  EXPECT_FALSE(UnescapeSerialInit("KISS\\", error));
}

TEST(SerialCli, FramesSplitAnywhereGiveTheRecordsOfTheFileAndTheInitTextIsSentFirst) {
  TempDir dir;
  PseudoTerminal tnc(dir / "tnc");
  const auto frames =
      testing::Join({TncFrames("BJ1SF", 6), TncFrames("N0CALL", 1), TncFrames("BJ1SG", 4, 100)});
  CliRun cli(dir, {"--kiss-serial", dir / "tnc:19200", "--serial-init", "KISS ON\\rRESTART\\r",
                   "--csv", dir / "live.csv", "--record", dir / "pass.kss"});
  ASSERT_TRUE(WaitFor([&] { return cli.Err().find("Connected") != std::string::npos; }, 30s))
      << cli.Err();
  EXPECT_EQ(tnc.Receive(16, 10s), "KISS ON\rRESTART\r");
  tnc.Send(frames, 9);
  ASSERT_TRUE(WaitFor([&] { return Lines(ReadText(dir / "live.csv")) == 11; }, 30s))
      << ReadText(dir / "live.csv") << cli.Err();
  cli.child.Signal(SIGTERM);
  EXPECT_EQ(cli.child.Wait(10s), 0) << cli.Err();
  EXPECT_NE(cli.Err().find("Connected to " + dir / "tnc:19200"), std::string::npos) << cli.Err();

  testing::ExpectRecordingAndFramesGiveTheLiveCsv(dir, frames);
}

TEST(SerialCli, DeviceThatVanishesMidFrameIsOpenedAgainWhenItReturns) {
  TempDir dir;
  PseudoTerminal tnc(dir / "tnc");
  CliRun cli(
      dir, {"--kiss-serial", dir / "tnc", "--csv", dir / "live.csv", "--record", dir / "pass.kss"});
  ASSERT_TRUE(WaitFor([&] { return cli.Err().find("Connected") != std::string::npos; }, 30s))
      << cli.Err();
  auto first = TncFrames("BJ1SF", 3);
  first.resize(first.size() - 30);  // the third frame is cut off by the unplugging
  tnc.Send(first, 5);
  ASSERT_TRUE(WaitFor([&] { return Lines(ReadText(dir / "live.csv")) == 3; }, 30s)) << cli.Err();
  tnc.Vanish();
  // Gone for a while: the attempts fail and wait longer each time.
  ASSERT_TRUE(
      WaitFor([&] { return cli.Err().find("next retry in 2 s") != std::string::npos; }, 30s))
      << cli.Err();
  tnc.Appear();
  ASSERT_TRUE(WaitFor([&] { return Occurrences(cli.Err(), "Connected to") == 2; }, 40s))
      << cli.Err();
  tnc.Send(TncFrames("BJ1SG", 2, 50), 3);
  ASSERT_TRUE(WaitFor([&] { return Lines(ReadText(dir / "live.csv")) == 5; }, 30s)) << cli.Err();
  cli.child.Signal(SIGINT);
  EXPECT_EQ(cli.child.Wait(10s), 0);
  const std::string err = cli.Err();
  EXPECT_NE(err.find("Connection to " + dir / "tnc:9600 lost"), std::string::npos) << err;
  EXPECT_NE(err.find("No connection to " + dir / "tnc:9600: No such file or directory"),
            std::string::npos)
      << err;
  // Both connections are in the recordings, the cut-off frame as the log of a cut-off frame.
  EXPECT_TRUE(std::filesystem::exists(dir / "pass-2.kss"));
}

TEST(SerialCli, GarbageOfAWrongSpeedIsCountedAndFramesAfterItStillArrive) {
  TempDir dir;
  PseudoTerminal tnc(dir / "tnc");
  CliRun cli(dir, {"--kiss-serial", dir / "tnc:1200", "--csv", dir / "live.csv"});
  ASSERT_TRUE(WaitFor([&] { return cli.Err().find("Connected") != std::string::npos; }, 30s))
      << cli.Err();
  // What 9600 baud frames look like when read at 1200: bytes of no frame, stray FENDs and
  // escapes among them.
  std::vector<std::uint8_t> garbage(20000);
  std::mt19937 random(7);
  for (std::uint8_t& byte : garbage)
    byte = static_cast<std::uint8_t>(random() % 4 == 0   ? 0xC0
                                     : random() % 4 == 1 ? 0xDB
                                                         : random());
  tnc.Send(garbage, 300);
  tnc.Send(testing::Join({{0xC0}, TncFrames("BJ1SF", 2)}), 64);
  ASSERT_TRUE(WaitFor([&] { return Lines(ReadText(dir / "live.csv")) == 3; }, 30s))
      << ReadText(dir / "live.csv") << cli.Err();
  cli.child.Signal(SIGTERM);
  EXPECT_EQ(cli.child.Wait(10s), 0) << cli.Err();
  EXPECT_NE(cli.Err().find("Disconnected from " + dir / "tnc:1200 (2 records)"), std::string::npos)
      << cli.Err();
}

TEST(SerialCli, MissingDeviceIsRetriedAndABadSpeedIsAUsageError) {
  TempDir dir;
  CliRun missing(dir, {"--kiss-serial", dir / "none", "--csv", dir / "live.csv", "--for", "2"});
  EXPECT_EQ(missing.child.Wait(20s), 0) << missing.Err();
  EXPECT_NE(missing.Err().find("No connection to " + dir / "none:9600: No such file or directory"),
            std::string::npos)
      << missing.Err();
  TempDir other;
  CliRun badSpeed(other,
                  {"--kiss-serial", dir / "tnc:fast9", "--for", "1", "--csv", other / "x.csv"});
  // A colon without a number belongs to the device's name.
  EXPECT_EQ(badSpeed.child.Wait(20s), 0);
  CliRun zero(other, {"--kiss-serial", "/dev/ttyS0:0"});
  EXPECT_EQ(zero.child.Wait(20s), 2);
  EXPECT_NE(zero.Err().find("speed from 50 to 4000000"), std::string::npos) << zero.Err();
  CliRun both(other, {"--kiss-serial", "/dev/ttyS0", "--kiss-tcp", "localhost:8001"});
  EXPECT_EQ(both.child.Wait(20s), 2);
  CliRun initWithoutSerial(other, {"--serial-init", "KISS ON"});
  EXPECT_EQ(initWithoutSerial.child.Wait(20s), 2);
}

// As the orvanel-station service runs it: --station with conf.ini, stopped by SIGTERM while a
// frame is half received. Every whole frame is in the day's recording and waits in the queue for
// a server that is down; the station log tells what happened.
TEST(SerialCli, StationStoppedBySigtermMidFrameKeepsTheRecordingAndTheQueue) {
  TempDir dir;
  PseudoTerminal tnc(dir / "tnc");
  {
    std::ofstream conf(dir / "conf.ini");
    conf << "STATION_TNC=" << (dir / "tnc") << ":9600\nSTATION_RECORD_FOLDER=" << (dir / "rec")
         << "\nSTATION_FORWARD=YES\nFORWARD_URL=http://127.0.0.1:" << testing::FreePort()
         << "/api/telemetry/\nCALLSIGN=N0CALL\nLATITUDE=52.5\n"
         << "LONGITUDE=13.4\n";
  }
  std::filesystem::create_directories(dir / "rec");
  Child cli({"env", "XDG_DATA_HOME=" + (dir / "data"), ORVANEL_CLI_PATH, "--station", "--conf",
             dir / "conf.ini", "--summary"},
            dir / "cli.out", dir / "cli.err");
  const auto err = [&] { return ReadText(dir / "cli.err"); };
  ASSERT_TRUE(WaitFor([&] { return err().find("Connected") != std::string::npos; }, 30s)) << err();
  auto bytes =
      testing::Join({TncFrames("BJ1SF", 4), TncFrames("N0CALL", 1), TncFrames("BJ1SG", 3)});
  bytes.resize(bytes.size() - 40);  // the last frame is half sent when the service stops
  tnc.Send(bytes, 11);
  ASSERT_TRUE(WaitFor([&] { return QueuedForms(dir / "data") == 6; }, 30s))
      << err() << QueuedForms(dir / "data");
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Wait(10s), 0) << err();
  EXPECT_EQ(QueuedForms(dir / "data"), 6);
  const std::string summary = err();

  std::vector<std::string> recordings;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "rec"))
    recordings.push_back(entry.path().string());
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_NE(recordings[0].find("/live-"), std::string::npos);
  CliRun fromRecording(dir, {"--csv", dir / "recorded.csv", recordings[0]});
  EXPECT_EQ(fromRecording.child.Wait(30s), 0);
  EXPECT_EQ(Lines(ReadText(dir / "recorded.csv")), 7);

  EXPECT_NE(summary.find("heard 7 frames, 6 of BJ1SF/BJ1SG, 6 records, 1 not telemetry"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("BJ1SF pass "), std::string::npos) << summary;
  EXPECT_NE(summary.find("4 records of 4 frames heard"), std::string::npos) << summary;
  const std::string log = ReadText(dir / "data/orvanel/station.log");
  EXPECT_NE(log.find("device " + dir / "tnc:9600 opened; recording " + recordings[0]),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("BJ1SG pass "), std::string::npos) << log;
  EXPECT_NE(log.find("stopped receiving from"), std::string::npos) << log;
  // No secret: the forwarding URL has none here, and the log names no form body.
  EXPECT_EQ(log.find("CALLSIGN"), std::string::npos) << log;
}

// direwolf -p makes a pseudo-terminal that serves KISS, as a hardware TNC on a serial line does.
TEST(Direwolf, TelemetryFromItsKissPseudoTerminalArrivesAsFromAFile) {
  if (!testing::DirewolfInstalled()) {
    GTEST_SKIP() << "SKIPPED: direwolf and gen_packets are not installed (scripts/deps.sh "
                    "installs them); the test against a real TNC did not run";
  }
  TempDir dir;
  const testing::DirewolfPass pass = testing::MakeDirewolfPass(dir, 8);
  testing::Direwolf tnc(dir, true);
  ASSERT_TRUE(tnc.child().Started());
  std::string device;
  ASSERT_TRUE(WaitFor(
      [&] {
        device = testing::DirewolfPseudoTerminal(ReadText(dir / "direwolf.out"));
        return !device.empty();
      },
      30s))
      << ReadText(dir / "direwolf.out") << ReadText(dir / "direwolf.err");
  CliRun cli(dir,
             {"--kiss-serial", device, "--csv", dir / "live.csv", "--record", dir / "pass.kss"});
  ASSERT_TRUE(WaitFor([&] { return cli.Err().find("Connected") != std::string::npos; }, 30s))
      << cli.Err();
  tnc.Play(pass.audio);
  ASSERT_TRUE(WaitFor([&] { return Lines(ReadText(dir / "live.csv")) == pass.frames + 1; }, 60s))
      << ReadText(dir / "live.csv") << cli.Err() << ReadText(dir / "direwolf.out");
  cli.child.Signal(SIGTERM);
  EXPECT_EQ(cli.child.Wait(10s), 0) << cli.Err();
  const std::string live = ReadText(dir / "live.csv");
  CliRun fromFile(dir, {"--csv", dir / "file.csv", pass.log});
  EXPECT_EQ(fromFile.child.Wait(30s), 0);
  EXPECT_EQ(ValueColumns(ReadText(dir / "file.csv")), ValueColumns(live));
}

}  // namespace
}  // namespace orvanel
