#include "app/settings_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_files.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace orvanel {
namespace {

namespace fs = std::filesystem;

struct EditCase {
  const char* name;
  std::string text;
  std::vector<SettingChange> changes;
  std::string expected;
};

class SettingsEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(SettingsEditTest, ChangesOnlyWhatItMust) {
  EXPECT_EQ(WithSettingsChanged(GetParam().text, GetParam().changes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ConfIni, SettingsEditTest,
    ::testing::Values(
        EditCase{"MissingFile", "", {{"LATITUDE", "52.5"}}, "LATITUDE=52.5\n"},
        EditCase{"KeepsCommentsUnknownKeysAndOrder",
                 "# my station\nFOO=bar\nlatitude = 1\n\nHEXFILE=x\n",
                 {{"LATITUDE", "52.5"}},
                 "# my station\nFOO=bar\nlatitude =52.5\n\nHEXFILE=x\n"},
        EditCase{"CrLfStaysCrLf",
                 "# a\r\nDEDUPE=NO\r\n",
                 {{"DEDUPE", "YES"}, {"CALLSIGN", "DL1ABC"}},
                 "# a\r\nDEDUPE=YES\r\nCALLSIGN=DL1ABC\r\n"},
        EditCase{"NewKeyAfterAFileWithoutFinalLineBreak",
                 "DEDUPE=NO",
                 {{"CALLSIGN", "N0CALL"}},
                 "DEDUPE=NO\nCALLSIGN=N0CALL\n"},
        // The program reads the last one, so that is the one changed.
        EditCase{"DuplicateKeysChangeTheLast",
                 "MAX_RECORDS=10\nX=1\nmax_records=20\nY=2\n",
                 {{"MAX_RECORDS", "ALL"}},
                 "MAX_RECORDS=10\nX=1\nmax_records=ALL\nY=2\n"},
        EditCase{
            "NewKeyGoesAfterItsCommentedExample",
            "# The most records.\n#MAX_RECORDS=2000\n\n# Other\n#DEDUPE=NO\n",
            {{"MAX_RECORDS", "500"}},
            "# The most records.\n#MAX_RECORDS=2000\nMAX_RECORDS=500\n\n# Other\n#DEDUPE=NO\n"},
        // Unset: every occurrence, or an earlier one would take over.
        EditCase{"UnsetCommentsEveryOccurrence",
                 "DEDUPE=YES\nA=1\nDEDUPE = yes\n",
                 {{"DEDUPE", ""}},
                 "#DEDUPE=YES\nA=1\n#DEDUPE = yes\n"},
        EditCase{"UnsetKeyThatIsNotThereChangesNothing", "A=1\r\n", {{"DEDUPE", ""}}, "A=1\r\n"},
        EditCase{"LoneCrLineEndings", "A=1\rDEDUPE=NO\r", {{"DEDUPE", "YES"}}, "A=1\rDEDUPE=YES\r"},
        EditCase{"ValueIsTrimmed", "", {{"CALLSIGN", "  N0CALL \t"}}, "CALLSIGN=N0CALL\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SettingsEdit, WhatIsWrittenReadsBackAsSet) {
  const std::string before = "# x\r\nLATITUDE=1\r\nlatitude=2\r\nFOO\r\n";
  const std::vector<SettingChange> changes{
      {"LATITUDE", "-33.9"}, {"IMAGE_PATH", "/srv/Shots/"}, {"MAX_RECORDS", "ALL"}};
  Settings settings;
  ApplySettingsText(WithSettingsChanged(before, changes), settings);
  EXPECT_EQ(settings.live.latitude, "-33.9");
  EXPECT_EQ(settings.imagePath, "/srv/Shots/");
  EXPECT_EQ(settings.maxRecords, kAllRecords);
  EXPECT_TRUE(settings.problem.empty()) << settings.problem;
}

struct CheckCase {
  const char* key;
  const char* value;
  const char* reason;  // part of the reason, or "" when the value is taken
};

class SettingCheckTest : public ::testing::TestWithParam<CheckCase> {};

// The dialog refuses exactly what start-up would refuse, with a reason.
TEST_P(SettingCheckTest, RefusesWhatTheProgramRefuses) {
  const SettingKey* key = FindSettingKey(GetParam().key);
  ASSERT_NE(key, nullptr);
  const std::string problem = SettingProblem(*key, GetParam().value);
  const std::string reason = GetParam().reason;
  if (reason.empty()) {
    EXPECT_EQ(problem, "");
  } else {
    EXPECT_NE(problem.find(reason), std::string::npos) << problem;
  }
  Settings settings;
  settings.live.callsign = "N0CALL";
  settings.live.forwardUrl = "http://127.0.0.1/";
  settings.live.latitude = "1";
  settings.live.longitude = "1";
  ApplySettingsText(std::string(GetParam().key) + "=" + GetParam().value, settings);
  const std::string startup = settings.problem + ForwardingProblem(settings.live);
  EXPECT_EQ(startup.empty(), reason.empty()) << startup;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SettingCheckTest,
    ::testing::Values(
        CheckCase{"LATITUDE", "120", "from -90 to 90"}, CheckCase{"LATITUDE", "-90", ""},
        CheckCase{"LATITUDE", "52,5", "decimal degrees"},
        CheckCase{"LONGITUDE", "-180.5", "from -180 to 180"}, CheckCase{"LONGITUDE", "13.4", ""},
        CheckCase{"MAX_RECORDS", "0", "from 1 up"}, CheckCase{"MAX_RECORDS", "all", ""},
        CheckCase{"MAX_RECORDING_MB", "1000001", "from 1 to 1000000"},
        CheckCase{"MAX_RECORDING_MB", "5", ""}, CheckCase{"FORWARD_QUEUE_MAX", "-1", "from 1 up"},
        CheckCase{"CALLSIGN", "DL1ABC", ""}));

// An empty field unsets its key, whatever the key's check.
TEST(SettingKeysTable, EmptyValueIsTaken) {
  for (const SettingKey& key : SettingKeys())
    EXPECT_EQ(SettingProblem(key, " "), "") << key.key;
}

TEST(SettingKeysTable, ValueLongerThanTheProgramReadsIsRefused) {
  const std::string value(kMostSettingsValueBytes + 1, 'a');
  for (const SettingKey& key : SettingKeys()) {
    EXPECT_NE(SettingProblem(key, value), "") << key.key;
    EXPECT_NE(SettingProblem(key, "a\nb"), "") << key.key;
    // The parser knows every key of the table: it names the long value too.
    Settings settings;
    ApplySettingsText(std::string(key.key) + "=" + value, settings);
    EXPECT_NE(settings.problem, "") << key.key << " is in the table but the parser ignores it";
  }
}

// A key documented in the sample conf.ini but missing from the dialog would be one the user can
// only set by hand.
TEST(SettingKeysTable, HasARowForEveryKeyOfTheSampleFile) {
  std::ifstream in(std::string(ORVANEL_SAMPLES_DIR) + "/conf.ini");
  ASSERT_TRUE(in);
  std::string line;
  int keys = 0;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[0] != '#' || line[1] == ' ') continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    ++keys;
    EXPECT_NE(FindSettingKey(line.substr(1, equals - 1)), nullptr) << line;
  }
  EXPECT_GE(keys, static_cast<int>(SettingKeys().size()));
}

TEST(SettingKeysTable, SecretsAreUrlsWithCredentials) {
  const SettingKey* url = FindSettingKey("forward_url");
  ASSERT_NE(url, nullptr);
  EXPECT_FALSE(HoldsSecret(*url, "https://db.example.org/api/"));
  EXPECT_TRUE(HoldsSecret(*url, "https://ham:pw@db.example.org/api/"));
  EXPECT_TRUE(HoldsSecret(*url, "https://db.example.org/api/?token=abc"));
  EXPECT_FALSE(HoldsSecret(*FindSettingKey("CALLSIGN"), "DL1ABC"));
  EXPECT_TRUE(SettingsHoldSecret("# x\nFORWARD_URL = http://a:b@h/\n"));
  EXPECT_FALSE(SettingsHoldSecret("#FORWARD_URL=http://a:b@h/\n"));
}

class SaveSettingsTest : public ::testing::Test {
 protected:
  SaveSettingsTest() {
    folders_.programFolder = dir_ / "bin";
    folders_.configHome = dir_ / "home-config";
    folders_.configDirs = dir_ / "xdg";
    folders_.home = dir_ / "home";
    folders_.desktop = Desktop::Linux;
    fs::create_directories(folders_.programFolder);
    fs::create_directories(dir_ / "xdg/orvanel");
  }
  std::string UserFile() { return dir_ / "home-config/orvanel/conf.ini"; }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  testing::TempDir dir_;
  StartupFolders folders_;
  const std::vector<SettingChange> latitude_{{"LATITUDE", "52.5"}};
};

TEST_F(SaveSettingsTest, WritesTheFileThatWasRead) {
  const std::string read = dir_ / "xdg/orvanel/conf.ini";
  Write(read, "# mine\nLATITUDE=1\n");
  const SettingsSaveResult result = SaveSettings(folders_, read, "# mine\nLATITUDE=1\n", latitude_);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.writtenFile, read);
  EXPECT_EQ(testing::ReadText(read), "# mine\nLATITUDE=52.5\n");
  EXPECT_FALSE(fs::exists(UserFile()));
}

TEST_F(SaveSettingsTest, NoFileReadMakesTheUsersOwn) {
  const SettingsSaveResult result = SaveSettings(folders_, "", "", latitude_);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.writtenFile, UserFile());
  EXPECT_EQ(testing::ReadText(UserFile()), "LATITUDE=52.5\n");
  // Start-up finds it from now on.
  EXPECT_EQ(FindSettingsFile(folders_), UserFile());
}

#ifndef _WIN32
TEST_F(SaveSettingsTest, SecretMakesTheFileReadableByItsOwnerOnly) {
  const std::string read = dir_ / "xdg/orvanel/conf.ini";
  Write(read, "A=1\n");
  fs::permissions(read, fs::perms(0644));
  const std::vector<SettingChange> url{{"FORWARD_URL", "https://ham:secret@db.example.org/"}};
  ASSERT_TRUE(SaveSettings(folders_, read, "A=1\n", url).ok);
  EXPECT_EQ(platform::FileMode(read), 0600u);
  // Without a secret the file keeps its permissions.
  Write(read, "A=1\n");
  fs::permissions(read, fs::perms(0644));
  ASSERT_TRUE(SaveSettings(folders_, read, "A=1\n", latitude_).ok);
  EXPECT_EQ(platform::FileMode(read), 0644u);
}

class UnwritableSettingsTest : public SaveSettingsTest {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  }
};

TEST_F(UnwritableSettingsTest, SystemFileGetsACopyInTheUsersFolderReadBeforeIt) {
  const std::string read = dir_ / "xdg/orvanel/conf.ini";
  Write(read, "# system\r\nDEDUPE=YES\r\n");
  fs::permissions(read, fs::perms(0444));
  fs::permissions(dir_ / "xdg/orvanel", fs::perms(0555));
  const SettingsSaveResult result =
      SaveSettings(folders_, read, "# system\r\nDEDUPE=YES\r\n", latitude_);
  fs::permissions(dir_ / "xdg/orvanel", fs::perms(0755));
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.writtenFile, UserFile());
  EXPECT_NE(result.message.find(read), std::string::npos) << result.message;
  EXPECT_EQ(testing::ReadText(read), "# system\r\nDEDUPE=YES\r\n");
  EXPECT_EQ(testing::ReadText(UserFile()), "# system\r\nDEDUPE=YES\r\nLATITUDE=52.5\r\n");
  EXPECT_EQ(FindSettingsFile(folders_), UserFile());
}

TEST_F(UnwritableSettingsTest, FileBesideTheProgramIsNamedAndNothingIsWritten) {
  const std::string read = folders_.programFolder + "/conf.ini";
  Write(read, "DEDUPE=YES\n");
  fs::permissions(read, fs::perms(0444));
  fs::permissions(folders_.programFolder, fs::perms(0555));
  const SettingsSaveResult result = SaveSettings(folders_, read, "DEDUPE=YES\n", latitude_);
  fs::permissions(folders_.programFolder, fs::perms(0755));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.writtenFile, "");
  EXPECT_NE(result.message.find("beside the program"), std::string::npos) << result.message;
  EXPECT_EQ(testing::ReadText(read), "DEDUPE=YES\n");
  EXPECT_FALSE(fs::exists(UserFile()));
}
#endif

}  // namespace
}  // namespace orvanel
