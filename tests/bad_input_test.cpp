// Bad inputs end to end, through the session in this process (where open descriptors can be
// counted) and through the real orvanel-cli: each is named with the reason, nothing else of the
// run is lost, and no file stays open.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/session.h"
#include "bad_input_cases.h"
#include "decoder/log_decoder.h"
#include "output/csv_writer.h"
#include "output/file_output.h"
#include "telemetry/channel_table.h"

namespace orvanel {
namespace {

// A bad log that is still read to its end is named for holding no telemetry.
constexpr const char* kNoTelemetry = " holds no telemetry frame of XW-2E or XW-2F";

using testing::BadLogCase;
using testing::CaseDir;
using testing::FailingFolder;
using testing::NoPermissionOverride;
using testing::NumberedFrames;
using testing::ReadText;
using testing::WriteBytes;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct CliResult {
  int status;
  std::string err;
};

// Runs orvanel-cli in `dir`, standard output to cli.out there; -1 when it did not exit.
CliResult RunCli(const CaseDir& dir, const std::string& args, const std::string& prefix = "") {
  const std::string command = "cd " + Quote(dir.path().string()) + " && " + prefix +
                              Quote(ORVANEL_CLI_PATH) + " " + args + " >cli.out 2>cli.err";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(dir / "cli.err")};
}

std::vector<std::string> CsvLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Field `index` of a CSV line (0 is the time text).
std::string Field(const std::string& line, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i)
    start = line.find(';', start) + 1;
  return line.substr(start, line.find(';', start) - start);
}

struct SessionFixture {
  SessionFixture() { session.InitChannelCaptions(); }
  void Open(const std::vector<std::string>& paths) {
    session.BeginOpen();
    session.FinishOpen(paths);
    session.RunToEnd();
  }
  Session session{'.'};
};

// --- Bad logs in a selection ---------------------------------------------------------------------

class BadLogTest : public ::testing::TestWithParam<BadLogCase> {};

TEST_P(BadLogTest, SessionNamesItAndKeepsTheRestOfTheRun) {
  const BadLogCase& c = GetParam();
  CaseDir dir;
  testing::WriteGoodLogs(dir);
  const std::string bad = dir / "b.kss";
  if (!c.make(bad)) {
    GTEST_SKIP() << "SKIPPED, NOT CHECKED: this machine cannot make the input (" << c.name
                 << "); some need root";
  }
  SessionFixture f;
  f.Open({dir / "a.kss"});  // whatever a run opens once and keeps is open from here on
  const int descriptors = testing::OpenDescriptors();

  f.session.BeginOpen();
  f.session.FinishOpen(std::vector<std::string>{dir / "c.kss", bad, dir / "a.kss"});
  if (c.deletedAfterChoice) std::filesystem::remove(bad);
  {
    std::optional<NoPermissionOverride> guard;
    if (c.unreadable) guard.emplace();
    f.session.RunToEnd();
  }

  const auto& outcomes = f.session.outcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[1].path, bad);
  EXPECT_EQ(outcomes[1].error, c.error);
  EXPECT_EQ(outcomes[1].read, c.error.empty());
  EXPECT_EQ(outcomes[1].counts.recordsStored, 0u);
  EXPECT_TRUE(outcomes[0].read && outcomes[2].read);
  const Screen& screen = f.session.screen();
  EXPECT_EQ(screen.statusText,
            c.error.empty() ? bad + kNoTelemetry : bad + " could not be read: " + c.error);
  const int records = testing::kRecordsBefore + testing::kRecordsAfter;
  ASSERT_EQ(f.session.store().RecordCount(), records);
  for (int n = 1; n <= records; ++n) {
    EXPECT_EQ(f.session.store().Record(n).timeText, testing::ExpectedTimeText(n)) << n;
  }
  EXPECT_EQ(screen.positionText, "#1 / 7");
  EXPECT_TRUE(f.session.CommandsAllowed());
  EXPECT_FALSE(screen.busy);
  EXPECT_EQ(testing::OpenFilesIn(dir.path()), 0);
  EXPECT_EQ(testing::OpenDescriptors(), descriptors);
}

TEST_P(BadLogTest, CommandLineNamesItAndWritesTheOthers) {
  const BadLogCase& c = GetParam();
  CaseDir dir;
  testing::WriteGoodLogs(dir);
  if (!c.make(dir / "b.kss")) {
    GTEST_SKIP() << "SKIPPED, NOT CHECKED: this machine cannot make the input (" << c.name
                 << "); some need root";
  }
  // The command line takes its logs when it starts and opens each in its turn, so a log deleted
  // after the command was given is a log missing at its turn.
  if (c.deletedAfterChoice) std::filesystem::remove(dir / "b.kss");
  const CliResult r = RunCli(dir, "--csv out.csv c.kss b.kss a.kss",
                             c.unreadable ? testing::WithoutPermissionOverride() : "");
  if (r.err.starts_with("setpriv:")) {
    GTEST_SKIP() << "SKIPPED, NOT CHECKED: root's override of file permissions could not be "
                    "dropped for this case: "
                 << r.err;
  }

  EXPECT_EQ(r.status, c.error.empty() ? 0 : 1) << r.err;
  const std::size_t line = r.err.find("\nb.kss: ");
  ASSERT_NE(line, std::string::npos) << r.err;
  const std::string said = r.err.substr(line + 1, r.err.find('\n', line + 1) - line - 1);
  if (c.error.empty()) {
    EXPECT_NE(said.find(" frames, 0 telemetry records stored"), std::string::npos) << said;
  } else {
    EXPECT_EQ(said, "b.kss: cannot be read: " + c.error);
  }
  EXPECT_NE(r.err.find("a.kss: 8 frames, 4 telemetry records stored"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("c.kss: 6 frames, 3 telemetry records stored"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("run: 7 records\nout.csv has been written\n"), std::string::npos) << r.err;
  const auto lines = CsvLines(ReadText(dir / "out.csv"));
  ASSERT_EQ(lines.size(), 8u);
  for (int n = 1; n <= 7; ++n) {
    EXPECT_EQ(Field(lines[static_cast<std::size_t>(n)], 0), testing::ExpectedTimeText(n));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadLogTest, ::testing::ValuesIn(testing::BadLogCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Inputs without an end -----------------------------------------------------------------------

// Something chosen as a log that never ends (a device) or never starts (a pipe nobody writes to):
// the run must end all the same, name it, and decode the rest.
TEST(EndlessInput, SessionEndsTheRunAndNamesADevice) {
  CaseDir dir;
  WriteBytes(dir / "a.kss", testing::TelemetryLog("BJ1SF", 4));
  const std::string endless = "/dev/zero";
  SessionFixture f;
  f.session.BeginOpen();
  f.session.FinishOpen(std::vector<std::string>{dir / "a.kss", endless});
  // Far more than any log, and it stops the test instead of letting it hang.
  constexpr std::uint64_t kLimit = 128u << 20;
  while (f.session.RunSlice(std::chrono::steady_clock::now() + std::chrono::milliseconds(10))) {
    if (f.session.BytesDone() > kLimit) break;
  }
  EXPECT_FALSE(f.session.Running())
      << "still reading " << endless << " after " << f.session.BytesDone() << " bytes";
  f.session.AbortRun();
  ASSERT_EQ(f.session.outcomes().size(), 2u);
  for (const LogOutcome& outcome : f.session.outcomes()) {
    EXPECT_EQ(outcome.read, outcome.path != endless) << outcome.path << ": " << outcome.error;
  }
  EXPECT_EQ(f.session.store().RecordCount(), 4);
}

// The pipe would block this process for good when the session opens it, so only the command line
// is given one; it opens logs the same way.
struct EndlessCase {
  const char* name;
  std::function<std::string(const CaseDir&)> make;  // the path to choose
};

void PrintTo(const EndlessCase& c, std::ostream* os) {
  *os << c.name;
}

class EndlessInputTest : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessInputTest, CommandLineEndsAndNamesIt) {
  CaseDir dir;
  WriteBytes(dir / "a.kss", testing::TelemetryLog("BJ1SF", 4));
  const std::string endless = GetParam().make(dir);
  // timeout ends a hanging program with status 124.
  const CliResult r = RunCli(dir, "--csv out.csv a.kss " + Quote(endless), "timeout 3 ");
  EXPECT_EQ(r.status, 1) << (r.status == 124 ? "hangs on " + endless : r.err);
  EXPECT_NE(r.err.find(endless + ": cannot be read: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a.kss: 8 frames, 4 telemetry records stored"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, EndlessInputTest,
                         ::testing::Values(EndlessCase{"CharacterDevice",
                                                       [](const CaseDir&) { return "/dev/zero"; }},
                                           EndlessCase{"NamedPipeWithoutWriter",
                                                       [](const CaseDir& dir) {
                                                         const std::string path = dir / "b.kss";
                                                         EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
                                                         return path;
                                                       }}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- A log that grows while it is read -----------------------------------------------------------

// Two MiB of other stations' frames with 100 numbered telemetry frames among them; then, appended
// while the log is read, frames 100..1099 and the first half of frame 1100, in pieces that end
// inside frames.
struct GrowingLog {
  std::vector<std::uint8_t> start = NumberedFrames(0, 100, 20000);
  std::vector<std::uint8_t> tail = [] {
    auto bytes = NumberedFrames(100, 1000);
    const auto last = NumberedFrames(1100, 1);
    bytes.insert(bytes.end(), last.begin(), last.begin() + static_cast<long>(last.size() / 2));
    return bytes;
  }();
  std::size_t appended = 0;

  // Appends the next piece; false when the tail is all there.
  bool AppendPiece(const std::string& path) {
    static constexpr std::size_t kPieces[] = {4093, 1, 8191, 13, 16411};
    if (appended == tail.size()) return false;
    const std::size_t n = std::min(kPieces[pieces_++ % 5], tail.size() - appended);
    testing::AppendBytes(path, tail.data() + appended, n);
    appended += n;
    return true;
  }
  static constexpr int kWholeFrames = 1100;

 private:
  std::size_t pieces_ = 0;
};

TEST(GrowingLog, SessionReadsToTheNewEndAndStoresWholeFramesOnly) {
  CaseDir dir;
  GrowingLog log;
  WriteBytes(dir / "a.kss", log.start);
  WriteBytes(dir / "c.kss", testing::TelemetryLog("BJ1SG", 3));
  SessionFixture f;
  f.session.BeginOpen();
  f.session.FinishOpen(std::vector<std::string>{dir / "a.kss", dir / "c.kss"});
  // A deadline that has passed: one block per slice, and a piece appended after each.
  while (f.session.RunSlice(std::chrono::steady_clock::now())) {
    if (f.session.outcomes().empty()) log.AppendPiece(dir / "a.kss");
  }
  ASSERT_EQ(log.appended, log.tail.size()) << "the log was read to its end before it was whole";
  ASSERT_EQ(f.session.outcomes().size(), 2u);
  const LogCounts& counts = f.session.outcomes()[0].counts;
  EXPECT_TRUE(f.session.outcomes()[0].read);
  EXPECT_EQ(counts.recordsStored, static_cast<std::uint64_t>(GrowingLog::kWholeFrames));
  EXPECT_EQ(counts.cutOffFrames, 1u);
  ASSERT_EQ(f.session.store().RecordCount(), GrowingLog::kWholeFrames + 3);
  for (int n = 1; n <= GrowingLog::kWholeFrames; ++n) {
    ASSERT_EQ(testing::FrameNumber(f.session.store().Record(n).values), n - 1) << "record " << n;
  }
  EXPECT_EQ(testing::OpenFilesIn(dir.path()), 0);
}

// The command line is stopped after every read from the log, and a piece is appended while it
// stands still; so it reads each piece, and the records must be the same as the session's.
TEST(GrowingLog, CommandLineReadsToTheNewEndAndStoresWholeFramesOnly) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "follows the program's reads through x86-64 registers";
#else
  CaseDir dir;
  GrowingLog log;
  const std::string path = dir / "a.kss";
  WriteBytes(path, log.start);

  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int err = open("cli.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    // The leak check at exit traces the program itself, which a traced program cannot.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl(ORVANEL_CLI_PATH, ORVANEL_CLI_PATH, "--csv", "out.csv", "a.kss",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);  // at the exec
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "tracing is not allowed";
  ASSERT_TRUE(WIFSTOPPED(status));
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  int signal = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
    waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status)) break;
    signal = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
    user_regs_struct regs{};
    if (signal != 0 || ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) continue;
    // At the return from a read of the log that brought bytes (on entry rax holds -ENOSYS).
    if (regs.orig_rax != SYS_read || static_cast<long long>(regs.rax) <= 0) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(fds + std::to_string(regs.rdi), ec) == path) {
      log.AppendPiece(path);
    }
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(dir / "cli.err");
  ASSERT_EQ(log.appended, log.tail.size()) << "the log was read to its end before it was whole";

  EXPECT_NE(ReadText(dir / "cli.err")
                .find("a.kss: 1201 frames, 1100 telemetry records stored, 1 "
                      "short or cut-off frames"),
            std::string::npos)
      << ReadText(dir / "cli.err");
  const auto lines = CsvLines(ReadText(dir / "out.csv"));
  ASSERT_EQ(lines.size(), GrowingLog::kWholeFrames + 1u);
  for (std::size_t n = 1; n < lines.size(); ++n) {
    ASSERT_EQ(Field(lines[n], 47), std::to_string(n - 1) + ".00") << "record " << n;
    ASSERT_EQ(Field(lines[n], 91), std::to_string((n - 1) % 256) + ".00") << "record " << n;
  }
#endif
}

// --- Outputs that cannot be written --------------------------------------------------------------

struct OutputCase {
  const char* name;
  FailingFolder::Kind kind;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.name;
}

class OutputFailureTest : public ::testing::TestWithParam<OutputCase> {
 protected:
  // The current folder for the CSV, put back afterwards.
  struct InFolder {
    explicit InFolder(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
    ~InFolder() { std::filesystem::current_path(previous); }
    std::filesystem::path previous = std::filesystem::current_path();
  };
};

TEST_P(OutputFailureTest, SessionSaysWhyAndKeepsItsRecords) {
  CaseDir dir;
  FailingFolder folder(dir.path() / "out", GetParam().kind,
                       {{"pass.kss", testing::TelemetryLog("BJ1SF", 5)}});
  SessionFixture f;
  f.Open({(folder.path() / "pass.kss").string()});
  ASSERT_EQ(f.session.store().RecordCount(), 5);
  {
    NoPermissionOverride guard;
    InFolder in(folder.path());
    const std::string csv = folder.File("all_orvanel.csv");
    f.session.WriteCsvFile();
    EXPECT_EQ(f.session.screen().statusText, csv + " could not be written: " + folder.Reason());
    const std::string report = folder.File("pass.tlm");
    f.session.WriteTlmFile();
    EXPECT_EQ(f.session.screen().statusText, report + " could not be written: " + folder.Reason());
    EXPECT_EQ(f.session.TlmPath(), "");
  }
  EXPECT_EQ(f.session.store().RecordCount(), 5);
  EXPECT_EQ(f.session.screen().positionText, "#1 / 5");
  EXPECT_TRUE(f.session.CommandsAllowed());
  EXPECT_EQ(testing::OpenFilesIn(dir.path()), 0);
  // Somewhere else the same records can still be written.
  InFolder in(dir.path());
  f.session.WriteCsvFile();
  EXPECT_EQ(f.session.screen().statusText, dir / "all_orvanel.csv" + " has been written");
  EXPECT_EQ(CsvLines(ReadText(dir / "all_orvanel.csv")).size(), 6u);
}

TEST_P(OutputFailureTest, FailedCsvWriteKeepsThePreviousFile) {
  CaseDir dir;
  RecordStore empty;
  const std::string previous = CsvText(empty, '.');
  FailingFolder folder(
      dir.path() / "out", GetParam().kind,
      {{"all_orvanel.csv", std::vector<std::uint8_t>(previous.begin(), previous.end())}});
  if (!folder.mounted()) {
    GTEST_SKIP() << "SKIPPED, NOT CHECKED: a failed write keeping the previous file needs a "
                    "full or read-only file system of its own, which only root may mount; run "
                    "the tests as root (as CI does) to check it";
  }
  WriteBytes(dir / "pass.kss", testing::TelemetryLog("BJ1SF", 30));
  SessionFixture f;
  f.Open({dir / "pass.kss"});
  InFolder in(folder.path());
  f.session.WriteCsvFile();
  EXPECT_EQ(f.session.screen().statusText, (folder.path() / "all_orvanel.csv").string() +
                                               " could not be written: " + folder.Reason());
  EXPECT_EQ(ReadText((folder.path() / "all_orvanel.csv").string()), previous)
      << "a write that failed has destroyed the file it was to replace";
}

TEST_P(OutputFailureTest, CommandLineFailsAndSaysWhy) {
  CaseDir dir;
  FailingFolder folder(dir.path() / "out", GetParam().kind, {});
  WriteBytes(dir / "pass.kss", testing::TelemetryLog("BJ1SF", 5));
  const std::string prefix = folder.mounted() ? "" : testing::WithoutPermissionOverride();
  const std::string csv = folder.File("out.csv");
  CliResult r = RunCli(dir, "--csv " + Quote(csv) + " pass.kss", prefix);
  if (r.err.starts_with("setpriv:")) {
    GTEST_SKIP() << "SKIPPED, NOT CHECKED: root's override of file permissions could not be "
                    "dropped for this case: "
                 << r.err;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("run: 5 records\norvanel-cli: " + csv +
                       " could not be written: " + folder.Reason()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("has been written"), std::string::npos) << r.err;

  const std::string report = folder.File("r.tlm");
  r = RunCli(dir, "--report 2 --report-file " + Quote(report) + " pass.kss", prefix);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(report + " could not be written: " + folder.Reason()), std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFailureTest,
                         ::testing::Values(OutputCase{"FullFileSystem", FailingFolder::Kind::Full},
                                           OutputCase{"ReadOnlyFileSystem",
                                                      FailingFolder::Kind::ReadOnly}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(OutputFailure, CommandLineToAFullStandardOutputFails) {
  CaseDir dir;
  WriteBytes(dir / "pass.kss", testing::TelemetryLog("BJ1SF", 5));
  const std::string command = "cd " + Quote(dir.path().string()) + " && " +
                              Quote(ORVANEL_CLI_PATH) + " --csv - pass.kss >/dev/full 2>cli.err";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_NE(ReadText(dir / "cli.err").find("the CSV could not be written to standard output"),
            std::string::npos);
}

// --- Bytes that end up where they do not belong
// ---------------------------------------------------

// A time text is any bytes of a timestamp frame but ";"; a line end among them must not split the
// record's CSV line.
TEST(CsvOfBadTimeTexts, EveryRecordStaysOnOneLine) {
  RecordStore store;
  LogDecoder decoder(store);
  store.StartRun();
  const auto log = testing::Join({testing::TimestampFrame("2016-03-01\r\n12:00:00;1;2;3"),
                                  testing::TelemetryFrameWith({}), testing::TimestampFrame("\r"),
                                  testing::TelemetryFrameWith({}), testing::TimestampFrame("\n"),
                                  testing::TelemetryFrameWith({})});
  decoder.BeginLog();
  decoder.Feed(log);
  decoder.EndLog();
  ASSERT_EQ(store.RecordCount(), 3);
  const std::string csv = CsvText(store, '.');
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\r'), 4);
}

// A conf.ini may give a folder with a NUL byte in it; the file system cannot hold such a name,
// so the write must fail rather than go to the name that ends at the NUL.
TEST(WriteFileBytesOfBadNames, NameWithANulByteIsRefused) {
  CaseDir dir;
  const std::string path = dir / std::string("sh\0ts/orvanel_.bmp", 18);
  EXPECT_NE(WriteFileBytes(path, "picture"), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "sh")) << "written to the name cut at the NUL";
}

}  // namespace
}  // namespace orvanel
