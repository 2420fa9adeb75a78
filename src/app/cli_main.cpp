// orvanel-cli: decodes logs as the window does, for scripts and batch work.
#include <clocale>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/decode_run.h"
#include "output/csv_writer.h"
#include "output/file_output.h"
#include "telemetry/channel_table.h"

namespace {

constexpr std::string_view kUsage =
    "usage: orvanel-cli [--csv FILE] LOG...\n"
    "Decodes the KISS logs of XW-2E (BJ1SF) and XW-2F (BJ1SG) as one run, in the order the\n"
    "window uses (sorted by path, ignoring case), and writes all records as CSV.\n"
    "  --csv FILE  write the CSV to FILE ('-' for standard output);\n"
    "              default: all_orvanel.csv in the current folder\n"
    "  --help      show this text\n"
    "Exit status: 0 all logs read, 1 a log could not be read or the CSV not written, 2 usage.\n";

char LocaleDecimalMark() {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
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

int Usage(std::string_view problem) {
  std::cerr << "orvanel-cli: " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvanel;
  std::string csvPath(kCsvFileName);
  std::vector<std::string> logs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--csv") {
      if (i + 1 >= argc) return Usage("--csv needs a file name");
      csvPath = argv[++i];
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

  RecordStore store;
  LogDecoder decoder(store);
  store.StartRun();
  SortPathsIgnoringCase(logs);
  DecodeRun run(decoder, logs);
  bool allRead = true;
  run.RunToEnd([&](DecodeRun::Event event) {
    if (event != DecodeRun::Event::LogFinished) return;
    const LogOutcome& outcome = run.LastOutcome();
    if (!outcome.read) {
      allRead = false;
      std::cerr << outcome.path << ": cannot be read: " << outcome.error << "\n";
      if (outcome.counts.frames == 0) return;
    }
    const LogCounts& c = outcome.counts;
    std::cerr << outcome.path << ": " << c.frames << " frames, " << c.recordsStored
              << " telemetry records stored, " << c.shortFrames + c.cutOffFrames
              << " short or cut-off frames and " << c.malformedEscapes
              << " malformed escapes skipped, " << c.notStored << " telemetry frames over the "
              << kMaxRecords << "-record limit\n";
  });
  std::cerr << "run: " << store.RecordCount() << " records";
  if (store.NotStored() > 0) {
    std::cerr << ", " << store.NotStored() << " telemetry frames not stored (limit " << kMaxRecords
              << ")";
  }
  std::cerr << "\n";

  const std::string csv = CsvText(store, SelectorCaptions(), LocaleDecimalMark());
  if (csvPath == "-") {
    std::cout.write(csv.data(), static_cast<std::streamsize>(csv.size()));
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "orvanel-cli: cannot write the CSV to standard output\n";
      return 1;
    }
  } else {
    const std::string error = WriteFileBytes(csvPath, csv);
    if (!error.empty()) {
      std::cerr << "orvanel-cli: " << csvPath << " could not be written: " << error << "\n";
      return 1;
    }
    std::cerr << csvPath << " has been written\n";
  }
  return allRead ? 0 : 1;
}
