// orvanel-cli end to end: the real executable on small logs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

#include "decoder/time_text.h"
#include "output/kiss_writer.h"
#include "test_files.h"

namespace orvanel {
namespace {

using testing::ReadText;
using testing::TelemetryLog;
using testing::TempDir;
using testing::WriteBytes;

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

CliResult RunCli(const TempDir& dir, const std::string& args, const std::string& env = "") {
  const std::string command = "cd " + Quote(dir.path().string()) + " && " + env + " " +
                              Quote(ORVANEL_CLI_PATH) + " " + args + " >cli.out 2>cli.err";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(dir / "cli.out"),
          ReadText(dir / "cli.err")};
}

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Cli, WritesTheCsvOfAllLogsInSortedOrderToStandardOutput) {
  TempDir dir;
  WriteBytes(dir / "b.kss", TelemetryLog("BJ1SG", 5, 100, "2016-03-02"));
  WriteBytes(dir / "A.kss", TelemetryLog("BJ1SF", 10, 0, "2016-03-01"));
  const CliResult r = RunCli(dir, "--csv - b.kss A.kss", "LC_ALL=C");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), 16);
  EXPECT_TRUE(r.out.starts_with("UTC;Option1;Primary Power Voltage;"));
  EXPECT_NE(r.out.find("\r\n2016-03-01 12:00:00;"), std::string::npos);
  EXPECT_LT(r.out.find("2016-03-01 12:00:09;"), r.out.find("2016-03-02 12:00:00;"));
  EXPECT_NE(r.err.find("A.kss: 20 frames, 10 telemetry records stored"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("b.kss: 10 frames, 5 telemetry records stored"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "all_orvanel.csv"));
}

TEST(Cli, UnreadableLogIsNamedAndTheOthersStillDecoded) {
  TempDir dir;
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 3));
  WriteBytes(dir / "c.kss", TelemetryLog("BJ1SG", 2));
  const CliResult r = RunCli(dir, "a.kss b.kss c.kss");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("b.kss: cannot be read: No such file or directory"), std::string::npos)
      << r.err;
  EXPECT_EQ(Lines(ReadText(dir / "all_orvanel.csv")), 6);  // written where the program runs
  EXPECT_NE(r.err.find("all_orvanel.csv has been written"), std::string::npos);
}

TEST(Cli, ReportsTelemetryFramesOverTheLimit) {
  TempDir dir;
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 1500));
  WriteBytes(dir / "b.kss", TelemetryLog("BJ1SG", 600));
  const CliResult r = RunCli(dir, "--csv out.csv a.kss b.kss");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("b.kss: 1200 frames, 500 telemetry records stored"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("100 telemetry frames not stored"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(ReadText(dir / "out.csv")), 2001);
}

TEST(Cli, RecordLimitFromTheCommandLine) {
  TempDir dir;
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 8));
  const CliResult r = RunCli(dir, "--max-records 5 --csv out.csv a.kss");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("run: 5 records, 3 telemetry frames not stored (limit 5)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("3 telemetry frames over the 5-record limit"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(ReadText(dir / "out.csv")), 6);

  const CliResult missing = RunCli(dir, "--max-records 5 --report 6 a.kss");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("there is no record 6 (the run holds 5)"), std::string::npos);

  for (const char* limit : {"0", "-5", "abc", "''", "2.5"}) {
    const CliResult bad = RunCli(dir, std::string("--max-records ") + limit + " missing.kss");
    EXPECT_EQ(bad.status, 2) << limit;
    EXPECT_NE(bad.err.find("a number of records from 1 up, or 'all'"), std::string::npos)
        << limit << ": " << bad.err;
  }
}

// With every record kept, the CSV of a run over several logs is the header and then the records
// of each log, as runs of one log that fit the default limit write them.
TEST(Cli, CsvOfAllRecordsIsTheConcatenationOfRunsThatFit) {
  TempDir dir;
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 1500, 0, "2016-03-01"));
  WriteBytes(dir / "b.kss", TelemetryLog("BJ1SG", 1200, 30, "2016-03-02"));
  WriteBytes(dir / "c.kss", TelemetryLog("BJ1SF", 700, 60, "2016-03-03"));
  const CliResult all =
      RunCli(dir, "--max-records all --csv all.csv a.kss b.kss c.kss", "LC_ALL=C");
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.err.find("run: 3400 records\n"), std::string::npos) << all.err;
  std::string expected;
  for (const char* log : {"a", "b", "c"}) {
    const CliResult one =
        RunCli(dir, std::string("--csv ") + log + ".csv " + log + ".kss", "LC_ALL=C");
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string csv = ReadText(dir / (std::string(log) + ".csv"));
    expected += expected.empty() ? csv : csv.substr(csv.find("\r\n") + 2);
  }
  const std::string written = ReadText(dir / "all.csv");
  EXPECT_EQ(Lines(written), 3401);
  EXPECT_TRUE(written == expected) << "the CSV of all records differs from the runs that fit";

  // The report reaches past the default limit too.
  const CliResult report = RunCli(dir, "--max-records all --report 3400 a.kss b.kss c.kss");
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("2016-03-03 12:00:699"), std::string::npos) << report.out;
}

// Runs orvanel-cli in `dir` with standard output and error thrown away; returns its exit status
// and its peak resident memory in kilobytes, as the system counted it for the child.
std::pair<int, long> RunCliMeasuringMemory(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), ORVANEL_CLI_PATH);
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (::chdir(dir.path().c_str()) == 0) ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// With every record kept, the command line streams the CSV: its memory does not grow with the log.
// A 1 GiB log (about 8.4 million records, a 4 GB CSV, written to /dev/null) takes some 10 seconds.
TEST(Cli, MemoryStaysFlatWithAllRecords) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "SKIPPED, NOT CHECKED here: AddressSanitizer's own memory hides the program's "
                  "peak; the build without sanitizers checks it";
#endif
  TempDir dir;
  {
    // Made before the runs and let go: a child starts with the memory its parent holds.
    const std::vector<std::uint8_t> piece = logsynth::MakeBenchmarkLog(64u << 20);
    std::ofstream out(dir / "giga.kss", std::ios::binary);
    for (int i = 0; i < 16; ++i)
      out.write(reinterpret_cast<const char*>(piece.data()),
                static_cast<std::streamsize>(piece.size()));
  }
  const std::vector<std::vector<std::string>> runs = {
      {"--csv", "/dev/null"},
      {"--csv", "/dev/null", "--csv-style", "plot"},
      {"--report", "1000"},
  };
  for (std::vector<std::string> args : runs) {
    const std::string what = args[0] + " " + args.back();
    args.insert(args.begin(), {"--max-records", "all"});
    args.push_back("giga.kss");
    const auto [status, peakKb] = RunCliMeasuringMemory(dir, args);
    EXPECT_EQ(status, 0) << what;
    EXPECT_LT(peakKb, 30 * 1024) << "peak memory in kB of a 1 GiB log with " << what;
  }
}

TEST(Cli, CsvThatCannotBeWrittenFails) {
  TempDir dir;
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 1));
  const CliResult r = RunCli(dir, "--csv missing/out.csv a.kss");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing/out.csv could not be written: No such file or directory"),
            std::string::npos)
      << r.err;
}

TEST(Cli, ReportOfARecordWithoutCsv) {
  TempDir dir;
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 3));
  const CliResult r = RunCli(dir, "--report 2 a.kss");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Orvanel")) << r.out;
  EXPECT_NE(r.out.find("\r\nXW-2D (BJ1SE) 2016-03-01 12:00:01\r\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "all_orvanel.csv"));

  // The usage was right: the run is smaller than asked.
  const CliResult missing = RunCli(dir, "--report 4 a.kss");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("there is no record 4 (the run holds 3)"), std::string::npos);
}

TEST(Cli, UsageErrors) {
  TempDir dir;
  EXPECT_EQ(RunCli(dir, "").status, 2);
  EXPECT_EQ(RunCli(dir, "--bogus a.kss").status, 2);
  EXPECT_EQ(RunCli(dir, "--csv").status, 2);
  const CliResult help = RunCli(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: orvanel-cli"), std::string::npos) << help.out;
  const CliResult version = RunCli(dir, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("orvanel-cli 0.")) << version.out;
  EXPECT_NE(version.out.find("\nLicense GPLv3+: GNU GPL version 3 or later"), std::string::npos)
      << version.out;
}

// A record number that is not one is a usage error found before any log is read: the log named
// here does not exist, so a decode would say so.
TEST(Cli, BadRecordNumbersAreUsageErrorsBeforeDecoding) {
  TempDir dir;
  for (const char* number : {"x", "''", "99999999999", "0", "-3", "2.5", "' 7'"}) {
    const CliResult r = RunCli(dir, std::string("--report ") + number + " missing.kss");
    EXPECT_EQ(r.status, 2) << number;
    EXPECT_NE(r.err.find("record number"), std::string::npos) << number << ": " << r.err;
    EXPECT_EQ(r.err.find("missing.kss"), std::string::npos) << number << ": " << r.err;
  }
}

// Names that look like options are logs after "--".
TEST(Cli, DoubleDashEndsTheOptions) {
  TempDir dir;
  WriteBytes(dir / "-r.kss", TelemetryLog("BJ1SF", 2));
  const CliResult r = RunCli(dir, "--csv - -- -r.kss");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), 3);
}

TEST(Cli, DecimalMarkFollowsTheLocale) {
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      comma = name;
      break;
    }
  }
  std::setlocale(LC_NUMERIC, "C");
  if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  TempDir dir;
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 1, 50));
  const CliResult r = RunCli(dir, "--csv - a.kss", std::string("LC_ALL=") + comma);
  EXPECT_NE(r.out.find(";0,00;3,88;"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvanel

namespace orvanel {
namespace {

// Under a locale whose decimal mark takes two bytes the CSV holds "." and stays valid text.
TEST(Cli, MultiByteDecimalMarkBecomesAPoint) {
  const char* locale = nullptr;
  for (const char* name : {"ps_AF.UTF-8", "ps_AF.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      locale = name;
      break;
    }
  }
  std::setlocale(LC_NUMERIC, "C");
  if (locale == nullptr) {
    GTEST_SKIP() << "the ps_AF.UTF-8 locale is not installed (scripts/deps.sh makes it)";
  }
  TempDir dir;
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 1, 50));
  const CliResult r = RunCli(dir, "--csv - a.kss", std::string("LC_ALL=") + locale);
  EXPECT_NE(r.out.find(";0.00;3.88;"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\xD9'), std::string::npos);
}

}  // namespace
}  // namespace orvanel

namespace orvanel {
namespace {

// A binary timestamp frame of `utc` ("YYYY-MM-DD hh:mm:ss"), as satellite decoder frameworks
// write them.
std::vector<std::uint8_t> BinaryTimestamp(std::string_view utc) {
  std::string bytes;
  AppendTimestampFrame(bytes, static_cast<std::uint64_t>(UtcSeconds(utc).value()) * 1000);
  return {bytes.begin(), bytes.end()};
}

// A frame of another station whose information field is `text`.
std::vector<std::uint8_t> OtherStationFrame(std::string_view text) {
  std::vector<std::uint8_t> log;
  logsynth::AppendKissFrame(
      log,
      logsynth::Ax25Frame("CQ", "DL1ABC", 0, std::vector<std::uint8_t>(text.begin(), text.end())));
  return log;
}

// Records before, at the start of, inside, at the end of and after 10:00:00..10:00:30, and
// records of no known time: one before the first timestamp of a.kss, and in b.kss one before any
// timestamp and one after a text timestamp that is no date. Channel 1 counts the records, except
// that the record a second before the span repeats the one at its start, a duplicate.
void WriteSpanLogs(const TempDir& dir) {
  using testing::Join;
  using testing::TncFrames;
  WriteBytes(dir / "a.kss",
             Join({TncFrames("BJ1SF", 1, 1), BinaryTimestamp("2021-03-01 09:59:59"),
                   TncFrames("BJ1SF", 1, 3), OtherStationFrame("OUTSIDE"),
                   BinaryTimestamp("2021-03-01 10:00:00"), TncFrames("BJ1SF", 1, 3),
                   BinaryTimestamp("2021-03-01 10:00:15"), TncFrames("BJ1SG", 1, 4),
                   OtherStationFrame("INSIDE"), BinaryTimestamp("2021-03-01 10:00:30"),
                   TncFrames("BJ1SF", 1, 5), BinaryTimestamp("2021-03-01 10:00:31"),
                   TncFrames("BJ1SF", 1, 6)}));
  WriteBytes(dir / "b.kss", Join({TncFrames("BJ1SF", 1, 7), testing::TimestampFrame("pass 8;1;2;3"),
                                  TncFrames("BJ1SF", 1, 8)}));
}

// The time field of each record's line of a classic CSV (the header line left out).
std::vector<std::string> CsvTimes(const std::string& csv) {
  std::vector<std::string> times;
  for (const std::string& line : testing::CrLfLines(csv))
    times.push_back(line.substr(0, line.find(';')));
  EXPECT_FALSE(times.empty()) << "a header line";
  if (!times.empty()) times.erase(times.begin());
  return times;
}

TEST(Cli, FromAndToKeepOnlyTheSpanInEveryOutput) {
  TempDir dir;
  WriteSpanLogs(dir);
  const CliResult r = RunCli(dir,
                             "--from 2021-03-01T10:00:00 --to 2021-03-01T10:00:30Z --dedupe "
                             "--csv span.csv --kiss-out span.kss --report 1 --report-file "
                             "report.txt a.kss b.kss",
                             "LC_ALL=C");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> inSpan = {"2021-03-01 10:00:00", "2021-03-01 10:00:15",
                                           "2021-03-01 10:00:30"};
  const std::string csv = ReadText(dir / "span.csv");
  // The duplicate before the span does not hide the record at its start.
  EXPECT_EQ(CsvTimes(csv), inSpan);
  EXPECT_NE(r.err.find("run: 3 records, 2 telemetry frames outside --from/--to left out\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("orvanel-cli: 3 records without a time left out by --from/--to\n"),
            std::string::npos)
      << r.err;
  // Record 1 is the first of the span.
  EXPECT_NE(ReadText(dir / "report.txt").find("2021-03-01 10:00:00"), std::string::npos);

  // The KISS log holds the span alone: read back, it gives the same records; the other station's
  // frame inside the span is there, the one before it is not.
  const std::string kiss = ReadText(dir / "span.kss");
  EXPECT_NE(kiss.find("INSIDE"), std::string::npos);
  EXPECT_EQ(kiss.find("OUTSIDE"), std::string::npos);
  const CliResult again = RunCli(dir, "--csv again.csv span.kss", "LC_ALL=C");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReadText(dir / "again.csv"), csv);
  EXPECT_EQ(again.err.find("without a time"), std::string::npos) << again.err;
}

TEST(Cli, FromAndToAloneAndWithARecordLimit) {
  TempDir dir;
  WriteSpanLogs(dir);
  struct Case {
    const char* options;
    std::vector<std::string> times;
  };
  const Case cases[] = {
      // A --to date includes that whole day.
      {"--from 2021-03-01T10:00:15 --to 2021-03-01",
       {"2021-03-01 10:00:15", "2021-03-01 10:00:30", "2021-03-01 10:00:31"}},
      {"--to 2021-03-01T10:00:00", {"2021-03-01 09:59:59", "2021-03-01 10:00:00"}},
      {"--from 2021-03-01T10:00:31", {"2021-03-01 10:00:31"}},
      {"--from 2021-03-02", {}},
      // Frames outside the span do not count against the limit.
      {"--from 2021-03-01T10:00:00 --max-records 2",
       {"2021-03-01 10:00:00", "2021-03-01 10:00:15"}},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(dir, std::string(c.options) + " --csv - a.kss b.kss", "LC_ALL=C");
    ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
    EXPECT_EQ(CsvTimes(r.out), c.times) << c.options;
    EXPECT_NE(r.err.find("3 records without a time left out"), std::string::npos)
        << c.options << ": " << r.err;
  }
  const CliResult limited =
      RunCli(dir, "--from 2021-03-01T10:00:00 --max-records 2 --csv - a.kss b.kss");
  EXPECT_NE(limited.err.find("run: 2 records, 2 telemetry frames not stored (limit 2), 1 "
                             "telemetry frames outside --from/--to left out\n"),
            std::string::npos)
      << limited.err;
}

// A telemetry frame of `source` after a timestamp frame of `time` ("" for none).
void AppendHeard(std::vector<std::uint8_t>& log, std::string_view source, const std::string& time) {
  if (!time.empty()) logsynth::AppendTimestampFrame(log, time + ";1;2;3");
  logsynth::AppendKissFrame(
      log, logsynth::Ax25Frame("CQ", source, 0, std::vector<std::uint8_t>(71, 0x40)));
}

// Two passes each of two satellites, by the logs' own times, with the frames that are no
// telemetry, a broken escape, and a frame of a log that gives it no time.
TEST(Cli, SummaryOfLogsCountsFramesAndPassesByTheirOwnTimes) {
  TempDir dir;
  const std::string day = "2016-03-01 ";
  std::vector<std::uint8_t> a;
  AppendHeard(a, "BJ1SF", day + "10:00:00");
  AppendHeard(a, "BJ1SF", day + "10:00:30");
  AppendHeard(a, "BJ1SG", day + "10:01:00");
  AppendHeard(a, "BJ1SG", day + "10:01:10");
  AppendHeard(a, "N0CALL", day + "10:01:20");
  AppendHeard(a, "BJ1SF", day + "10:02:00");
  // A beacon of the satellite, too short for telemetry.
  logsynth::AppendTimestampFrame(a, day + "10:02:10;1;2;3");
  logsynth::AppendKissFrame(
      a, logsynth::Ax25Frame("CQ", "BJ1SF", 0, std::vector<std::uint8_t>(10, 0x40)));
  for (const int byte : {0xC0, 0x00, 0xDB, 0x41, 0xC0})  // a broken escape
    a.push_back(static_cast<std::uint8_t>(byte));
  AppendHeard(a, "BJ1SF", day + "11:30:00");
  AppendHeard(a, "BJ1SF", day + "11:30:20");
  AppendHeard(a, "BJ1SG", day + "11:31:00");
  WriteBytes(dir / "a.kss", a);
  std::vector<std::uint8_t> b;
  AppendHeard(b, "BJ1SG", "");
  WriteBytes(dir / "b.kss", b);

  const CliResult r = RunCli(dir, "--summary --csv with.csv a.kss b.kss", "LC_ALL=C");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> expected = {
      "BJ1SF pass 2016-03-01T10:00:00.000Z to 2016-03-01T10:02:10.000Z: 3 records of 4 frames "
      "heard, longest gap 90 s",
      "BJ1SG pass 2016-03-01T10:01:00.000Z to 2016-03-01T10:01:10.000Z: 2 records of 2 frames "
      "heard, longest gap 10 s",
      "BJ1SF pass 2016-03-01T11:30:00.000Z to 2016-03-01T11:30:20.000Z: 2 records of 2 frames "
      "heard, longest gap 20 s",
      "BJ1SG pass 2016-03-01T11:31:00.000Z to 2016-03-01T11:31:00.000Z: 1 records of 1 frames "
      "heard, longest gap 0 s",
      "Summary: heard 12 frames, 10 of BJ1SF/BJ1SG, 9 records, 3 not telemetry, 1 bad framing; 1 "
      "frames of BJ1SF/BJ1SG without a time, in no pass",
  };
  EXPECT_EQ(testing::SummaryLines(r.err), expected) << r.err;

  // The outputs are the same with it and without it; without it, nothing of it is said.
  const CliResult plain = RunCli(dir, "--csv without.csv a.kss b.kss", "LC_ALL=C");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(ReadText(dir / "with.csv"), ReadText(dir / "without.csv"));
  EXPECT_EQ(testing::Lines(ReadText(dir / "with.csv")), 1 + 9);
  EXPECT_EQ(testing::SummaryLines(plain.err), std::vector<std::string>{});
  const CliResult toOut = RunCli(dir, "--summary --csv - a.kss b.kss", "LC_ALL=C");
  EXPECT_EQ(toOut.out, ReadText(dir / "without.csv"));

  // Merged duplicates were heard; frames outside --from/--to were not, for this run.
  const CliResult span =
      RunCli(dir, "--summary --dedupe --from 2016-03-01T11:00:00 --csv - a.kss b.kss", "LC_ALL=C");
  ASSERT_EQ(span.status, 0) << span.err;
  EXPECT_EQ(testing::SummaryLines(span.err),
            (std::vector<std::string>{expected[2], expected[3],
                                      "Summary: heard 3 frames, 3 of BJ1SF/BJ1SG, 3 records, 0 "
                                      "not telemetry, 1 bad framing"}))
      << span.err;
}

// A frame export: every frame line is a frame heard, at the time of its line.
TEST(Cli, SummaryOfAFrameExport) {
  TempDir dir;
  const auto line = [](const std::string& time, std::string_view source) {
    const std::vector<std::uint8_t> frame =
        logsynth::Ax25Frame("CQ", source, 0, std::vector<std::uint8_t>(71, 0x40));
    std::string hex = time.empty() ? "" : time + "|";
    for (std::size_t i = 1; i < frame.size(); ++i) {  // without the KISS command byte
      static constexpr char kDigits[] = "0123456789ABCDEF";
      hex += kDigits[frame[i] >> 4];
      hex += kDigits[frame[i] & 0x0F];
    }
    return hex + "\n";
  };
  std::ofstream(dir / "frames.txt", std::ios::binary)
      << line("2016-03-02 08:00:00", "BJ1SG") << line("2016-03-02 08:01:00", "BJ1SG")
      << "not a frame\n"
      << line("2016-03-02 08:00:30", "BJ1SF") << line("2016-03-02 09:00:00", "BJ1SG")
      << line("2016-03-02 09:00:05", "N0CALL");
  const CliResult r = RunCli(dir, "--summary --csv out.csv frames.txt", "LC_ALL=C");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::SummaryLines(r.err),
            (std::vector<std::string>{
                "BJ1SG pass 2016-03-02T08:00:00.000Z to 2016-03-02T08:01:00.000Z: 2 records of 2 "
                "frames heard, longest gap 60 s",
                "BJ1SF pass 2016-03-02T08:00:30.000Z to 2016-03-02T08:00:30.000Z: 1 records of 1 "
                "frames heard, longest gap 0 s",
                "BJ1SG pass 2016-03-02T09:00:00.000Z to 2016-03-02T09:00:00.000Z: 1 records of 1 "
                "frames heard, longest gap 0 s",
                "Summary: heard 5 frames, 4 of BJ1SF/BJ1SG, 4 records, 1 not telemetry, 0 bad "
                "framing",
            }))
      << r.err;
  EXPECT_NE(r.err.find("1 lines without a frame skipped"), std::string::npos) << r.err;
}

// Bad times and a span that ends before it starts are usage errors, found before any log is read.
TEST(Cli, BadFromAndToAreUsageErrors) {
  TempDir dir;
  struct Case {
    const char* options;
    const char* message;
  };
  const Case cases[] = {
      {"--from 2021-03-01T10:00:31 --to 2021-03-01T10:00:30",
       "--from 2021-03-01T10:00:31 is later than --to 2021-03-01T10:00:30"},
      {"--from 2021-03-02 --to 2021-03-01", "is later than --to"},
      {"--to tomorrow",
       "--to tomorrow is no UTC time: give YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (a trailing Z is "
       "allowed)"},
      {"--from 2021-03-01T10:00", "--from 2021-03-01T10:00 is no UTC time"},
      {"--from 2021-13-01", "--from 2021-13-01 is no UTC time"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(dir, std::string(c.options) + " missing.kss");
    EXPECT_EQ(r.status, 2) << c.options;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << ": " << r.err;
    EXPECT_EQ(r.err.find("missing.kss"), std::string::npos) << c.options << ": " << r.err;
  }
  // Live reception has no span to keep.
  const CliResult live = RunCli(dir, "--kiss-tcp 127.0.0.1:1 --from 2021-03-01 --for 1");
  EXPECT_EQ(live.status, 2) << live.err;
  EXPECT_NE(live.err.find("--kiss-tcp receives live and takes no --from and no --to"),
            std::string::npos)
      << live.err;
}

// --help: each option with its value name alone on a line, its note indented below it.
TEST(Cli, HelpShowsEachOptionAloneOnItsLine) {
  TempDir dir;
  const CliResult help = RunCli(dir, "--help");
  ASSERT_EQ(help.status, 0) << help.err;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(help.out.substr(start, end - start));
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.find("Needs:"), std::string::npos) << line;
    EXPECT_EQ(line.find("Excludes:"), std::string::npos) << line;
  }
  const std::pair<const char*, const char*> options[] = {
      {"--limits-report", "  --limits-report FILE"},
      {"--max-records", "  --max-records N|all"},
      {"--for", "  --for SECONDS"},
      {"--csv-style", "  --csv-style classic|plot"},
      {"--report", "  --report N"},
      {"--dedupe", "  --dedupe"},
      {"--kiss-serial", "  --kiss-serial DEVICE[:BAUD]"},
      {"--serial-init", "  --serial-init TEXT"},
      {"--from", "  --from TIME"},
      {"--to", "  --to TIME"},
  };
  for (const auto& [option, expected] : options) {
    const std::string head = std::string("  ") + option;
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line == head || line.starts_with(head + " ");
    });
    ASSERT_NE(found, lines.end()) << option << " is not in:\n" << help.out;
    EXPECT_EQ(*found, expected);
    ASSERT_NE(found + 1, lines.end()) << option;
    // The note follows, indented deeper than any option.
    EXPECT_TRUE(found[1].starts_with("      ") && found[1].size() > 6)
        << option << ": " << found[1];
  }
}

}  // namespace
}  // namespace orvanel
