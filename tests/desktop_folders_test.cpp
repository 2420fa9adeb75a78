#include "app/desktop_folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_files.h"

namespace orvanel {
namespace {

// Which of the places holds a conf.ini, and which one start-up reads.
struct SearchCase {
  const char* name;
  std::vector<std::string> withConfIni;  // of "program", "config", "home", "etc1", "etc2"
  bool configHomeSet;
  std::string found;  // the place whose conf.ini is read, or "" for none
};

void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsSearchOrder : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SettingsSearchOrder, ReadsTheFirstPlaceThatHoldsConfIni) {
  testing::TempDir dir;
  const auto place = [&dir](const std::string& name) { return dir / name; };
  const auto confIn = [&](const std::string& name) {
    return name == "program" ? place("program") + "/conf.ini"
           : name == "home"  ? place("home") + "/.config/orvanel/conf.ini"
                             : place(name) + "/orvanel/conf.ini";
  };
  for (const char* name : {"program", "config", "home", "etc1", "etc2"})
    std::filesystem::create_directories(place(name));
  for (const std::string& name : GetParam().withConfIni) {
    std::filesystem::create_directories(std::filesystem::path(confIn(name)).parent_path());
    testing::WriteBytes(confIn(name), {'#'});
  }
  // A folder named conf.ini is no settings file.
  std::filesystem::create_directories(place("etc1") + "/orvanel/conf.ini/");

  StartupFolders folders;
  folders.programFolder = place("program");
  folders.configHome = GetParam().configHomeSet ? place("config") : "";
  folders.configDirs = place("etc0") + ":" + place("etc1") + ":" + place("etc2");
  folders.home = place("home");
  EXPECT_EQ(FindSettingsFile(folders), GetParam().found.empty() ? "" : confIn(GetParam().found));
}

INSTANTIATE_TEST_SUITE_P(
    Places, SettingsSearchOrder,
    ::testing::Values(
        SearchCase{"BesideTheProgramComesFirst", {"program", "config", "etc2"}, true, "program"},
        SearchCase{"ThenTheUsersConfigHome", {"config", "etc2"}, true, "config"},
        SearchCase{"HomeConfigWhenConfigHomeIsUnset", {"home", "etc2"}, false, "home"},
        SearchCase{"ConfigHomeReplacesHomeConfig", {"home", "etc2"}, true, "etc2"},
        SearchCase{"ThenTheSystemFoldersInOrder", {"etc2"}, true, "etc2"},
        SearchCase{"NoneAnywhere", {}, true, ""}));

struct CandidatesCase {
  const char* name;
  StartupFolders folders;
  std::vector<std::string> candidates;
};

void PrintTo(const CandidatesCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsCandidates : public ::testing::TestWithParam<CandidatesCase> {};

TEST_P(SettingsCandidates, FollowTheDesktopsRules) {
  EXPECT_EQ(SettingsFileCandidates(GetParam().folders), GetParam().candidates);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, SettingsCandidates,
    ::testing::Values(CandidatesCase{"Unset",
                                     {"/usr/bin", "", "", "/home/ham"},
                                     {"/usr/bin/conf.ini", "/home/ham/.config/orvanel/conf.ini",
                                      "/etc/xdg/orvanel/conf.ini"}},
                      CandidatesCase{"SetWithTrailingSlashes",
                                     {"/opt/orvanel/", "/cfg/", "/a/:/b", "/home/ham"},
                                     {"/opt/orvanel/conf.ini", "/cfg/orvanel/conf.ini",
                                      "/a/orvanel/conf.ini", "/b/orvanel/conf.ini"}},
                      CandidatesCase{"RelativeFoldersAreSkipped",
                                     {"/usr/bin", "cfg", "rel::/etc/xdg", "/home/ham"},
                                     {"/usr/bin/conf.ini", "/home/ham/.config/orvanel/conf.ini",
                                      "/etc/xdg/orvanel/conf.ini"}},
                      CandidatesCase{"NoHome",
                                     {"/usr/bin", "", "", ""},
                                     {"/usr/bin/conf.ini", "/etc/xdg/orvanel/conf.ini"}},
                      // A drive letter means nothing on Linux: a relative folder.
                      CandidatesCase{"LinuxSkipsWindowsFolders",
                                     {"/usr/bin", "C:\\cfg", "C:\\ProgramData", "/home/ham"},
                                     {"/usr/bin/conf.ini", "/home/ham/.config/orvanel/conf.ini"}}));

INSTANTIATE_TEST_SUITE_P(
    Windows, SettingsCandidates,
    ::testing::Values(
        CandidatesCase{"Installed",
                       {"C:/Program Files/Orvanel", "C:\\Users\\ham\\AppData\\Roaming",
                        "C:\\ProgramData", "C:/Users/ham", Desktop::Windows},
                       {"C:\\Program Files\\Orvanel\\conf.ini",
                        "C:\\Users\\ham\\AppData\\Roaming\\Orvanel\\conf.ini",
                        "C:\\ProgramData\\Orvanel\\conf.ini"}},
        CandidatesCase{
            "AppDataUnsetAndTrailingSeparators",
            {"D:\\Orvanel\\", "", "", "C:/Users/ham/", Desktop::Windows},
            {"D:\\Orvanel\\conf.ini", "C:\\Users\\ham\\AppData\\Roaming\\Orvanel\\conf.ini"}},
        CandidatesCase{"ProfileOnAServer",
                       {"\\\\server\\tools\\orvanel", "\\\\server\\profiles\\ham\\AppData\\Roaming",
                        "//server/common", "C:\\Users\\ham", Desktop::Windows},
                       {"\\\\server\\tools\\orvanel\\conf.ini",
                        "\\\\server\\profiles\\ham\\AppData\\Roaming\\Orvanel\\conf.ini",
                        "\\\\server\\common\\Orvanel\\conf.ini"}},
        // "\ProgramData" depends on the current drive, "AppData" on the current folder.
        CandidatesCase{
            "RelativeFoldersAreSkipped",
            {"C:\\Orvanel", "AppData", "\\ProgramData", "C:\\Users\\ham", Desktop::Windows},
            {"C:\\Orvanel\\conf.ini", "C:\\Users\\ham\\AppData\\Roaming\\Orvanel\\conf.ini"}},
        CandidatesCase{
            "LinuxFoldersAreNoWindowsFolders",
            {"C:\\Orvanel", "/home/ham/.config", "/etc/xdg", "/home/ham", Desktop::Windows},
            {"C:\\Orvanel\\conf.ini"}}));

TEST(StartupFolders, ConfigFoldersComeFromTheDesktopsVariables) {
  const std::map<std::string, std::string> variables = {
      {"XDG_CONFIG_HOME", "/cfg"},
      {"XDG_CONFIG_DIRS", "/etc/site"},
      {"APPDATA", "C:\\Users\\ham\\AppData\\Roaming"},
      {"ProgramData", "C:\\ProgramData"}};
  const Environment environment = [&variables](const char* name) {
    const auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
  };
  EXPECT_EQ(SettingsFileCandidates(
                StartupFoldersFrom("/usr/bin", "/home/ham", environment, Desktop::Linux)),
            (std::vector<std::string>{"/usr/bin/conf.ini", "/cfg/orvanel/conf.ini",
                                      "/etc/site/orvanel/conf.ini"}));
  EXPECT_EQ(SettingsFileCandidates(StartupFoldersFrom("C:/Program Files/Orvanel", "C:/Users/ham",
                                                      environment, Desktop::Windows)),
            (std::vector<std::string>{"C:\\Program Files\\Orvanel\\conf.ini",
                                      "C:\\Users\\ham\\AppData\\Roaming\\Orvanel\\conf.ini",
                                      "C:\\ProgramData\\Orvanel\\conf.ini"}));
}

struct ImagePathCase {
  const char* name;
  std::string programFolder;
  bool writable;
  std::string pictures;
  std::string imagePath;
  Desktop desktop = Desktop::Linux;
};

void PrintTo(const ImagePathCase& c, std::ostream* os) {
  *os << c.name;
}

class DefaultSnapshotFolder : public ::testing::TestWithParam<ImagePathCase> {};

TEST_P(DefaultSnapshotFolder, IsBesideTheProgramWhenItCanBeWritten) {
  const ImagePathCase& c = GetParam();
  EXPECT_EQ(DefaultImagePath(c.programFolder, c.writable, c.pictures, c.desktop), c.imagePath);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DefaultSnapshotFolder,
    ::testing::Values(ImagePathCase{"PortableCopy", "/home/ham/orvanel", true, "/home/ham/Pictures",
                                    "/home/ham/orvanel/"},
                      ImagePathCase{"Installed", "/usr/bin", false, "/home/ham/Pictures",
                                    "/home/ham/Pictures/Orvanel/"},
                      ImagePathCase{"PicturesWithSlash", "/usr/bin", false, "/home/ham/Bilder/",
                                    "/home/ham/Bilder/Orvanel/"},
                      ImagePathCase{"NoPicturesFolderKnown", "/usr/bin", false, "", "/usr/bin/"},
                      ImagePathCase{"WindowsPortableCopy", "E:/Orvanel", true,
                                    "C:/Users/ham/Pictures", "E:\\Orvanel\\", Desktop::Windows},
                      ImagePathCase{"WindowsInstalled", "C:/Program Files/Orvanel", false,
                                    "C:/Users/ham/Pictures", "C:\\Users\\ham\\Pictures\\Orvanel\\",
                                    Desktop::Windows},
                      ImagePathCase{"WindowsDriveRoot", "E:/", true, "C:/Users/ham/Pictures",
                                    "E:\\", Desktop::Windows}));

struct StartFolderCase {
  const char* name;
  std::string current;
  bool writable;
  std::string home;
  std::string change;
  Desktop desktop = Desktop::Linux;
};

void PrintTo(const StartFolderCase& c, std::ostream* os) {
  *os << c.name;
}

class CurrentFolderAtStart : public ::testing::TestWithParam<StartFolderCase> {};

TEST_P(CurrentFolderAtStart, IsHomeWhenTheCsvCouldNotBeWrittenWhereTheProgramStarted) {
  const StartFolderCase& c = GetParam();
  EXPECT_EQ(StartFolder(c.current, c.writable, c.home, c.desktop), c.change);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, CurrentFolderAtStart,
    ::testing::Values(StartFolderCase{"FromATerminal", "/home/ham/passes", true, "/home/ham", ""},
                      StartFolderCase{"FromAMenuInRoot", "/", false, "/home/ham", "/home/ham"},
                      StartFolderCase{"RootEvenWhenWritable", "/", true, "/root", "/root"},
                      StartFolderCase{"ReadOnlyFolder", "/usr/share", false, "/home/ham",
                                      "/home/ham"},
                      StartFolderCase{"NoCurrentFolder", "", false, "/home/ham", "/home/ham"},
                      StartFolderCase{"NoHomeKnown", "/", false, "", ""},
                      StartFolderCase{"WindowsFromAFolderOfLogs", "D:/passes", true, "C:/Users/ham",
                                      "", Desktop::Windows},
                      StartFolderCase{"WindowsStartMenuInSystem32", "C:/Windows/System32", false,
                                      "C:/Users/ham", "C:/Users/ham", Desktop::Windows},
                      StartFolderCase{"WindowsDriveRoot", "C:/", true, "C:/Users/ham",
                                      "C:/Users/ham", Desktop::Windows}));

// Whether start-up may put snapshots into a folder, found by making a file there.
struct WritableCase {
  const char* name;
  const char* folder;  // in the test's folder
  bool takesFiles;
};

void PrintTo(const WritableCase& c, std::ostream* os) {
  *os << c.name;
}

class FolderProbe : public ::testing::TestWithParam<WritableCase> {};

TEST_P(FolderProbe, MakesAFileAndLeavesNothingBehind) {
  const WritableCase& c = GetParam();
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "plain");
  std::filesystem::create_directories(dir / "Démo Яж");
  std::filesystem::create_directories(dir / "read-only");
  testing::WriteBytes(dir / "a-file", {'x'});
  std::filesystem::permissions(
      dir / "read-only", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (std::string(c.folder) == "read-only" && ::geteuid() == 0) {
    GTEST_SKIP() << "SKIPPED, NOT CHECKED: root writes into a read-only folder";
  }
  EXPECT_EQ(FolderTakesNewFiles(dir / c.folder), c.takesFiles);
  std::filesystem::permissions(dir / "read-only", std::filesystem::perms::owner_all);
  for (const char* folder : {"plain", "Démo Яж", "read-only"})
    EXPECT_TRUE(std::filesystem::is_empty(dir / folder)) << folder;
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderProbe,
                         ::testing::Values(WritableCase{"Writable", "plain", true},
                                           WritableCase{"NameBeyondAscii", "Démo Яж", true},
                                           WritableCase{"ReadOnly", "read-only", false},
                                           WritableCase{"Missing", "gone", false},
                                           WritableCase{"AFileInstead", "a-file", false}));

}  // namespace
}  // namespace orvanel
