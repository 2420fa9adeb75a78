#include "app/desktop_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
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

TEST_P(SettingsCandidates, FollowTheXdgRules) {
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
                                     {"/usr/bin/conf.ini", "/etc/xdg/orvanel/conf.ini"}}));

struct ImagePathCase {
  const char* name;
  std::string programFolder;
  bool writable;
  std::string pictures;
  std::string imagePath;
};

void PrintTo(const ImagePathCase& c, std::ostream* os) {
  *os << c.name;
}

class DefaultSnapshotFolder : public ::testing::TestWithParam<ImagePathCase> {};

TEST_P(DefaultSnapshotFolder, IsBesideTheProgramWhenItCanBeWritten) {
  const ImagePathCase& c = GetParam();
  EXPECT_EQ(DefaultImagePath(c.programFolder, c.writable, c.pictures), c.imagePath);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DefaultSnapshotFolder,
    ::testing::Values(ImagePathCase{"PortableCopy", "/home/ham/orvanel", true, "/home/ham/Pictures",
                                    "/home/ham/orvanel/"},
                      ImagePathCase{"Installed", "/usr/bin", false, "/home/ham/Pictures",
                                    "/home/ham/Pictures/Orvanel/"},
                      ImagePathCase{"PicturesWithSlash", "/usr/bin", false, "/home/ham/Bilder/",
                                    "/home/ham/Bilder/Orvanel/"},
                      ImagePathCase{"NoPicturesFolderKnown", "/usr/bin", false, "", "/usr/bin/"}));

struct StartFolderCase {
  const char* name;
  std::string current;
  bool writable;
  std::string home;
  std::string change;
};

void PrintTo(const StartFolderCase& c, std::ostream* os) {
  *os << c.name;
}

class CurrentFolderAtStart : public ::testing::TestWithParam<StartFolderCase> {};

TEST_P(CurrentFolderAtStart, IsHomeWhenTheCsvCouldNotBeWrittenWhereTheProgramStarted) {
  const StartFolderCase& c = GetParam();
  EXPECT_EQ(StartFolder(c.current, c.writable, c.home), c.change);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, CurrentFolderAtStart,
    ::testing::Values(StartFolderCase{"FromATerminal", "/home/ham/passes", true, "/home/ham", ""},
                      StartFolderCase{"FromAMenuInRoot", "/", false, "/home/ham", "/home/ham"},
                      StartFolderCase{"RootEvenWhenWritable", "/", true, "/root", "/root"},
                      StartFolderCase{"ReadOnlyFolder", "/usr/share", false, "/home/ham",
                                      "/home/ham"},
                      StartFolderCase{"NoCurrentFolder", "", false, "/home/ham", "/home/ham"},
                      StartFolderCase{"NoHomeKnown", "/", false, "", ""}));

}  // namespace
}  // namespace orvanel
