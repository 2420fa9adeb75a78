#include "app/recent_logs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_files.h"

namespace orvanel {
namespace {

std::vector<LogSelection> AfterAdding(const std::vector<LogSelection>& added) {
  RecentLogs recent;
  for (const LogSelection& selection : added)
    recent.Add(selection);
  return recent.Entries();
}

TEST(RecentLogs, NewestSelectionComesFirst) {
  EXPECT_EQ(AfterAdding({{"/a.kss"}, {"/b.kss", "/c.kss"}}),
            (std::vector<LogSelection>{{"/b.kss", "/c.kss"}, {"/a.kss"}}));
}

TEST(RecentLogs, TheSameFilesInAnotherOrderMoveUpInsteadOfRepeating) {
  EXPECT_EQ(AfterAdding({{"/b.kss", "/c.kss"}, {"/a.kss"}, {"/c.kss", "/b.kss"}}),
            (std::vector<LogSelection>{{"/c.kss", "/b.kss"}, {"/a.kss"}}));
}

TEST(RecentLogs, ASubsetIsASelectionOfItsOwn) {
  EXPECT_EQ(AfterAdding({{"/b.kss", "/c.kss"}, {"/b.kss"}}),
            (std::vector<LogSelection>{{"/b.kss"}, {"/b.kss", "/c.kss"}}));
}

TEST(RecentLogs, KeepsTheLastEightAndIgnoresAnEmptySelection) {
  std::vector<LogSelection> added;
  for (int i = 1; i <= 10; ++i)
    added.push_back({"/pass" + std::to_string(i) + ".kss"});
  added.push_back({});
  const auto entries = AfterAdding(added);
  ASSERT_EQ(entries.size(), RecentLogs::kMaxEntries);
  EXPECT_EQ(entries.front(), LogSelection{"/pass10.kss"});
  EXPECT_EQ(entries.back(), LogSelection{"/pass3.kss"});
}

TEST(RecentLogs, LoadSkipsEmptyEntriesAndCutsToEight) {
  std::vector<LogSelection> stored{{}, {"/a.kss"}};
  for (int i = 0; i < 9; ++i)
    stored.push_back({"/x" + std::to_string(i) + ".kss"});
  RecentLogs recent;
  recent.Load(stored);
  ASSERT_EQ(recent.Entries().size(), RecentLogs::kMaxEntries);
  EXPECT_EQ(recent.Entries().front(), LogSelection{"/a.kss"});
  EXPECT_EQ(recent.Entries().back(), LogSelection{"/x6.kss"});
}

TEST(RecentLogs, DropsOnlyEntriesWhoseFilesAreAllGone) {
  const std::set<std::string> present{"/kept.kss"};
  const auto exists = [&present](const std::string& path) { return present.count(path) > 0; };
  RecentLogs recent;
  recent.Load({{"/gone.kss"}, {"/kept.kss", "/gone.kss"}, {"/gone1.kss", "/gone2.kss"}});
  EXPECT_TRUE(recent.DropGone(exists));
  EXPECT_EQ(recent.Entries(), (std::vector<LogSelection>{{"/kept.kss", "/gone.kss"}}));
  EXPECT_FALSE(recent.DropGone(exists));
}

struct MenuTextCase {
  const char* name;
  LogSelection selection;
  std::set<std::string> present;
  std::string text;
};

void PrintTo(const MenuTextCase& c, std::ostream* os) {
  *os << c.name;
}

class RecentLogsMenuText : public ::testing::TestWithParam<MenuTextCase> {};

TEST_P(RecentLogsMenuText, NamesTheSelection) {
  RecentLogs recent;
  recent.Load({{"/other.kss"}, GetParam().selection});
  const auto& present = GetParam().present;
  EXPECT_EQ(recent.MenuText(1, [&present](const std::string& p) { return present.count(p) > 0; }),
            GetParam().text);
}

const MenuTextCase kMenuTextCases[] = {
    {"OneLog", {"/logs/pass1.kss"}, {"/logs/pass1.kss"}, "&2 pass1.kss"},
    {"SeveralLogs",
     {"/logs/a.kss", "/logs/b.kss", "/logs/c.kss"},
     {"/logs/a.kss", "/logs/b.kss", "/logs/c.kss"},
     "&2 a.kss and 2 more"},
    {"SomeGone",
     {"/logs/a.kss", "/logs/b.kss", "/logs/c.kss"},
     {"/logs/b.kss"},
     "&2 a.kss and 2 more (2 missing)"},
    {"AmpersandShown", {"/logs/R&D.kss"}, {"/logs/R&D.kss"}, "&2 R&&D.kss"},
    {"NoFolder", {"pass.kss"}, {}, "&2 pass.kss (1 missing)"},
#if defined(_WIN32)
    // A backslash ends a folder's name on Windows, where the file dialog gives "/" and the
    // command line a backslash.
    {"WindowsFolders",
     {"C:\\logs.d\\pass1.kss", "C:/logs/pass2.kss"},
     {"C:\\logs.d\\pass1.kss", "C:/logs/pass2.kss"},
     "&2 pass1.kss and 1 more"},
#else
    // Elsewhere it is a character of the file name.
    {"BackslashInAName", {"/logs/a\\b.kss"}, {"/logs/a\\b.kss"}, "&2 a\\b.kss"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Entries, RecentLogsMenuText, ::testing::ValuesIn(kMenuTextCases));

TEST(RecentLogs, FileExistsSeesRegularFilesOnly) {
  testing::TempDir dir;
  testing::WriteBytes(dir / "pass.kss", {0xC0});
  EXPECT_TRUE(FileExists(dir / "pass.kss"));
  EXPECT_FALSE(FileExists(dir / "gone.kss"));
  EXPECT_FALSE(FileExists(dir.path().string()));
}

TEST(RecentLogs, FileExistsSeesANameBeyondAscii) {
  testing::TempDir dir;
  const std::string path = platform::PathText(dir.path() / platform::FsPath("Démo Яж.kss"));
  EXPECT_FALSE(FileExists(path));
  std::ofstream(platform::FsPath(path), std::ios::binary) << '\xC0';
  EXPECT_TRUE(FileExists(path));
}

}  // namespace
}  // namespace orvanel
