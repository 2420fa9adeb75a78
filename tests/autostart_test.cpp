// Starting the window at log-in: the entry written, read back and removed, and what a folder or
// registry that refuses it gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/autostart.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "bad_input_cases.h"
#include "test_files.h"
#endif

namespace orvanel {
namespace {

#ifndef _WIN32

// Sets an environment variable (unsets it for nullopt) for the test's length.
class ScopedEnvironment {
 public:
  // Saves the variable's current value before changing it, so the destructor can put back exactly
  // what was there, including the unset state when getenv returns null.
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Nested instances on the same name, as in FolderFromTheEnvironment, are destroyed innermost
  // first, so each one puts back the value its outer one had set.
  ~ScopedEnvironment() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copies are refused so that only one object puts back a given change.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // Only the caller's pointer is kept; callers pass string literals, which outlive the object.
  const char* name_;
  // Empty means the variable was unset before construction, so the destructor unsets it again.
  std::optional<std::string> saved_;
};

// What desktop-file-validate says of `path`: "" when it takes the file, nullopt without the tool.
std::optional<std::string> DesktopFileProblems(const std::string& path) {
  // `command -v` exits nonzero when the tool is absent, and the check is then left out rather than
  // failed.
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string out = path + ".validate";
  // The validator's exit status is ignored; its stdout and stderr go to one file beside the entry,
  // and an empty file counts as acceptance.
  std::system(("desktop-file-validate '" + path + "' >'" + out + "' 2>&1").c_str());
  const std::string said = testing::ReadText(out);
  // Removed so the report does not stay in the autostart folder beside the entry.
  std::filesystem::remove(out);
  return said;
}

// Each test gets a fresh temporary directory and points XDG_CONFIG_HOME at its config subfolder,
// so entries are written there and not in the user's own configuration.
class SessionStart : public ::testing::Test {
 protected:
  // This is the place the code under test must use when XDG_CONFIG_HOME is an absolute path.
  std::string Entry() const { return dir_ / "config/autostart/orvanel.desktop"; }

  testing::TempDir dir_;
  // Declared after dir_ because members are initialized in declaration order, so the directory
  // exists before its path is used here.
  ScopedEnvironment config_{"XDG_CONFIG_HOME", dir_ / "config"};
};

// The path as the launcher must read it back: quoted where a blank or a character of the
// launcher's own would split or change it, '%' doubled, backslashes doubled for the value.
TEST_F(SessionStart, EntryStartsThisProgramAndPassesTheValidator) {
  // program is the executable path handed over; exec is the exact Exec line the entry must
  // contain.
  struct Case {
    std::string program;
    std::string exec;
  };
  const Case cases[] = {
      {"/usr/bin/orvanel", "Exec=/usr/bin/orvanel"},
      {"/opt/My Orvanel/orvanel", "Exec=\"/opt/My Orvanel/orvanel\""},
      {"/home/ann/100%/orvanel", "Exec=/home/ann/100%%/orvanel"},
      {"/home/ann/a\"b$c\\d`e/orvanel", "Exec=\"/home/ann/a\\\\\"b\\\\$c\\\\\\\\d\\\\`e/orvanel\""},
      {"/home/ann/Ünïcode (test)/orvanel", "Exec=\"/home/ann/Ünïcode (test)/orvanel\""},
  };
  for (const Case& c : cases) {
    // An empty string means success; any other return is the error message.
    ASSERT_EQ(platform::StartWithSession(c.program), "") << c.program;
    // Each case writes the same entry again, so every check here reads this case's program only.
    EXPECT_TRUE(platform::StartsWithSession()) << c.program;
    const std::string text = testing::ReadText(Entry());
    // The group header and these keys must come first and in this order.
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Orvanel\n")) << text;
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    // TryExec is never quoted, but backslashes are still doubled, so a\d becomes a\\d; every other
    // character passes unchanged.
    std::string tryExec = "TryExec=";
    for (const char ch : c.program)
      tryExec += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    EXPECT_NE(text.find("\n" + tryExec + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=org.orvanel.Orvanel\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
    // Runs only where desktop-file-validate is installed; without it the case rests on the text
    // checks alone.
    if (const auto problems = DesktopFileProblems(Entry())) {
      EXPECT_EQ(*problems, "") << c.program;
    }
  }
  // No ".new" file may be left beside the entry after the writes.
  EXPECT_FALSE(std::filesystem::exists(Entry() + ".new"));
  EXPECT_EQ(platform::SessionStartPlace(), Entry());
}

TEST_F(SessionStart, RemovedEntryIsOffAndRemovingNoneIsNoError) {
  // In a fresh folder no entry means off, and removing an entry that is not there returns ""
  // rather than an error.
  EXPECT_FALSE(platform::StartsWithSession());
  EXPECT_EQ(platform::StopStartingWithSession(), "");
  ASSERT_EQ(platform::StartWithSession("/usr/bin/orvanel"), "");
  EXPECT_EQ(platform::StopStartingWithSession(), "");
  EXPECT_FALSE(std::filesystem::exists(Entry()));
  EXPECT_FALSE(platform::StartsWithSession());
  // Deleted by hand: off, and on again when asked.
  ASSERT_EQ(platform::StartWithSession("/usr/bin/orvanel"), "");
  // Deleting the file by hand switches the setting off; no state kept elsewhere holds it on.
  std::filesystem::remove(Entry());
  EXPECT_FALSE(platform::StartsWithSession());
}

// Desktops switch an entry off in the file rather than removing it.
TEST_F(SessionStart, EntrySwitchedOffByTheDesktopIsOff) {
  struct Case {
    const char* line;
    bool on;
  };
  // Each line is appended after the written keys, so a later value of a key overrides the written
  // one; spaces around '=' are accepted.
  const Case cases[] = {
      {"Hidden=true", false},
      {"X-GNOME-Autostart-enabled=false", false},
      {"X-GNOME-Autostart-enabled = false", false},
      {"Hidden=false", true},
      {"X-GNOME-Autostart-enabled=true", true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(platform::StartWithSession("/usr/bin/orvanel"), "");
    // The temporary stream closes at the end of the statement, so the line is flushed before the
    // check reads the file.
    std::ofstream(Entry(), std::ios::app) << c.line << "\n";
    EXPECT_EQ(platform::StartsWithSession(), c.on) << c.line;
    // A key of another group does not count.
    ASSERT_EQ(platform::StartWithSession("/usr/bin/orvanel"), "");
    // Placed under a [Desktop Action New] header, the same line belongs to that group and leaves
    // the entry on.
    std::ofstream(Entry(), std::ios::app) << "[Desktop Action New]\n" << c.line << "\n";
    EXPECT_TRUE(platform::StartsWithSession()) << c.line;
  }
  // Asked for again, it is on.
  std::ofstream(Entry(), std::ios::app) << "[Desktop Entry]\nHidden=true\n";
  // A new [Desktop Entry] header reopens the main group, so Hidden=true there switches the entry
  // off.
  ASSERT_FALSE(platform::StartsWithSession());
  // Writing again replaces the whole file, dropping the lines added by hand.
  ASSERT_EQ(platform::StartWithSession("/usr/bin/orvanel"), "");
  EXPECT_TRUE(platform::StartsWithSession());
}

TEST_F(SessionStart, FolderFromTheEnvironment) {
  const std::string home = dir_ / "home";
  ScopedEnvironment homeVariable("HOME", home);
  {
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to HOME/.config.
    ScopedEnvironment relative("XDG_CONFIG_HOME", std::string("relative/config"));
    EXPECT_EQ(platform::SessionStartPlace(), home + "/.config/autostart/orvanel.desktop");
  }
  {
    ScopedEnvironment unset("XDG_CONFIG_HOME", std::nullopt);
    // With the variable unset the same fallback applies, and the entry is really written there.
    ASSERT_EQ(platform::StartWithSession("/usr/bin/orvanel"), "");
    EXPECT_TRUE(std::filesystem::exists(home + "/.config/autostart/orvanel.desktop"));
    // Without HOME, reading reports off and removing is no error, but writing fails with a message
    // naming the missing home folder.
    ScopedEnvironment noHome("HOME", std::nullopt);
    EXPECT_FALSE(platform::StartsWithSession());
    EXPECT_EQ(platform::StopStartingWithSession(), "");
    EXPECT_NE(platform::StartWithSession("/usr/bin/orvanel").find("no home folder"),
              std::string::npos);
  }
}

// Each bad path is refused before anything is written: one that is relative, bytes that are not
// UTF-8, and a newline, which counts as a control character.
TEST_F(SessionStart, PathNoEntryCanHoldIsRefusedWithItsReason) {
  struct Case {
    std::string program;
    std::string reason;
  };
  const Case cases[] = {
      {"orvanel", "is not a full path"},
      {"/opt/\xff\xfe/orvanel", "is not UTF-8 text"},
      {"/opt/line\nbreak/orvanel", "control character"},
  };
  for (const Case& c : cases) {
    const std::string error = platform::StartWithSession(c.program);
    // The message names the entry's path first, then the reason.
    EXPECT_TRUE(error.starts_with("Could not write " + Entry() + ": ")) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(Entry())) << c.program;
  }
}

// A folder that refuses the entry gives a message naming it and the system's reason, and leaves
// an earlier entry as it was.
TEST_F(SessionStart, FolderThatRefusesTheEntryGivesItsReason) {
  // A first entry is written so that each failed write below can be checked to leave it unchanged.
  ASSERT_EQ(platform::StartWithSession("/usr/bin/orvanel"), "");
  const std::string before = testing::ReadText(Entry());
  for (const auto kind :
       {testing::FailingFolder::Kind::ReadOnly, testing::FailingFolder::Kind::Full}) {
    const std::string folder = dir_ / "config/autostart";
    std::filesystem::remove_all(folder);
    // The folder is rebuilt holding the earlier entry's bytes, in the read-only or full state.
    testing::FailingFolder failing(folder, kind,
                                   {{"orvanel.desktop", {before.begin(), before.end()}}});
    // The full kind needs a file system mounted for it; when none is mounted that kind is left
    // out.
    if (kind == testing::FailingFolder::Kind::Full && !failing.mounted()) {
      continue;  // a full disk needs a file system of its own
    }
    testing::NoPermissionOverride asUser;
    const std::string error = platform::StartWithSession("/opt/other/orvanel");
    EXPECT_EQ(error, "Could not write " + Entry() + ": " + failing.Reason());
    EXPECT_EQ(testing::ReadText(Entry()), before);
    EXPECT_TRUE(platform::StartsWithSession());
    const std::string removal = platform::StopStartingWithSession();
    // Only the read-only folder must refuse removal; the result of removing from the full one is
    // not checked.
    if (kind == testing::FailingFolder::Kind::ReadOnly) {
      EXPECT_EQ(removal, "Could not remove " + Entry() + ": " + failing.Reason());
      EXPECT_TRUE(platform::StartsWithSession());
    }
  }
  // A file where the folder should be.
  std::filesystem::remove_all(dir_ / "config");
  std::filesystem::create_directories(dir_ / "config");
  // A plain file where the folder belongs gives a different message, naming the folder and the
  // system's reason.
  testing::WriteBytes(dir_ / "config/autostart", {'x'});
  EXPECT_EQ(platform::StartWithSession("/usr/bin/orvanel"),
            "Could not make the folder " + (dir_ / "config/autostart") + ": Not a directory");
  EXPECT_FALSE(platform::StartsWithSession());
}

#else

// Reads the Orvanel value under the current user's Run key; nullopt when the value is missing or
// is not REG_SZ.
std::optional<std::wstring> RunValue() {
  wchar_t value[1024];
  // RegGetValueW takes the buffer size in bytes, not in characters.
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                     L"Orvanel", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

TEST(SessionStart, RunValueIsWrittenReadBackAndRemoved) {
  // Skips rather than overwrite an entry that already starts the program at log-in on this
  // machine.
  if (platform::StartsWithSession() || RunValue()) {
    GTEST_SKIP() << "SKIPPED, NOT CHECKED: Orvanel starts at log-in on this machine, left alone";
  }
  ASSERT_EQ(platform::StartWithSession("C:\\Program Files\\Orvanel\\orvanel.exe"), "");
  EXPECT_TRUE(platform::StartsWithSession());
  // The stored value is the program path wrapped in double quotes.
  EXPECT_EQ(RunValue(), L"\"C:\\Program Files\\Orvanel\\orvanel.exe\"");

  // Switched off in Task Manager: off, and on again when asked.
  const wchar_t* approved =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  // Stored under StartupApproved\Run for the program's name, this value must read back as switched
  // off.
  const BYTE disabled[12] = {3};
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, approved, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key, L"Orvanel", 0, REG_BINARY, disabled, sizeof disabled);
  ::RegCloseKey(key);
  EXPECT_FALSE(platform::StartsWithSession());
  // Asking to start at log-in again turns the entry back on in spite of that value.
  ASSERT_EQ(platform::StartWithSession("C:\\Program Files\\Orvanel\\orvanel.exe"), "");
  EXPECT_TRUE(platform::StartsWithSession());

  EXPECT_EQ(platform::StopStartingWithSession(), "");
  EXPECT_FALSE(platform::StartsWithSession());
  // Removal deletes the Run value itself.
  EXPECT_EQ(RunValue(), std::nullopt);
  // A second removal, with nothing left to remove, is no error.
  EXPECT_EQ(platform::StopStartingWithSession(), "");
  // A bare file name is refused, and no Run value is written.
  EXPECT_NE(platform::StartWithSession("orvanel.exe").find("is not a full path"),
            std::string::npos);
  EXPECT_EQ(RunValue(), std::nullopt);
}

#endif

}  // namespace
}  // namespace orvanel
