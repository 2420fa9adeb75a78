// Profiles of more satellite families beside the XW-2E/F one: frames routed by their source
// callsign, records that keep their own profile's bytes, channels a frame does not carry, and the
// files and views of such records.
#include "telemetry/profile_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/session.h"
#include "decoder/log_decoder.h"
#include "output/csv_writer.h"
#include "output/plot_csv.h"
#include "test_files.h"

namespace orvanel {
namespace {

using testing::TempDir;

const std::filesystem::path kCas4Profile =
    std::filesystem::path(ORVANEL_PROFILES_DIR) / "cas4.toml";

void AddCas4() {
  std::vector<ProfileProblem> problems;
  AddProfileFiles({kCas4Profile}, problems);
  ASSERT_TRUE(problems.empty()) << problems.front().Text();
}

// A CAS-4 frame as the profile reads it: the sync word, four telemetry bytes and the counter.
std::vector<std::uint8_t> Cas4Frame(std::string_view source, std::uint8_t counter,
                                    std::array<std::uint8_t, 4> telemetry) {
  std::vector<std::uint8_t> info = {0xEB,         0x90,         telemetry[0],
                                    telemetry[1], telemetry[2], telemetry[3]};
  info.resize(15, 0);
  info.push_back(counter);
  info.resize(128, 0);
  std::vector<std::uint8_t> log;
  logsynth::AppendKissFrame(log, logsynth::Ax25Frame("CQ", source, 0, info));
  return log;
}

// XW-2E, then CAS-4A with counter 0 and 3, then CAS-4B, then XW-2F, each after a timestamp.
std::vector<std::uint8_t> MixedLog() {
  using testing::Join;
  using testing::TimestampFrame;
  return Join(
      {TimestampFrame("2024-05-18 09:00:00;0;0;0"), testing::TelemetryLog("BJ1SF", 1, 7),
       TimestampFrame("2024-05-18 09:00:10;0;0;0"), Cas4Frame("BJ1SK", 4, {200, 60, 150, 70}),
       TimestampFrame("2024-05-18 09:00:20;0;0;0"), Cas4Frame("BJ1SK", 7, {0x44, 0x81, 0x80, 0x90}),
       TimestampFrame("2024-05-18 09:00:30;0;0;0"), Cas4Frame("BJ1SL", 1, {80, 88, 42, 169}),
       testing::TelemetryLog("BJ1SG", 1, 9, "2024-05-18")});
}

RecordStore DecodeMixedLog() {
  RecordStore store(100);
  LogDecoder decoder(store);
  store.StartRun();
  decoder.BeginLog();
  const std::vector<std::uint8_t> log = MixedLog();
  decoder.Feed(log);
  decoder.EndLog();
  return store;
}

TEST(ProfileSet, EachFrameGoesToTheProfileOfItsCallsign) {
  AddCas4();
  const RecordStore store = DecodeMixedLog();
  ASSERT_EQ(store.RecordCount(), 5);
  const std::vector<std::string> satellites = {"XW-2E", "CAS-4A", "CAS-4A", "CAS-4B", "XW-2F"};
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(SatelliteNameOf(store.SatelliteOf(n)), satellites[static_cast<std::size_t>(n - 1)]);
  EXPECT_EQ(ProfileOf(store.SatelliteOf(2)).family, "CAS-4");
  EXPECT_EQ(ProfileOf(store.SatelliteOf(5)).family, "XW-2");
  // The XW-2 records are decoded as without the other profile: channel 1 from position 20.
  EXPECT_EQ(store.Record(1).values[1], ((6 * 3.3) / 255) * 7);
  EXPECT_EQ(store.Record(5).values[1], ((6 * 3.3) / 255) * 9);
}

TEST(ProfileSet, ARecordHoldsOnlyTheChannelsItsFrameCarries) {
  AddCas4();
  const RecordStore store = DecodeMixedLog();
  const Profile& cas4 = ProfileOf(store.SatelliteOf(2));
  const auto value = [&](int n, std::string_view name) {
    for (const ProfileChannel& channel : cas4.channels) {
      if (channel.name == name)
        return store.Record(n).values[static_cast<std::size_t>(channel.number)];
    }
    ADD_FAILURE() << name;
    return 0.0;
  };
  const TelemetryRecord first = store.Record(2);
  EXPECT_EQ(first.values.size(), cas4.channels.size());
  EXPECT_EQ(value(2, "Frame Counter"), 4);
  EXPECT_EQ(value(2, "Primary Power Voltage"), 200);
  EXPECT_EQ(value(2, "DC/DC Converter Curr"), 70);
  EXPECT_TRUE(std::isnan(value(2, "OBC Temperature")));
  EXPECT_TRUE(std::isnan(value(2, "Operation Mode")));
  // Counter 7: the fourth set, bit fields from the top bit down.
  EXPECT_TRUE(std::isnan(value(3, "Primary Power Voltage")));
  EXPECT_EQ(value(3, "Operation Mode"), 4);
  EXPECT_EQ(value(3, "Power-On Operation Mode"), 4);
  EXPECT_EQ(value(3, "I2C Watchdog"), 1);
  EXPECT_EQ(value(3, "TC Resets"), 1);
  EXPECT_EQ(value(3, "CPU Resets"), 1);
  EXPECT_EQ(value(4, "RF Forward Power"), 169);
}

TEST(ProfileSet, EachFamilysFilesHoldItsOwnRecordsInItsOwnColumns) {
  AddCas4();
  const RecordStore store = DecodeMixedLog();
  const std::size_t cas4 = *ProfileOfFamily("cas-4");
  const std::string plot = PlotCsvText(store, nullptr, cas4);
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = plot.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(plot.substr(start, end - start));
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u) << plot;
  EXPECT_TRUE(lines[0].starts_with("time_utc,satellite,Frame Counter,Primary Power Voltage [raw],"))
      << lines[0];
  EXPECT_EQ(lines[1], "2024-05-18T09:00:10Z,CAS-4A,4,200,60,150,70" + std::string(21, ','));
  EXPECT_TRUE(lines[3].starts_with("2024-05-18T09:00:30Z,CAS-4B,1,,,,,80,88,42,169,")) << lines[3];

  // The XW-2 files of the run are those of its XW-2 records alone, byte for byte.
  RecordStore xw2Only(100);
  {
    LogDecoder decoder(xw2Only);
    xw2Only.StartRun();
    decoder.BeginLog();
    const std::vector<std::uint8_t> log = testing::Join(
        {testing::TimestampFrame("2024-05-18 09:00:00;0;0;0"), testing::TelemetryLog("BJ1SF", 1, 7),
         testing::TimestampFrame("2024-05-18 09:00:30;0;0;0"),
         testing::TelemetryLog("BJ1SG", 1, 9, "2024-05-18")});
    decoder.Feed(log);
    decoder.EndLog();
  }
  EXPECT_EQ(CsvText(store, ','), CsvText(xw2Only, ','));
  EXPECT_EQ(PlotCsvText(store), PlotCsvText(xw2Only));
  const std::string classic = CsvText(store, '.', cas4);
  EXPECT_NE(classic.find("\r\n2024-05-18 09:00:10;4.00;200.00;60.00;150.00;70.00;;"),
            std::string::npos)
      << classic;
}

TEST(ProfileSet, TheGridShowsARecordInItsOwnFamilysChannels) {
  AddCas4();
  TempDir dir;
  testing::WriteBytes(dir / "mixed.kss", MixedLog());
  Session session;
  session.InitChannelCaptions();
  const std::array<std::string, kChannelCount> xw2Names = session.screen().channelNames;
  session.BeginOpen();
  session.FinishOpen(std::vector<std::string>{dir / "mixed.kss"});
  session.RunToEnd();
  session.ScrollTo(2);
  const Screen& screen = session.screen();
  // Without a window the family's channels take boxes 1, 2 ... (the report's order).
  EXPECT_EQ(screen.channelNames[1], "Frame Counter");
  EXPECT_EQ(screen.channelNames[2], "Primary Power Voltage");
  EXPECT_EQ(screen.unitTexts[2], "raw");
  EXPECT_EQ(screen.valueTexts[2], "200");
  EXPECT_EQ(screen.channelNames[6], "OBC Temperature");
  EXPECT_EQ(screen.valueTexts[6], "");  // not in this frame
  EXPECT_EQ(screen.channelNames[0], "");
  EXPECT_EQ(screen.channelNames[40], "");  // beyond the family's channels
  EXPECT_EQ(screen.satelliteText, "CAS-4A");
  session.ScrollTo(5);
  EXPECT_EQ(session.screen().channelNames, xw2Names);
  EXPECT_NE(session.screen().valueTexts[1], "");
}

TEST(ProfileSet, AProfileThatWouldConfuseTheRoutingIsRefused) {
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  const auto profile = [](std::string_view family, std::string_view callsign) {
    return "profile = 1\nfamily = \"" + std::string(family) +
           "\"\n[[satellite]]\nname = \"S\"\ncallsigns = [\"" + std::string(callsign) +
           "\"]\n[telemetry]\nfirst_position = 20\nlast_position = 21\n[[channel]]\nname = "
           "\"A\"\nbyte = 20\n";
  };
  const Case cases[] = {
      {"an XW-2 callsign", profile("Other", "BJ1SF"), "callsign 'BJ1SF' already belongs to XW-2E"},
      {"the XW-2 family", profile("xw-2", "ZZ1ZZ"), "family 'xw-2' is already loaded"},
  };
  for (const Case& c : cases) {
    ProfileLoad load = LoadProfileText(c.text, "other.toml");
    ASSERT_TRUE(load.profile) << c.what << ": " << load.problem.Text();
    ProfileProblem problem;
    EXPECT_FALSE(AddProfile(std::move(*load.profile), problem)) << c.what;
    EXPECT_EQ(problem.file, "other.toml") << c.what;
    EXPECT_NE(problem.reason.find(c.reason), std::string::npos) << c.what << ": " << problem.Text();
  }
  // A second profile of the same family.
  AddCas4();
  std::vector<ProfileProblem> problems;
  AddProfileFiles({kCas4Profile}, problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].reason.find("family 'CAS-4' is already loaded"), std::string::npos);
  // Once records are decoded the set is fixed.
  RecordStore store;
  LogDecoder decoder(store);
  ProfileProblem late;
  ProfileLoad load = LoadProfileText(profile("Late", "ZZ1ZZ"), "late.toml");
  EXPECT_FALSE(AddProfile(std::move(*load.profile), late));
  EXPECT_NE(late.reason.find("before the first record"), std::string::npos);
}

TEST(ProfileSet, PresenceThatCanNeverHoldIsAFault) {
  const std::string text =
      "profile = 1\nfamily = \"T\"\n[[satellite]]\nname = \"S\"\ncallsigns = [\"ZZ1ZZ\"]\n"
      "[telemetry]\nfirst_position = 20\nlast_position = 33\n[[channel]]\nname = \"A\"\nbyte = "
      "20\nonly_when = { byte = 33, mask = 0x03, equals = 4 }\n";
  const ProfileLoad load = LoadProfileText(text, "t.toml");
  ASSERT_FALSE(load.profile);
  EXPECT_EQ(load.problem.line, 12) << load.problem.Text();
  EXPECT_NE(load.problem.reason.find("outside the mask"), std::string::npos);
  std::string outside = text;
  outside.replace(outside.find("byte = 33"), 9, "byte = 34");
  const ProfileLoad far = LoadProfileText(outside, "t.toml");
  ASSERT_FALSE(far.profile);
  EXPECT_NE(far.problem.reason.find("outside 20..33"), std::string::npos) << far.problem.Text();
}

TEST(ProfileSet, ProfileListsNameFilesOrInstalledProfiles) {
  TempDir dir;
  const std::filesystem::path root = dir.path();
  std::filesystem::create_directories(root / "installed");
  testing::WriteBytes((root / "installed" / "cas4.toml").string(), {'x'});
  const std::vector<std::filesystem::path> folders = {root / "missing", root / "installed"};
  const std::vector<std::filesystem::path> files =
      ProfileFilesOf(" cas4 ; my.toml;;/a/b c.toml ; nosuch", folders);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], root / "installed" / "cas4.toml");
  EXPECT_EQ(files[1], "my.toml");
  EXPECT_EQ(files[2], "/a/b c.toml");
  EXPECT_EQ(files[3], "nosuch");  // named as given, so that the message says what was asked for
  EXPECT_TRUE(ProfileFilesOf(" ; ", folders).empty());
}

}  // namespace
}  // namespace orvanel
