// orvanel-cli: decodes logs as the window does, for scripts and batch work. It drives the same
// session as the window, so both give the same records, texts and files.
#include <charconv>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session.h"
#include "output/csv_writer.h"
#include "output/file_output.h"

namespace {

constexpr std::string_view kUsage =
    "usage: orvanel-cli [--csv FILE] [--report N [--report-file FILE]] LOG...\n"
    "Decodes the KISS logs of XW-2E (BJ1SF) and XW-2F (BJ1SG) as one run, in the order the\n"
    "window uses (sorted by path, ignoring case).\n"
    "  --csv FILE          write all records as CSV to FILE ('-' for standard output);\n"
    "                      without --csv and --report: all_orvanel.csv in the current folder\n"
    "  --report N          write the TLM report of record N, as the window shows it after\n"
    "                      the scroll bar was moved to N, to standard output\n"
    "  --report-file FILE  write that report to FILE instead\n"
    "  --help              show this text\n"
    "Exit status: 0 all logs read, 1 a log could not be read or a file not written, 2 usage.\n";

// Gets the decimal mark of the user's environment locale. It switches LC_NUMERIC to "" only long
// enough to read localeconv, then restores the earlier setting, so the rest of the process keeps
// its numeric locale. It falls back to '.' when the locale gives no mark; a locale whose
// decimal_point is "," yields ','.
char LocaleDecimalMark() {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The text setlocale returns can be overwritten by the next setlocale call, so it is copied
  // before the locale is switched.
  const std::string saved = previous != nullptr ? previous : "C";
  std::setlocale(LC_NUMERIC, "");
  const std::lconv* conventions = std::localeconv();
  const char mark = conventions != nullptr && conventions->decimal_point != nullptr &&
                            conventions->decimal_point[0] != '\0'
                        ? conventions->decimal_point[0]
                        : '.';
  std::setlocale(LC_NUMERIC, saved.c_str());
  return mark;
}

// Every usage problem prints its reason and the whole usage text on standard error; main returns
// the 2 as the exit status.
int Usage(std::string_view problem) {
  std::cerr << "orvanel-cli: " << problem << "\n" << kUsage;
  return 2;
}

// Writes `bytes` to FILE, or to standard output for "-"; false (with a message) on failure.
bool Output(const std::string& file, const std::string& bytes, std::string_view what) {
  if (file == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    if (std::cout) return true;
    std::cerr << "orvanel-cli: the " << what << " could not be written to standard output\n";
    return false;
  }
  const std::string error = orvanel::WriteFileBytes(file, bytes);
  if (!error.empty()) {
    std::cerr << "orvanel-cli: " << file << " could not be written: " << error << "\n";
    return false;
  }
  std::cerr << file << " has been written\n";
  return true;
}

// Writes one line per log on standard error. A log that failed to read gets its error, and its
// counts only when it still yielded frames before failing.
void ReportLog(const orvanel::LogOutcome& outcome) {
  if (!outcome.read) {
    std::cerr << outcome.path << ": cannot be read: " << outcome.error << "\n";
    if (outcome.counts.frames == 0) return;
  }
  const orvanel::LogCounts& c = outcome.counts;
  // Short and cut-off frames are reported as one sum.
  std::cerr << outcome.path << ": " << c.frames << " frames, " << c.recordsStored
            << " telemetry records stored, " << c.shortFrames + c.cutOffFrames
            << " short or cut-off frames and " << c.malformedEscapes
            << " malformed escapes skipped, " << c.notStored << " telemetry frames over the "
            << orvanel::kMaxRecords << "-record limit\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> csvPath;
  std::optional<int> reportRecord;
  std::string reportPath = "-";
  std::vector<std::string> logs;
  // Options and log names may be mixed in any order; a later --csv, --report or --report-file
  // replaces an earlier one.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // value() takes the next argument and advances i, so an option's value is never read again as
    // a log name; it gives nullopt when the option is the last argument.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--csv") {
      csvPath = value();
      if (!csvPath) return Usage("--csv needs a file name");
    } else if (arg == "--report") {
      const auto number = value();
      int n = 0;
      // from_chars must use up the whole text, so "12x" and "" are refused; a negative number
      // passes here and is refused later against the record count.
      if (!number || std::from_chars(number->data(), number->data() + number->size(), n).ptr !=
                         number->data() + number->size()) {
        return Usage("--report needs a record number");
      }
      reportRecord = n;
    } else if (arg == "--report-file") {
      const auto file = value();
      if (!file) return Usage("--report-file needs a file name");
      reportPath = *file;
    } else if (arg == "--") {
      for (++i; i < argc; ++i)
        logs.emplace_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + std::string(arg));
    } else {
      logs.emplace_back(arg);
    }
  }
  if (logs.empty()) return Usage("no log file given");
  // With neither --csv nor --report, the default CSV name is written; --report alone writes no
  // CSV.
  if (!csvPath && !reportRecord) csvPath = std::string(orvanel::kCsvFileName);

  // The session is driven in the same order as in the window: captions, begin open, open the logs,
  // then decode to the end before any result is read.
  orvanel::Session session(LocaleDecimalMark());
  session.InitChannelCaptions();
  session.BeginOpen();
  session.FinishOpen(logs);
  session.RunToEnd();

  bool ok = true;
  for (const orvanel::LogOutcome& outcome : session.outcomes()) {
    ReportLog(outcome);
    // An unreadable log makes the exit status 1, but the CSV and report are still written from
    // what was read.
    ok = ok && outcome.read;
  }
  const orvanel::RecordStore& store = session.store();
  std::cerr << "run: " << store.RecordCount() << " records";
  if (store.NotStored() > 0) {
    std::cerr << ", " << store.NotStored() << " telemetry frames not stored (limit "
              << orvanel::kMaxRecords << ")";
  }
  std::cerr << "\n";

  if (csvPath) {
    // Output comes before "&& ok" so it runs even when an earlier step has already failed.
    ok = Output(*csvPath, orvanel::CsvText(store, session.screen().Option1, session.decimalMark()),
                "CSV") &&
         ok;
  }
  if (reportRecord) {
    // Record numbers start at 1. An out-of-range number gives status 2, possibly after the CSV was
    // already written.
    if (*reportRecord < 1 || *reportRecord > store.RecordCount()) {
      std::cerr << "orvanel-cli: there is no record " << *reportRecord << " (the run holds "
                << store.RecordCount() << ")\n";
      return 2;
    }
    // The report shows the record the scroll position selects, so ScrollTo must come before
    // ReportText.
    session.ScrollTo(*reportRecord);
    ok = Output(reportPath, session.ReportText(), "report") && ok;
  }
  return ok ? 0 : 1;
}
