// The safe writer of output files: a target is replaced whole, through links, with its mode kept,
// and no temporary outlives a program that was stopped while writing.
#include "output/file_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/file_names.h"
#include "test_files.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::TempDir;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every name in `dir`, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct TargetCase {
  const char* label;
  std::string written;  // the name given to the writer, in the test's folder
  std::string real;     // the file that must end up with the new bytes
  bool throughLinks;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
  *os << c.label;
}

class ReplaceTest : public ::testing::TestWithParam<TargetCase> {};

// A second name for the old file (a hard link) still shows the old bytes after the write, which
// proves the file was replaced by a new one rather than emptied and rewritten, which a kill in the
// middle would leave cut off.
TEST_P(ReplaceTest, TargetIsReplacedWholeNotRewritten) {
  const TargetCase& c = GetParam();
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directories(dir.path() / "links");
  const fs::path real = dir.path() / c.real;
  WriteText(real, "old");
  fs::create_hard_link(real, dir.path() / "old-bytes");
  if (c.throughLinks) {
    fs::create_symlink("../real/step.csv", dir.path() / "links" / "out.csv");
    fs::create_symlink(fs::path(c.real).filename(), dir.path() / "real" / "step.csv");
  }

  ASSERT_EQ(WriteFileBytes((dir.path() / c.written).string(), "new"), "");
  EXPECT_EQ(ReadText(real.string()), "new");
  EXPECT_EQ(ReadText((dir.path() / "old-bytes").string()), "old");
  if (c.throughLinks) {
    EXPECT_TRUE(fs::is_symlink(dir.path() / c.written));
    EXPECT_EQ(Names(dir.path() / "links"), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(Names(dir.path() / "real"),
              (std::vector<std::string>{fs::path(c.real).filename().string(), "step.csv"}));
  } else {
    EXPECT_EQ(Names(dir.path() / "real"),
              std::vector<std::string>{fs::path(c.real).filename().string()});
  }
}

const std::string kLongName = std::string(251, 'n') + ".csv";  // 255 bytes, the most allowed

const TargetCase kTargets[] = {
    {"ShortName", "real/out.csv", "real/out.csv", false},
    {"NameOf255Bytes", "real/" + kLongName, "real/" + kLongName, false},
#if !defined(_WIN32)
    {"ChainOfRelativeLinks", "links/out.csv", "real/final.csv", true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Targets, ReplaceTest, ::testing::ValuesIn(kTargets),
                         [](const auto& row) { return std::string(row.param.label); });

#if !defined(_WIN32)
TEST(SafeWrite, LinkToAFileNotYetThereCreatesItBesideTheLinkTarget) {
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_symlink(dir.path() / "real" / "new.csv", dir.path() / "link.csv");
  ASSERT_EQ(WriteFileBytes(dir / "link.csv", "new"), "");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.csv"));
  EXPECT_EQ(ReadText((dir.path() / "real" / "new.csv").string()), "new");
}

TEST(SafeWrite, LinksThatNeverEndAreRefusedWithTheReason) {
  TempDir dir;
  fs::create_symlink("b.csv", dir.path() / "a.csv");
  fs::create_symlink("a.csv", dir.path() / "b.csv");
  EXPECT_EQ(WriteFileBytes(dir / "a.csv", "x"), std::strerror(ELOOP));
}
#endif

// A file without any write bit was protected on purpose; an administrator, whom the system would
// let write anyway, is refused as well.
TEST(SafeWrite, ReadOnlyFileIsRefusedAndKept) {
  TempDir dir;
  WriteText(dir.path() / "a.csv", "old");
  fs::permissions(dir.path() / "a.csv",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(WriteFileBytes(dir / "a.csv", "new"), "Permission denied");
  EXPECT_EQ(ReadText(dir / "a.csv"), "old");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.csv"});
  fs::permissions(dir.path() / "a.csv", fs::perms::owner_write, fs::perm_options::add);
}

TEST(SafeWrite, ManyWritesLeaveOnlyTheTarget) {
  TempDir dir;
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(WriteFileBytes(dir / "a.csv", std::to_string(i)), "");
  EXPECT_EQ(ReadText(dir / "a.csv"), "19");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.csv"});
}

#if !defined(_WIN32)

class ModeTest : public ::testing::TestWithParam<fs::perms> {};

TEST_P(ModeTest, OldFileKeepsItsPermissionBits) {
  TempDir dir;
  WriteText(dir.path() / "a.csv", "old");
  fs::permissions(dir.path() / "a.csv", GetParam());
  ASSERT_EQ(WriteFileBytes(dir / "a.csv", "new"), "");
  EXPECT_EQ(ReadText(dir / "a.csv"), "new");
  EXPECT_EQ(fs::status(dir.path() / "a.csv").permissions(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    ::testing::Values(fs::perms::owner_read | fs::perms::owner_write,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
    [](const auto& row) {
      const auto bits = static_cast<unsigned>(row.param);
      return "Mode" + std::to_string(bits >> 6) + std::to_string((bits >> 3) & 7u) +
             std::to_string(bits & 7u);
    });

TEST(SafeWrite, NewFileGetsTheModeTheUserAsksFor) {
  TempDir dir;
  const mode_t previous = ::umask(027);
  const std::string error = WriteFileBytes(dir / "a.csv", "new");
  ::umask(previous);
  ASSERT_EQ(error, "");
  EXPECT_EQ(fs::status(dir.path() / "a.csv").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

#if defined(__x86_64__)

// Runs orvanel-cli writing out.csv in `dir` under a tracer and sends it `signal` as it starts to
// write the new file's bytes (the first write into a file of `dir` other than out.csv and its own
// messages). Returns the status it ended with.
int StopCliWhileWriting(const TempDir& dir, int signal) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    const int err = ::open("cli.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    // As from a terminal, whatever the test runner ignores.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::execl(ORVANEL_CLI_PATH, ORVANEL_CLI_PATH, "--csv", "out.csv", "a.kss",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);  // at the exec
  if (!WIFSTOPPED(status)) return status;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  const std::vector<std::string> known = {"out.csv", "cli.err", "a.kss"};
  bool sent = false;
  int pending = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, pending);
    ::waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status)) break;
    pending = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
    user_regs_struct regs{};
    if (sent || pending != 0 || ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) continue;
    if (regs.orig_rax != SYS_write) continue;
    std::error_code ec;
    const fs::path file = fs::read_symlink(fds + std::to_string(regs.rdi), ec);
    if (ec || file.parent_path() != dir.path()) continue;
    if (std::find(known.begin(), known.end(), file.filename()) != known.end()) continue;
    ::kill(pid, signal);
    sent = true;
  }
  return sent ? status : -1;
}

class InterruptedWriteTest : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedWriteTest, LeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  testing::WriteBytes(dir / "a.kss", testing::TelemetryLog("BJ1SF", 3));
  WriteText(dir.path() / "out.csv", "old");
  const int status = StopCliWhileWriting(dir, GetParam());
  ASSERT_NE(status, -1) << "the program never wrote a temporary: " << ReadText(dir / "cli.err");
  ASSERT_TRUE(WIFSIGNALED(status)) << ReadText(dir / "cli.err");
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_EQ(ReadText(dir / "out.csv"), "old");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a.kss", "cli.err", "out.csv"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWriteTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& row) { return std::string(sigabbrev_np(row.param)); });

// A killed program cannot clean up: what it leaves is recognisable as a temporary (hidden, ending
// in .tmp) and goes with the next write of the same target, but not with the write of another.
TEST(InterruptedWrite, KilledWritersTemporaryGoesWithTheNextWriteOfTheSameTarget) {
  TempDir dir;
  testing::WriteBytes(dir / "a.kss", testing::TelemetryLog("BJ1SF", 3));
  ASSERT_NE(StopCliWhileWriting(dir, SIGKILL), -1);
  std::vector<std::string> names = Names(dir.path());
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  const std::string left = names[0];  // hidden names sort first
  EXPECT_TRUE(left.starts_with(".") && left.ends_with(".tmp")) << left;

  ASSERT_EQ(WriteFileBytes(dir / "other.csv", "x"), "");
  EXPECT_TRUE(fs::exists(dir.path() / left));
  ASSERT_EQ(WriteFileBytes(dir / "out.csv", "x"), "");
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"a.kss", "cli.err", "other.csv", "out.csv"}));
}

// The system calls that decide what a power cut leaves of out.csv, in order, as orvanel-cli
// writes it in `dir`: "sync temporary" (fsync or fdatasync of a file of `dir` other than out.csv),
// "rename", "sync folder" (of `dir` itself).
std::vector<std::string> CliDiskCalls(const TempDir& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    const int err = ::open("cli.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::execl(ORVANEL_CLI_PATH, ORVANEL_CLI_PATH, "--csv", "out.csv", "a.kss",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::vector<std::string> calls;
  int status = 0;
  ::waitpid(pid, &status, 0);  // at the exec
  if (!WIFSTOPPED(status)) return calls;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  bool entering = true;  // syscall stops come in pairs: entry, exit
  int pending = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, pending);
    ::waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status)) break;
    const bool syscallStop = WSTOPSIG(status) == (SIGTRAP | 0x80);
    pending = syscallStop ? 0 : WSTOPSIG(status);
    if (!syscallStop) continue;
    const bool entry = entering;
    entering = !entering;
    user_regs_struct regs{};
    if (!entry || ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) continue;
    if (regs.orig_rax == SYS_rename || regs.orig_rax == SYS_renameat ||
        regs.orig_rax == SYS_renameat2) {
      calls.push_back("rename");
    } else if (regs.orig_rax == SYS_fsync || regs.orig_rax == SYS_fdatasync) {
      std::error_code ec;
      const fs::path file = fs::read_symlink(fds + std::to_string(regs.rdi), ec);
      if (ec) continue;
      if (file == dir.path()) {
        calls.push_back("sync folder");
      } else if (file.parent_path() == dir.path() && file.filename() != "out.csv") {
        calls.push_back("sync temporary");
      }
    }
  }
  return calls;
}

// After a power cut the name shows the old file or the whole new one: the new file's bytes are on
// the disk before the rename, and the folder's new entry after it.
TEST(SafeWrite, NewFileIsOnTheDiskBeforeItTakesTheName) {
  TempDir dir;
  testing::WriteBytes(dir / "a.kss", testing::TelemetryLog("BJ1SF", 3));
  WriteText(dir.path() / "out.csv", "old");
  EXPECT_EQ(CliDiskCalls(dir),
            (std::vector<std::string>{"sync temporary", "rename", "sync folder"}))
      << ReadText(dir / "cli.err");
  EXPECT_EQ(testing::CrLfLines(ReadText(dir / "out.csv")).size(), 4u);
}

#endif  // __x86_64__
#endif  // !_WIN32

struct FolderCase {
  const char* log;
  const char* report;
  const char* snapshot;  // with the image folder "/tool/"
};

class FolderSeparatorTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderSeparatorTest, ReportAndSnapshotNamesSplitTheFolderOff) {
  EXPECT_EQ(ReportPath(GetParam().log), GetParam().report);
  EXPECT_EQ(SnapshotPath("/tool/", GetParam().log), GetParam().snapshot);
}

// A backslash ends a folder's name on Windows; elsewhere it is a character of the file name.
const FolderCase kFolderCases[] = {
#if defined(_WIN32)
    {"C:\\data.old\\pass1.kss", "C:\\data.old\\pass1.tlm", "/tool/orvanel_pass1.bmp"},
    {"C:/data.old\\pass1.2015.kss", "C:/data.old\\pass1.tlm", "/tool/orvanel_pass1.2015.bmp"},
    {"\\\\server\\logs.x\\pass", "\\\\server\\logs.x\\pass.tlm", "/tool/orvanel_pass.bmp"},
#else
    {"/logs.d/a\\b.kss", "/logs.d/a\\b.tlm", "/tool/orvanel_a\\b.bmp"},
    {"/logs/c.d\\e.kss", "/logs/c.tlm", "/tool/orvanel_c.d\\e.bmp"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Names, FolderSeparatorTest, ::testing::ValuesIn(kFolderCases));

}  // namespace
}  // namespace orvanel
