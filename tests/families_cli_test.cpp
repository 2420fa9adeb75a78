// orvanel-cli with profiles of more satellite families: --profile, PROFILE= in conf.ini, --family,
// and the refusals that name a faulty profile's file, line and reason.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_files.h"

namespace orvanel {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteBytes;

const std::string kCas4Profile =
    (std::filesystem::path(ORVANEL_PROFILES_DIR) / "cas4.toml").string();

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

CliRun Cli(const TempDir& dir, const std::string& args) {
  const std::string command = "cd '" + dir.path().string() + "' && LC_ALL=C '" +
                              std::string(ORVANEL_CLI_PATH) + "' " + args + " >cli.out 2>cli.err";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(dir / "cli.out"),
          ReadText(dir / "cli.err")};
}

// A CAS-4A frame with counter 0 after a timestamp, then an XW-2E frame.
std::vector<std::uint8_t> MixedLog() {
  std::vector<std::uint8_t> info = {0xEB, 0x90, 200, 60, 150, 70};
  info.resize(15, 0);
  info.push_back(0);
  info.resize(128, 0);
  std::vector<std::uint8_t> log = testing::TimestampFrame("2024-05-18 09:00:10;0;0;0");
  logsynth::AppendKissFrame(log, logsynth::Ax25Frame("CQ", "BJ1SK", 0, info));
  const std::vector<std::uint8_t> xw2 = testing::TelemetryLog("BJ1SF", 2, 5, "2024-05-18");
  log.insert(log.end(), xw2.begin(), xw2.end());
  return log;
}

TEST(FamiliesCli, AMixedRunWritesTheChosenFamilyAndCountsTheOthers) {
  TempDir dir;
  WriteBytes(dir / "mixed.kss", MixedLog());
  WriteBytes(dir / "xw2.kss", testing::TelemetryLog("BJ1SF", 2, 5, "2024-05-18"));
  const CliRun alone = Cli(dir, "--csv - xw2.kss");
  ASSERT_EQ(alone.status, 0) << alone.err;

  const CliRun xw2 = Cli(dir, "--profile " + kCas4Profile + " --csv - mixed.kss");
  EXPECT_EQ(xw2.status, 0) << xw2.err;
  EXPECT_EQ(xw2.out, alone.out);  // the XW-2 records as without the other family
  EXPECT_NE(xw2.err.find("1 records of families other than XW-2 are not in the CSV"),
            std::string::npos)
      << xw2.err;

  const CliRun cas4 =
      Cli(dir, "--profile " + kCas4Profile + " --family cas-4 --csv-style plot --csv - mixed.kss");
  EXPECT_EQ(cas4.status, 0) << cas4.err;
  EXPECT_TRUE(cas4.out.starts_with("time_utc,satellite,Frame Counter,Primary Power Voltage [raw]"))
      << cas4.out;
  EXPECT_NE(cas4.out.find("\n2024-05-18T09:00:10Z,CAS-4A,0,200,60,150,70,,"), std::string::npos)
      << cas4.out;
  EXPECT_NE(cas4.err.find("2 records of families other than CAS-4"), std::string::npos) << cas4.err;

  // PROFILE= in conf.ini, a path relative to its folder, does the same; --profile wins over it.
  std::filesystem::create_directories(dir.path() / "conf");
  std::filesystem::copy_file(kCas4Profile, dir.path() / "conf" / "c4.toml");
  WriteBytes(dir / "conf/conf.ini", {});
  {
    std::FILE* conf = std::fopen((dir / "conf/conf.ini").c_str(), "w");
    std::fputs("PROFILE=c4.toml\n", conf);
    std::fclose(conf);
  }
  const CliRun fromConf =
      Cli(dir, "--conf conf/conf.ini --family CAS-4 --csv-style plot --csv - mixed.kss");
  EXPECT_EQ(fromConf.status, 0) << fromConf.err;
  EXPECT_EQ(fromConf.out, cas4.out);
}

TEST(FamiliesCli, AProfileOrFamilyThatCannotBeUsedIsNamedAndNothingIsDecoded) {
  TempDir dir;
  WriteBytes(dir / "mixed.kss", MixedLog());
  {
    std::FILE* bad = std::fopen((dir / "bad.toml").c_str(), "w");
    std::fputs(
        "profile = 1\nfamily = \"B\"\n[[satellite]]\nname = \"S\"\ncallsigns = [\"ZZ1ZZ\"]\n"
        "[telemetry]\nfirst_position = 20\nlast_position = 30\n[[channel]]\nname = \"A\"\n"
        "byte = 40\n",
        bad);
    std::fclose(bad);
  }
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"--profile bad.toml", "orvanel-cli: --profile: bad.toml:11: byte 40 is outside 20..30"},
      {"--profile nosuch.toml", "orvanel-cli: --profile: nosuch.toml: cannot be read"},
      {"--profile " + kCas4Profile + " --profile " + kCas4Profile,
       "family 'CAS-4' is already loaded"},
      {"--family CAS-9", "--family: no loaded profile is of the family 'CAS-9' (loaded: XW-2)"},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(dir, c.args + " --csv out.csv mixed.kss");
    EXPECT_EQ(run.status, 2) << c.args << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.csv")) << c.args;
  }
}

}  // namespace
}  // namespace orvanel
