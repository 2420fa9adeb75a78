// Live reception from a real software TNC: telemetry frames made by the generator are turned into
// 9600 baud audio by gen_packets, demodulated by direwolf and served as KISS over TCP to
// orvanel-cli. The records must equal those of the same frames read from a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "direwolf_peer.h"
#include "live_peer.h"
#include "test_files.h"

namespace orvanel {
namespace {
using testing::Lines;
using testing::ValueColumns;

using namespace std::chrono_literals;
using testing::Child;
using testing::ReadText;
using testing::TempDir;
using testing::WaitFor;

TEST(Direwolf, TelemetryPlayedThroughASoftwareTncArrivesAsFromAFile) {
  if (!testing::DirewolfInstalled()) {
    GTEST_SKIP() << "SKIPPED: direwolf and gen_packets are not installed (scripts/deps.sh "
                    "installs them); the test against a real TNC did not run";
  }
  TempDir dir;
  const testing::DirewolfPass pass = testing::MakeDirewolfPass(dir, 8);
  testing::Direwolf tnc(dir);
  ASSERT_TRUE(tnc.child().Started());

  Child cli({ORVANEL_CLI_PATH, "--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.port()), "--csv",
             dir / "live.csv", "--record", dir / "pass.kss"},
            dir / "cli.out", dir / "cli.err");
  ASSERT_TRUE(WaitFor(
      [&] { return ReadText(dir / "cli.err").find("Connected") != std::string::npos; }, 30s))
      << ReadText(dir / "cli.err") << ReadText(dir / "direwolf.out")
      << ReadText(dir / "direwolf.err");
  tnc.Play(pass.audio);
  ASSERT_TRUE(WaitFor([&] { return Lines(ReadText(dir / "live.csv")) == pass.frames + 1; }, 60s))
      << ReadText(dir / "live.csv") << ReadText(dir / "cli.err") << ReadText(dir / "direwolf.out");
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Wait(10s), 0) << ReadText(dir / "cli.err");

  const std::string live = ReadText(dir / "live.csv");
  Child fromFile({ORVANEL_CLI_PATH, "--csv", dir / "file.csv", pass.log}, dir / "f.out",
                 dir / "f.err");
  EXPECT_EQ(fromFile.Wait(30s), 0);
  EXPECT_EQ(ValueColumns(ReadText(dir / "file.csv")), ValueColumns(live));
  // The recording, with its reception times, gives the live CSV exactly.
  Child fromRecording({ORVANEL_CLI_PATH, "--csv", dir / "recorded.csv", dir / "pass.kss"},
                      dir / "r.out", dir / "r.err");
  EXPECT_EQ(fromRecording.Wait(30s), 0);
  EXPECT_EQ(ReadText(dir / "recorded.csv"), live);
}

}  // namespace
}  // namespace orvanel
