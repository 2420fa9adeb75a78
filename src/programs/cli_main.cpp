// orvanel-cli: decodes logs as the window does, for scripts and batch work. It drives the same
// session as the window, so both give the same records, texts and files.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(ORVANEL_HAVE_LIVE)
#include "app/cli_live.h"
#include "live/serial_address.h"
#endif
#include "app/cli_help.h"
#include "app/cli_influx.h"
#if defined(ORVANEL_HAVE_HTTP)
#include "app/cli_satnogs.h"
#endif
#include "app/desktop_folders.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/time_span_option.h"
#include "live/forwarding.h"
#include "live/http_post.h"
#include "live/reception_health.h"
#include "live/station_log.h"
#include "output/csv_writer.h"
#include "output/family_csv.h"
#include "output/file_output.h"
#include "output/kiss_writer.h"
#include "output/limits_report.h"
#include "output/plot_csv.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/version.h"
#include "telemetry/number_text.h"
#include "telemetry/profile.h"
#include "telemetry/profile_set.h"

namespace {

// The statuses the help text promises: 2 for usage, 3 for a red limit crossed with --fail-on-red;
// 1 is returned for a log that was not read or a file that was not written.
constexpr int kUsageError = 2;
constexpr int kRedLimitCrossed = 3;

// What the command line asks for.
struct CliOptions {
  // Empty when no CSV was asked for; main sets it to the default file name when no other output is
  // asked for either.
  std::optional<std::string> csvPath;
  std::string csvStyle = "classic";
  std::optional<std::string> kissOutPath;
  bool dedupe = false;
  std::optional<int> reportRecord;
  // '-' is standard output, the default: --report alone writes the report there.
  std::string reportPath = "-";
  // kAllRecords stands for 'all'; the --max-records callback replaces this only with a value that
  // ParseMaxRecords accepts.
  int maxRecords = orvanel::kDefaultMaxRecords;
  std::vector<std::string> logs;
  std::optional<std::string> kissTcp;
  std::optional<std::string> kissSerial;
  std::optional<std::string> serialInit;
  bool station = false;
  bool summary = false;
  std::optional<std::string> recordPath;
  std::optional<double> forSeconds;
  bool forward = false;
  bool force = false;
  std::optional<std::string> settingsPath;
  std::vector<std::string> profiles;
  std::optional<std::string> family;
  std::optional<std::string> limitsPath;
  std::optional<std::string> limitsReportPath;
  bool failOnRed = false;
  // Filled by DefineInfluxOptions; its outPath and Sending() decide later whether points go to a
  // file, to a server, or nowhere.
  orvanel::InfluxCliOptions influx;
  bool satnogsDb = false;
  std::optional<std::string> norad;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> save;
  std::optional<std::string> tokenFile;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// The record limit: a number from 1 up, or "all".
CLI::Validator RecordLimit() {
  // An empty text from the callback accepts the value; any other text is the error CLI11 reports.
  // The empty description keeps the validator out of the help.
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        if (orvanel::ParseMaxRecords(text)) return {};
        return "a number of records from 1 up, or 'all', is needed, not '" + text + "'";
      },
      "");
}

// A record number: digits only, from 1 up to the largest a run can hold.
CLI::Validator RecordNumber() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        int number = 0;
        // from_chars stops at the first character that is no digit and reports overflow as an
        // error, so '12x', '+5' and '2147483648' all fail; '-3' and '0' parse but fail the check
        // for 1 and up.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
            number < 1) {
          return "a record number from 1 to " + std::to_string(std::numeric_limits<int>::max()) +
                 " is needed, not '" + text + "'";
        }
        return {};
      },
      "");
}

// Limits and what crossing them does.
void DefineProfileOptions(CLI::App& app, CliOptions& options) {
  // allow_extra_args(false) makes each --profile take one value, so repeating the option is how
  // several are given, and a log that follows is not taken for a profile.
  app.add_option("--profile", options.profiles,
                 "also decode the satellites of the profile FILE (TOML; or the name of a profile "
                 "installed with the program, e.g. cas4), each frame by the profile of its source "
                 "callsign; may be given more than once; wins over PROFILE= in conf.ini")
      ->type_name("FILE")
      ->allow_extra_args(false);
  app.add_option("--family", options.family,
                 "write the records of the satellite family NAME (a profile's family, e.g. "
                 "CAS-4) to the CSV and the report; records of other families are counted and "
                 "left out (default: XW-2)")
      ->type_name("NAME");
}

void DefineLimitOptions(CLI::App& app, CliOptions& options) {
  // The option is kept so that the two after it can say needs(limits): CLI11 then rejects them
  // without --limits as a parse error, which gives status 2.
  CLI::Option* limits =
      app.add_option("--limits", options.limitsPath,
                     "check every record against the limits in FILE (see samples/limits.txt); "
                     "the plot CSV gains a '<channel> limit' column per limited channel")
          ->type_name("FILE");
  app.add_option("--limits-report", options.limitsReportPath,
                 "with --limits: write every excursion beyond the limits to FILE ('-' for "
                 "standard output), as CSV when FILE ends in .csv")
      ->type_name("FILE")
      ->needs(limits);
  app.add_flag("--fail-on-red", options.failOnRed,
               "with --limits: exit with status 3 when a red limit was crossed")
      ->needs(limits);
}

// The options and their help texts; the help the user sees is made from these definitions.
void DefineOptions(CLI::App& app, CliOptions& options) {
  app.description(
      "Decodes the KISS logs and frame exports (SatNOGS DB exports, hex frames one a line) of "
      "XW-2E (BJ1SF) and XW-2F (BJ1SG) as one run, in the order the window uses (sorted by path, "
      "ignoring case). Frame exports are told from KISS logs by their content.\n"
      "Exit status: 0 all logs read, 1 a log could not be read or a file not written, 2 usage "
      "(or a limits file that cannot be used), 3 a red limit crossed with --fail-on-red.");
  app.set_version_flag("--version", "orvanel-cli " + std::string(orvanel::kVersion) + "\n" +
                                        std::string(orvanel::kLicenceNotice));
  app.add_option("--csv", options.csvPath,
                 "write all records as CSV to FILE ('-' for standard output); without --csv, "
                 "--report and --kiss-out: all_orvanel.csv in the current folder")
      ->type_name("FILE");
  // IsMember rejects any other style while parsing, so later code only compares the style with
  // "plot".
  app.add_option(
         "--csv-style", options.csvStyle,
         "classic (the default): the window's CSV (';', the locale's decimal mark, CR LF); plot: "
         "RFC 4180 CSV for plotting tools (',', '.', ISO 8601 times, units in the header)")
      ->type_name("classic|plot")
      ->check(CLI::IsMember({"classic", "plot"}).description(""));
  app.add_option("--kiss-out", options.kissOutPath,
                 "also write every frame of the run as one KISS log to FILE, with a binary "
                 "timestamp frame before each frame of known time")
      ->type_name("FILE");
  app.add_flag("--dedupe", options.dedupe,
               "merge identical telemetry frames whose times lie within 60 s of each other, "
               "keeping the first (as DEDUPE=YES in conf.ini)");
  app.add_option("--report", options.reportRecord,
                 "write the TLM report of record N, as the window shows it after the scroll bar "
                 "was moved to N, to standard output")
      ->type_name("N")
      ->check(RecordNumber());
  app.add_option("--report-file", options.reportPath, "write that report to FILE instead")
      ->type_name("FILE");
  // A function option, since the number is an int while 'all' is text; value_or keeps the old
  // value for text that ParseMaxRecords refuses, which RecordLimit() checks as well.
  app.add_option_function<std::string>(
         "--max-records",
         [&options](const std::string& text) {
           options.maxRecords = orvanel::ParseMaxRecords(text).value_or(options.maxRecords);
         },
         "the most records a run keeps, from 1 up, or 'all' (default " +
             std::to_string(orvanel::kDefaultMaxRecords) +
             "); telemetry frames beyond it are counted, not stored")
      ->type_name("N|all")
      ->check(RecordLimit());
  app.add_option("--from", options.from,
                 "keep only the frames received at TIME (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, UTC, "
                 "a trailing Z allowed) or later, in every output; records are numbered from 1 "
                 "as if the logs held no other; records of no known time are left out and counted")
      ->type_name("TIME");
  app.add_option("--to", options.to,
                 "keep only the frames received up to TIME: a date includes that whole day, a "
                 "time that second; as --from")
      ->type_name("TIME");
  // Positional: every argument that no option takes is a log.
  app.add_option("logs", options.logs, "the logs to decode")->type_name("LOG");
  DefineProfileOptions(app, options);
  DefineLimitOptions(app, options);
#if defined(ORVANEL_HAVE_HTTP)
  // The third argument follows whether this build has HTTP, so the Influx options know whether
  // sending is possible.
  orvanel::DefineInfluxOptions(app, options.influx, true);
#else
  orvanel::DefineInfluxOptions(app, options.influx, false);
#endif

#if defined(ORVANEL_HAVE_LIVE)
  // Kept so that --kiss-serial and --station can exclude it; CLI11 then rejects two live sources
  // together while parsing.
  CLI::Option* tcp =
      app.add_option("--kiss-tcp", options.kissTcp,
                     "receive live from a TNC that serves KISS over TCP at HOST:PORT (e.g. "
                     "localhost:8001), writing the CSV as records arrive; lost connections are "
                     "retried; Ctrl-C ends it")
          ->type_name("HOST:PORT");
  CLI::Option* serial =
      app.add_option("--kiss-serial", options.kissSerial,
                     "receive live from a KISS TNC on a serial line (/dev/ttyUSB0, /dev/rfcomm0, "
                     "COM5), 8N1 at BAUD (9600 when not given), as --kiss-tcp does; a device "
                     "that goes away is opened again with the same waits")
          ->type_name("DEVICE[:BAUD]")
          ->excludes(tcp);
  app.add_option("--serial-init", options.serialInit,
                 "with --kiss-serial: send TEXT each time the device is opened, before KISS (the "
                 "command that puts a TNC into KISS mode; \\r is a carriage return, \\n a line "
                 "feed); SERIAL_INIT in conf.ini when not given")
      ->type_name("TEXT")
      ->needs(serial);
  // With both excludes, --station together with either address option fails while parsing, with
  // status 2.
  app.add_flag("--station", options.station,
               "receive as the station of conf.ini: from STATION_TNC, recording into "
               "STATION_RECORD_FOLDER (a file per UTC day), forwarding when STATION_FORWARD=YES; "
               "what the orvanel-station service runs")
      ->excludes(tcp)
      ->excludes(serial);
  app.add_flag("--summary", options.summary,
               "after the run, say on standard error what was heard: frames (every KISS frame "
               "or export line), those of BJ1SF/BJ1SG, records, frames that were no telemetry, "
               "bad KISS framing (and, receiving live, forwarded and queued); and each pass (it "
               "ends when the satellite has been silent for 5 minutes): its first and last time, "
               "records, frames, longest gap. Logs and downloads go by the frames' own times "
               "(frames of no time are counted, in no pass); live reception by the clock, saying "
               "each pass as it ends");
  app.add_option("--record", options.recordPath,
                 "with --kiss-tcp or --kiss-serial: keep the received bytes, with the time of "
                 "reception, in FILE, which must not exist yet (later connections, and a recording "
                 "grown past MAX_RECORDING_MB in conf.ini, in FILE-2.kss, FILE-3.kss ...)")
      ->type_name("FILE.kss");
  app.add_flag("--force", options.force,
               "with --kiss-tcp or --kiss-serial: let the CSV replace an existing file (a new "
               "file takes its name, so the old file's hard links keep its bytes); without it, "
               "an existing file is kept and nothing is received");
  // PositiveNumber rejects zero and negative values; the empty description keeps it out of the
  // help.
  app.add_option("--for", options.forSeconds,
                 "with --kiss-tcp, --kiss-serial or --station: end after SECONDS")
      ->type_name("SECONDS")
      ->check(CLI::PositiveNumber.description(""));
#if defined(ORVANEL_HAVE_FORWARD)
  // Only picks the folder names that the help of --forward and --conf shows.
  constexpr bool windows = orvanel::kThisDesktop == orvanel::Desktop::Windows;
  app.add_flag(
      "--forward", options.forward,
      std::string(
          "with --kiss-tcp or --kiss-serial: post each frame of BJ1SF and BJ1SG to "
          "the telemetry database named by FORWARD_URL, CALLSIGN, LATITUDE and LONGITUDE in "
          "conf.ini; frames not yet accepted wait in ") +
          (windows ? "%LOCALAPPDATA%\\Orvanel\\forward-queue"
                   : "~/.local/share/orvanel/forward-queue") +
          ", a folder per server");
  app.add_option(
         "--conf", options.settingsPath,
         std::string("read the settings (LIMITS, and the keys of reception, forwarding, the "
                     "SatNOGS DB and InfluxDB) from FILE instead of the first conf.ini beside the "
                     "program, in ") +
             (windows ? "%APPDATA%\\Orvanel or in %ProgramData%\\Orvanel"
                      : "$XDG_CONFIG_HOME/orvanel (~/.config/orvanel) or in "
                        "$XDG_CONFIG_DIRS/orvanel (/etc/xdg/orvanel)"))
      ->type_name("FILE");
#endif
#endif
#if defined(ORVANEL_HAVE_HTTP)
  // Kept so that the options that only make sense with a download can say needs(satnogsDb).
  CLI::Option* satnogsDb = app.add_flag(
      "--satnogs-db", options.satnogsDb,
      std::string("decode frames of the SatNOGS DB (SATNOGS_DB_URL in conf.ini, the public DB "
                  "by default) instead of logs: downloaded with the API key of SATNOGS_DB_TOKEN "
                  "or --token-file, kept in ") +
          (orvanel::kThisDesktop == orvanel::Desktop::Windows
               ? "%LOCALAPPDATA%\\Orvanel\\satnogs\\NORAD.csv"
               : "~/.local/share/orvanel/satnogs/NORAD.csv") +
          ", and decoded oldest first into the outputs");
  app.add_option("--norad", options.norad,
                 "with --satnogs-db: the satellites by NORAD number (default 40909,40910)")
      ->type_name("N,N")
      ->needs(satnogsDb);
  app.add_option("--since", options.since,
                 "with --satnogs-db: from DATE (YYYY-MM-DD, UTC, or an ISO 8601 time); default "
                 "--from, else 30 days before --until")
      ->type_name("DATE")
      ->needs(satnogsDb);
  app.add_option(
         "--until", options.until,
         "with --satnogs-db: up to DATE, that whole day (or an ISO 8601 time, that second); "
         "default --to, else now")
      ->type_name("DATE")
      ->needs(satnogsDb);
  app.add_option("--save", options.save,
                 "with --satnogs-db: also write the run's frames (those within --from/--to), "
                 "oldest first, as a frame export to FILE")
      ->type_name("FILE")
      ->needs(satnogsDb);
  app.add_option("--token-file", options.tokenFile,
                 "with --satnogs-db: read the API key from the first line of FILE instead of "
                 "SATNOGS_DB_TOKEN (never give the key itself on the command line)")
      ->type_name("FILE")
      ->needs(satnogsDb);
#endif
}

#if defined(ORVANEL_HAVE_FORWARD)
// Where conf.ini is looked for, as the window does: beside the program, then the user's and the
// system's configuration folders.
orvanel::StartupFolders SettingsFolders() {
  // EnvironmentText is handed over as a function, for StartupFoldersFrom to call for the variables
  // it needs.
  return orvanel::StartupFoldersFrom(orvanel::platform::ProgramFolder(),
                                     orvanel::platform::HomeFolder(),
                                     orvanel::platform::EnvironmentText);
}

// The settings of live reception: from --conf FILE, or from the first conf.ini of the search order
// (the defaults when there is none and no option `neededBy` needs one); nullopt, with a message,
// when there is none for `neededBy` (--forward, --station) or it cannot be read. What was wrong
// with the file is said on standard error.
std::optional<orvanel::Settings> LiveSettingsFile(const std::optional<std::string>& conf,
                                                  const char* neededBy) {
  // Any non-null neededBy (--forward or --station) makes a missing conf.ini an error; with nullptr
  // a missing file gives the default settings.
  const bool forward = neededBy != nullptr;
  std::string path;
  if (conf) {
    path = *conf;
  } else {
    const orvanel::StartupFolders folders = SettingsFolders();
    path = orvanel::FindSettingsFile(folders);
    if (path.empty() && !forward) return orvanel::Settings{};
    if (path.empty()) {
      // The message names the keys the option needs, STATION_TNC for --station and the forwarding
      // keys for anything else, then every path that was looked at.
      std::cerr << "orvanel-cli: " << neededBy << ": no conf.ini with "
                << (std::string_view(neededBy) == "--station"
                        ? "STATION_TNC"
                        : "FORWARD_URL, CALLSIGN, LATITUDE and LONGITUDE")
                << " was found; looked for";
      for (const std::string& candidate : orvanel::SettingsFileCandidates(folders))
        std::cerr << " " << candidate;
      std::cerr << "\n";
      return std::nullopt;
    }
  }
  // Opened only to learn whether the file can be read, so that errno gives the reason;
  // ReadSettingsFile then reads it by its path.
  std::FILE* file = orvanel::platform::OpenStream(path, "rb");
  if (file == nullptr) {
    std::cerr << "orvanel-cli: " << (forward ? neededBy : "--conf") << ": " << path
              << " cannot be read: " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  std::fclose(file);
  // Problems within the file do not make this fail: they are said and the settings returned, and
  // the caller decides what each missing key means.
  orvanel::Settings settings = orvanel::ReadSettingsFile(path, orvanel::Settings{});
  if (!settings.problem.empty()) std::cerr << "orvanel-cli: " << settings.problem << "\n";
  return settings;
}

// Adds the profiles of --profile, or else of PROFILE= in conf.ini (or --conf); false, with each
// faulty file named with its line and the reason, when one cannot be used.
bool AddProfilesOfRun(const CliOptions& options) {
  // The installed profiles are looked for from the program's folder, so that a name such as cas4
  // can stand for a file there.
  const std::vector<std::filesystem::path> installed = orvanel::InstalledProfileFolders(
      orvanel::platform::FsPath(orvanel::platform::ProgramFolder()));
  std::vector<std::filesystem::path> files;
  std::string from = "--profile";
  // --profile, when given at all, replaces PROFILE= in conf.ini; the two lists are never joined.
  if (!options.profiles.empty()) {
    for (const std::string& profile : options.profiles) {
      for (std::filesystem::path& file : orvanel::ProfileFilesOf(profile, installed))
        files.push_back(std::move(file));
    }
  } else {
    // What else is wrong with conf.ini is said where the run reads it for its other keys.
    const std::string path =
        options.settingsPath ? *options.settingsPath : orvanel::FindSettingsFile(SettingsFolders());
    // No conf.ini and no --conf: there is nothing to add, which is no error.
    if (path.empty()) return true;
    const orvanel::Settings settings = orvanel::ReadSettingsFile(path, orvanel::Settings{});
    files = orvanel::ProfileFilesOf(settings.profiles, installed);
    // Each problem's message starts with this, naming where the file list came from.
    from = "PROFILE in " + path;
  }
  std::vector<orvanel::ProfileProblem> problems;
  // Every problem returned is said before the result is given, so one run names each faulty file.
  orvanel::AddProfileFiles(files, problems);
  for (const orvanel::ProfileProblem& problem : problems)
    std::cerr << "orvanel-cli: " << from << ": " << problem.Text() << "\n";
  return problems.empty();
}

// Whether the HTTP transport can be used for `option`; false, with a message, when it cannot (a
// build without one says so when the option is read).
bool HttpReadyFor(const char* option) {
#if defined(ORVANEL_HAVE_HTTP)
  // HttpPostReady gives an empty text when the transport can be used, and the reason otherwise.
  if (const std::string why = orvanel::HttpPostReady(); !why.empty()) {
    std::cerr << "orvanel-cli: " << option << ": " << why << "\n";
    return false;
  }
#else
  (void)option;
#endif
  return true;
}

// The InfluxDB target and observer of --influx and --influx-out from the settings; false, with a
// message, when points are to be sent and the target cannot be used or the transport is missing.
bool InfluxSetup(const orvanel::InfluxCliOptions& influx, const orvanel::Settings& settings,
                 std::optional<orvanel::InfluxTarget>& target, std::string& observer) {
  // The observer is set even when nothing is sent, since the --influx-out file writes it into its
  // points too.
  observer = settings.live.callsign;
  // Only sending needs a target and a transport; writing points to a file does not.
  if (!influx.Sending()) return true;
  std::string problem;
  target = orvanel::InfluxCliTarget(influx, settings.influx, problem);
  if (!target) {
    std::cerr << "orvanel-cli: --influx: " << problem << "\n";
    return false;
  }
  return HttpReadyFor("--influx");
}

#endif

// Writes `bytes` to FILE, or to standard output for "-"; false (with a message) on failure.
bool Output(const std::string& file, const std::string& bytes, std::string_view what) {
  // Standard error is fully buffered (see main), so it is flushed first: messages already said
  // then come before the output when both go to one terminal.
  if (file == "-") {
    std::fflush(stderr);
    // Both the write and the flush must succeed: a failed write can show as a short count or only
    // when the flush fails.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
        std::fflush(stdout) == 0) {
      return true;
    }
    std::cerr << "orvanel-cli: the " << what << " could not be written to standard output\n";
    return false;
  }
  // An empty text from WriteFileBytes means the file was written.
  const std::string error = orvanel::WriteFileBytes(file, bytes);
  if (!error.empty()) {
    std::cerr << "orvanel-cli: " << file << " could not be written: " << error << "\n";
    return false;
  }
  // The confirmation goes to standard error, so standard output holds only data.
  std::cerr << file << " has been written\n";
  return true;
}

// The CSV (either style) written while the logs are decoded, record by record, so that no run is
// too large for it; a file replaces the old one when it is whole.
class CsvOutput final : public orvanel::RecordSink {
 public:
  // Writes the records of `family` (an index of ProfileAt) and counts the others.
  CsvOutput(std::string file, char decimalMark, bool plotStyle, const orvanel::LimitSet* limits,
            std::size_t family)
      : file_(std::move(file)), family_(family), buffer_(std::make_unique<char[]>(kBufferBytes)) {
    // A file that cannot be opened leaves its reason in error_; Emit then drops every byte and
    // Finish says the reason.
    if (file_ != "-") error_ = output_.Open(file_);
    std::string header;
    // One of three writers is made: the family writer when family_ is not 0, else the plot writer
    // for the plot style, else the classic one; every later call tests which optional holds a
    // value.
    if (family_ != 0) {
      familyLines_.emplace(orvanel::ProfileAt(family_), plotStyle, decimalMark);
      header = familyLines_->HeaderLine();
    } else if (plotStyle) {
      // The plot writer gets the limits for a column per limited channel; main passes nullptr when
      // none are in force or a family is chosen.
      plotLines_.emplace(limits);
      header = orvanel::PlotCsvHeaderLine(limits);
    } else {
      lines_.emplace(decimalMark);
      orvanel::AppendCsvHeader(header);
    }
    // The header goes out at once, so even a run with no records gives a file with its header
    // line.
    Put(header);
  }

  // Each record is written a few records later, so that its texts, loaded meanwhile, are in the
  // cache by then: the values of random records miss it.
  void OnRecord(int, std::string_view timeText, orvanel::Satellite satellite,
                const std::uint8_t* telemetry) override {
    // XW-2E/F records, nearly always all of them, are told by their number alone.
    if (family_ == 0 ? !orvanel::IsBuiltInSatellite(satellite)
                     : orvanel::SatelliteAt(satellite).profile != family_) {
      // Left out of the CSV but counted, so that main can say how many records another --family
      // would give.
      ++otherFamilies_;
      return;
    }
    // Family lines go straight into the buffer through line_, which is reused so that its memory
    // stays; they are not held as the other styles are.
    if (familyLines_) {
      line_.clear();
      familyLines_->Append(line_, timeText, satellite, telemetry);
      // Flush first when the line would overflow the buffer; e.g. with 300 KiB used and a 30 KiB
      // line, 330 KiB is over the 320 KiB buffer, so the buffer is written and the line starts it
      // anew.
      if (used_ + line_.size() > kBufferBytes) Flush();
      if (line_.size() > kBufferBytes) {
        Put(line_);
        return;
      }
      std::memcpy(buffer_.get() + used_, line_.data(), line_.size());
      used_ += line_.size();
      return;
    }
    if (plotLines_) {
      // The record's texts are asked for now; the record itself is written only when it leaves the
      // ring below.
      plotLines_->Prefetch(telemetry);
    } else {
      lines_->Prefetch(telemetry);
    }
    // A ring of kHeldRecords (4): when it is full the oldest goes out first, so record N is
    // written when record N+4 arrives, and Finish writes the last ones.
    if (heldCount_ == kHeldRecords) WriteOldestHeld();
    // The slot after the newest: with firstHeld_ 2 and heldCount_ 3 it is (2 + 3) % 4, slot 1.
    Held& held = held_[(firstHeld_ + heldCount_) % kHeldRecords];
    ++heldCount_;
    // The time and bytes are copied into the slot, so the held record does not rest on the
    // caller's buffers after this returns.
    held.time.assign(timeText);
    held.satellite = satellite;
    // Exactly kTelemetryByteCount bytes are copied, so telemetry must hold at least that many.
    std::memcpy(held.bytes.data(), telemetry, held.bytes.size());
  }

  // Records of the run's other families, which this file leaves out.
  std::uint64_t OtherFamilies() const { return otherFamilies_; }

  // Writes the rest and puts the file in place; false (with a message) on failure.
  bool Finish() {
    // The held records first, then the buffer, keeping the order in which the records arrived.
    while (heldCount_ > 0)
      WriteOldestHeld();
    Flush();
    // For standard output a failure can come from any earlier fwrite, remembered in stdoutFailed_,
    // or from this last flush.
    if (file_ == "-") {
      if (std::fflush(stdout) == 0 && !stdoutFailed_) return true;
      std::cerr << "orvanel-cli: the CSV could not be written to standard output\n";
      return false;
    }
    // An open error kept from the constructor wins; else OutputFile::Finish puts the file in place
    // and gives its own error, if any.
    if (error_.empty()) error_ = output_.Finish();
    if (!error_.empty()) {
      std::cerr << "orvanel-cli: " << file_ << " could not be written: " << error_ << "\n";
      return false;
    }
    std::cerr << file_ << " has been written\n";
    return true;
  }

 private:
  // Gathered to about this size before it goes to the file (OutputFile writes it without another
  // copy): small enough to stay in the cache while it is filled, with the texts.
  static constexpr std::size_t kFlushBytes = 256 << 10;
  // Room beyond that for one line of a usual time text; a line too long for it goes on its own.
  static constexpr std::size_t kBufferBytes = kFlushBytes + (64 << 10);
  // The distance between a record's prefetch and its write.
  static constexpr std::size_t kHeldRecords = 4;

  // A copy of one record waiting in the ring: its time text, satellite and telemetry bytes.
  struct Held {
    std::string time;
    orvanel::Satellite satellite = orvanel::Satellite::Xw2E;
    std::array<std::uint8_t, orvanel::kTelemetryByteCount> bytes{};
  };

  // The ring moves on before the write; the slot read below stays as it is, since a new record
  // fills a slot only after this returns.
  void WriteOldestHeld() {
    const Held& held = held_[firstHeld_];
    firstHeld_ = (firstHeld_ + 1) % kHeldRecords;
    --heldCount_;
    // WriteRoom is the room Write may need for a time text of this length, so the line can be
    // written straight into the buffer once that room is there.
    const std::size_t room =
        plotLines_ ? plotLines_->WriteRoom(held.time.size()) : lines_->WriteRoom(held.time.size());
    if (used_ + room > kBufferBytes) Flush();
    // A line needing more than the whole buffer is built in a string and sent on its own, after
    // the flush above has emptied the buffer.
    if (room > kBufferBytes) {
      std::string line;
      if (plotLines_) {
        plotLines_->Append(line, held.time, held.satellite, held.bytes.data());
      } else {
        lines_->Append(line, held.time, held.bytes.data());
      }
      Put(line);
      return;
    }
    char* at = buffer_.get() + used_;
    char* end = plotLines_ ? plotLines_->Write(at, held.time, held.satellite, held.bytes.data())
                           : lines_->Write(at, held.time, held.bytes.data());
    // Write returns the end of what it wrote; used_ grows by exactly that many bytes.
    used_ += static_cast<std::size_t>(end - at);
    // Flushed once past kFlushBytes (256 KiB), so the 64 KiB beyond it stay free as room for the
    // next line.
    if (used_ >= kFlushBytes) Flush();
  }

  // Bytes that are not a line of the buffer: the header, or an overlong line.
  void Put(std::string_view bytes) {
    // Flush first, so that the lines already in the buffer go out before these bytes.
    Flush();
    Emit(bytes);
  }

  void Flush() {
    Emit({buffer_.get(), used_});
    used_ = 0;
  }

  void Emit(std::string_view bytes) {
    if (bytes.empty()) return;
    // Once error_ is set nothing more goes to the file; to standard output the writing goes on,
    // and a failure is only remembered.
    if (file_ == "-") {
      if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        stdoutFailed_ = true;
      }
    } else if (error_.empty()) {
      output_.Write(bytes);
    }
  }

  std::string file_;
  // 0 for the built-in XW-2 family, else an index of ProfileAt.
  std::size_t family_;
  std::uint64_t otherFamilies_ = 0;
  // One of these three holds a writer, chosen in the constructor.
  std::optional<orvanel::CsvLineWriter> lines_;
  std::optional<orvanel::PlotCsvLineWriter> plotLines_;
  std::optional<orvanel::FamilyCsvLines> familyLines_;
  // Reused for each family line, so its memory is kept from record to record.
  std::string line_;
  orvanel::OutputFile output_;
  std::string error_;
  bool stdoutFailed_ = false;
  // kBufferBytes in size, allocated once; used_ bytes of it are filled.
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  // A ring: firstHeld_ is the oldest slot and heldCount_, from 0 to 4, how many follow from there.
  std::array<Held, kHeldRecords> held_;
  std::size_t firstHeld_ = 0;
  std::size_t heldCount_ = 0;
};

// Sends what the feed still holds, waiting at most a minute for a server that writes nothing; false
// (with a message) when points are left in the queue.
bool FinishInfluxFeed(orvanel::InfluxFeed& feed) {
  // A stop flag that is never set, so Drain ends only when everything is sent or the 60 s have
  // passed.
  static const std::atomic<bool> never{false};
  const bool all = feed.Drain(std::chrono::seconds(60), never);
  // Abandoned whatever the drain gave; what was not sent stays in the queue folder for the next
  // run, as the message below says.
  feed.Abandon();
  std::cerr << feed.StatusText() << "\n";
  if (all) return true;
  std::cerr << "orvanel-cli: --influx: not every point was written to "
            << orvanel::InfluxTargetText(feed.sender().target()) << "; the rest waits in "
            << feed.sender().QueueFolder() << " and is sent by the next run to it\n";
  return false;
}

// Decodes the run; on a terminal, standard error shows how far it is once it takes a while.
void Decode(orvanel::Session& session) {
  using Clock = std::chrono::steady_clock;
  // Progress only on a terminal, so a file that standard error is sent to gets no lines of
  // carriage returns.
  const bool showProgress = ::isatty(STDERR_FILENO) == 1;
  const auto start = Clock::now();
  bool shown = false;
  // On a terminal each slice ends after 250 ms so that progress can be shown; otherwise one slice
  // runs as long as it can. The loop goes on while RunSlice returns true.
  while (session.RunSlice(showProgress ? Clock::now() + std::chrono::milliseconds(250)
                                       : Clock::time_point::max())) {
    // Nothing is shown in the first 500 ms, so a short run prints no progress at all.
    if (Clock::now() - start < std::chrono::milliseconds(500)) continue;
    std::fprintf(stderr, "\r%s   ", session.ProgressText().c_str());
    std::fflush(stderr);
    shown = true;
  }
  if (shown) {
    // A carriage return, 40 spaces and another carriage return blank the progress line, so the
    // next message starts on a clean line.
    std::fprintf(stderr, "\r%40s\r", "");
    std::fflush(stderr);
  }
}

void ReportLog(const orvanel::LogOutcome& outcome, int maxRecords) {
  // A log that could not be read still has its counts said when it gave any frames before the
  // failure.
  if (!outcome.read) {
    std::cerr << outcome.path << ": cannot be read: " << outcome.error << "\n";
    if (outcome.counts.frames == 0) return;
  }
  const orvanel::LogCounts& c = outcome.counts;
  std::cerr << outcome.path << ": " << c.frames << " frames, " << c.recordsStored
            << " telemetry records stored, " << c.shortFrames + c.cutOffFrames
            << " short or cut-off frames and " << c.malformedEscapes
            << " malformed escapes skipped";
  // The frames over the limit are said only when there is a limit, that is, not with --max-records
  // all.
  if (maxRecords != orvanel::kAllRecords) {
    std::cerr << ", " << c.notStored << " telemetry frames over the " << maxRecords
              << "-record limit";
  }
  if (c.mergedDuplicates > 0) std::cerr << ", " << c.mergedDuplicates << " duplicates merged";
  // Frames that came too many within a minute for the duplicate filter to remember are counted,
  // not merged.
  if (c.notComparedForDuplicates > 0) {
    std::cerr << ", " << c.notComparedForDuplicates << " not compared for duplicates (over "
              << orvanel::DuplicateFilter::kMaxRemembered << " within a minute)";
  }
  std::cerr << "\n";
  // Only the first bad line is named, with the number of bad lines in all.
  if (outcome.badLines > 0) {
    std::cerr << outcome.path << ": " << outcome.badLines
              << " lines without a frame skipped, the first is line " << outcome.firstBadLine
              << " (" << outcome.firstBadLineError << ")\n";
  }
}

// --summary of a run of logs or downloads: each pass by the frames' own times, then the counts.
void SayRunSummary(orvanel::ReceptionHealth& heard,
                   const std::vector<orvanel::LogOutcome>& outcomes) {
  // The bad framing comes from the logs' own counts, not from the tap, so it is added before the
  // summary text is made.
  for (const orvanel::LogOutcome& outcome : outcomes)
    heard.AddBadFraming(outcome.counts.malformedEscapes);
  // Each pass is said on a line of its own, before the totals.
  for (const orvanel::PassSummary& pass : heard.EndPasses(0, true))
    std::cerr << pass.Text(false) << "\n";
  std::cerr << "Summary: " << heard.CountsText();
  const std::uint64_t withoutTime = heard.Counts().withoutTime;
  if (withoutTime > 0) {
    std::cerr << "; " << withoutTime << " frames of BJ1SF/BJ1SG without a time, in no pass";
  }
  std::cerr << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Before any parsing: the arguments are taken as text, and standard output is made binary, so
  // KISS bytes and CR LF lines are written as they are.
  orvanel::platform::UseTextArguments(argc, argv);
  orvanel::platform::UseBinaryStandardOutput();
  // Standard error is written in pieces of whole lines, not a system call per piece.
  static char errorBuffer[1 << 16];
  // Fully buffered: messages go out when the buffer fills or is flushed, which Output and Decode
  // do before they write to a terminal or to standard output.
  std::setvbuf(stderr, errorBuffer, _IOFBF, sizeof errorBuffer);
  // cerr flushes after every insertion by default; without unitbuf its output gathers in the
  // buffer above too.
  std::cerr.unsetf(std::ios::unitbuf);

  CLI::App app("orvanel-cli", "orvanel-cli");
  CliOptions options;
  DefineOptions(app, options);
  app.formatter(std::make_shared<orvanel::CliHelpFormatter>());
  // Help and version come as exceptions; app.exit prints them and gives status 0, while any other
  // parse error gives status 2 with one line and a hint.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "orvanel-cli: " << e.what() << "\nRun 'orvanel-cli --help' for the options.\n";
    return kUsageError;
  }
  std::optional<orvanel::TimeSpan> timeSpan;
  // Both bounds are parsed together; a bad one is a usage error before any file is read.
  if (options.from || options.to) {
    std::string error;
    timeSpan = orvanel::ParseTimeSpan(options.from, options.to, error);
    if (!timeSpan) {
      std::cerr << "orvanel-cli: " << error << "\nRun 'orvanel-cli --help' for the options.\n";
      return kUsageError;
    }
  }
  // An installed XW-2 profile that loads wins over the compiled-in one; one that does not is named.
  std::vector<orvanel::ProfileProblem> profileProblems;
  orvanel::UseXw2Profile(
      orvanel::ChooseXw2Profile(orvanel::InstalledProfileFolders(
                                    orvanel::platform::FsPath(orvanel::platform::ProgramFolder())),
                                profileProblems));
  // Problems of the installed XW-2 profile are said, but the run goes on.
  for (const orvanel::ProfileProblem& problem : profileProblems)
    std::cerr << "orvanel-cli: " << problem.Text() << "\n";
  // Profiles must be loaded before --family is looked up, since the family is searched among the
  // loaded profiles.
  if (!AddProfilesOfRun(options)) return kUsageError;
  std::size_t family = 0;
  if (options.family) {
    const std::optional<std::size_t> found = orvanel::ProfileOfFamily(*options.family);
    if (!found) {
      std::cerr << "orvanel-cli: --family: no loaded profile is of the family '" << *options.family
                << "' (loaded: " << orvanel::FamilyList() << ")\n";
      return kUsageError;
    }
    // Without --family this stays 0, the built-in XW-2 family.
    family = *found;
  }
#if defined(ORVANEL_HAVE_LIVE)
  const bool receiving = options.kissTcp || options.kissSerial || options.station;
  // Options of live reception without a live source are a usage error, not left unused.
  if (!receiving &&
      (options.recordPath || options.force || options.forSeconds || options.forward)) {
    std::cerr << "orvanel-cli: --record, --force, --for and --forward need --kiss-tcp, "
                 "--kiss-serial or --station\n"
                 "Run 'orvanel-cli --help' for the options.\n";
    return kUsageError;
  }
  if (receiving) {
    // Names the source in messages; CLI11 has already rejected two sources together, so one name
    // fits.
    const std::string source = options.kissTcp      ? "--kiss-tcp"
                               : options.kissSerial ? "--kiss-serial"
                                                    : "--station";
    if (timeSpan) {
      std::cerr << "orvanel-cli: " << source
                << " receives live and takes no --from and no --to\n"
                   "Run 'orvanel-cli --help' for the options.\n";
      return kUsageError;
    }
    if (!options.logs.empty() || options.reportRecord || options.kissOutPath ||
        options.limitsPath || options.influx.outPath) {
      std::cerr << "orvanel-cli: " << source
                << " receives live and takes no logs, no --report, no --kiss-out, no --limits and "
                   "no --influx-out\n"
                   "Run 'orvanel-cli --help' for the options.\n";
      return kUsageError;
    }
    std::string error;
    std::optional<orvanel::TncAddress> address;
    if (options.kissTcp) {
      address = orvanel::ParseTncAddress(*options.kissTcp, error);
    } else if (options.kissSerial) {
      // A serial address is a TncAddress with only serial set.
      if (const auto serial = orvanel::ParseSerialAddress(*options.kissSerial, error)) {
        address = orvanel::TncAddress{};
        address->serial = *serial;
      }
    } else {
      // For --station the address stays empty here and is replaced from STATION_TNC once conf.ini
      // is read.
      address = orvanel::TncAddress{};  // from conf.ini below
    }
    if (!address) {
      std::cerr << "orvanel-cli: " << source << ": " << error
                << "\nRun 'orvanel-cli --help' for the options.\n";
      return kUsageError;
    }
    orvanel::LiveCliOptions live;
    live.address = *address;
    live.recordPath = options.recordPath;
    // The CSV is written live too, to the default file name when no --csv is given.
    live.csvPath = options.csvPath.value_or(std::string(orvanel::kCsvFileName));
    live.forSeconds = options.forSeconds;
    live.maxRecords = options.maxRecords;
    live.summary = options.summary;
    live.stationLog = orvanel::StationLogPath();
    live.replaceCsv = options.force;
    // A --serial-init text with a bad escape is a usage error; a valid one is kept as the bytes it
    // stands for.
    if (options.serialInit) {
      const std::optional<std::string> bytes =
          orvanel::UnescapeSerialInit(*options.serialInit, error);
      if (!bytes) {
        std::cerr << "orvanel-cli: --serial-init: " << error
                  << "\nRun 'orvanel-cli --help' for the options.\n";
        return kUsageError;
      }
      live.serialInit = *bytes;
    }
#if defined(ORVANEL_HAVE_FORWARD)
    live.forwardQueue = orvanel::ForwardQueueBase();
    std::optional<orvanel::Settings> settings;
    if (options.station) {
      // The station's settings must be there: a service started without them would only retry.
      settings = LiveSettingsFile(options.settingsPath, "--station");
      if (!settings) return kUsageError;
      const orvanel::LiveSettings& station = settings->live;
      if (station.stationTnc.empty()) {
        std::cerr << "orvanel-cli: --station: STATION_TNC is not set in conf.ini\n";
        return kUsageError;
      }
      address = orvanel::ParseStationTnc(station.stationTnc, error);
      if (!address) return kUsageError;  // said with the file's problems
      live.address = *address;
      live.recordFolder = station.stationRecordFolder;
      live.recordDaily = true;
      // For --station, STATION_FORWARD decides whether frames are forwarded, whatever --forward
      // says.
      options.forward = station.stationForward;
      // A service that starts again must not stop at its own CSV of the last run; the recordings
      // are what it keeps.
      if (!options.csvPath) live.csvPath.clear();
    }
#if !defined(ORVANEL_HAVE_HTTP)
    if (options.forward) {
      std::cerr << "orvanel-cli: this build cannot forward (it was made without libcurl)\n";
      return kUsageError;
    }
#endif
    // These need conf.ini: forwarding and InfluxDB for their targets, a recording for
    // MAX_RECORDING_MB, a serial line for SERIAL_INIT; for --station it has been read above.
    if (options.forward || options.recordPath || options.kissSerial || options.station ||
        options.influx.Sending()) {
      if (!settings) {
        // Only --forward makes a missing conf.ini an error here; otherwise the defaults serve.
        settings = LiveSettingsFile(options.settingsPath, options.forward ? "--forward" : nullptr);
      }
      if (!settings) return kUsageError;
      live.recordingLimit = orvanel::RecordingLimitBytes(settings->live);
      // --serial-init wins over SERIAL_INIT, which is used only for a serial address.
      if (address->serial && !options.serialInit) live.serialInit = settings->live.serialInit;
      if (!InfluxSetup(options.influx, *settings, live.influx, live.observer)) return kUsageError;
      live.influxQueue = orvanel::InfluxQueueBase();
      if (options.forward) {
        std::string problem;
        live.forward = orvanel::ForwardingFrom(settings->live, problem);
        if (!live.forward) {
          // Said already when it is the file's problem.
          if (settings->problem.find(problem) == std::string::npos) {
            std::cerr << "orvanel-cli: --forward: " << problem << "\n";
          }
          return kUsageError;
        }
        if (!HttpReadyFor("--forward")) return kUsageError;
      }
    }
#else
    if (options.station) {
      std::cerr << "orvanel-cli: --station: this build reads no conf.ini\n";
      return kUsageError;
    }
#endif
    // A recording never replaces a file: better said now than after the first connection.
    std::error_code ec;
    // symlink_status looks at a link itself, so even a link to nothing counts as an existing file;
    // an error of the check gives a type other than not_found and also stops here.
    if (options.recordPath &&
        std::filesystem::symlink_status(orvanel::platform::FsPath(*options.recordPath), ec)
                .type() != std::filesystem::file_type::not_found) {
      std::cerr << "orvanel-cli: --record: " << *options.recordPath
                << " exists; a recording never replaces a file, so give a new name\n";
      // Status 1, not 2: the options were right, but the file system is not as the run needs it.
      return 1;
    }
    // RunLive's status is the program's; nothing below runs for live reception.
    return orvanel::RunLive(live);
  }
#endif
  // The logs are not required by CLI11, since --satnogs-db and live reception take none, so both
  // cases are checked here.
  if (options.satnogsDb && !options.logs.empty()) {
    std::cerr << "orvanel-cli: --satnogs-db decodes what it downloads and takes no logs\n"
                 "Run 'orvanel-cli --help' for the options.\n";
    return kUsageError;
  }
  if (options.logs.empty() && !options.satnogsDb) {
    std::cerr << "orvanel-cli: logs is required\nRun 'orvanel-cli --help' for the options.\n";
    return kUsageError;
  }
  // With no output asked for at all, the CSV goes to the default file in the current folder.
  if (!options.csvPath && !options.reportRecord && !options.kissOutPath &&
      !options.influx.outPath && !options.influx.Sending()) {
    options.csvPath = std::string(orvanel::kCsvFileName);
  }
  std::optional<orvanel::InfluxTarget> influxTarget;
  std::string observer;
#if defined(ORVANEL_HAVE_FORWARD)
  // conf.ini as the window finds it (or --conf) gives the keys of the services and LIMITS=; its
  // display keys (MAX_RECORDS, DEDUPE ...) do not change what this program writes.
  const std::optional<orvanel::Settings> settings = LiveSettingsFile(options.settingsPath, nullptr);
  if (!settings) return kUsageError;
  if (options.influx.outPath || options.influx.Sending()) {
    if (!InfluxSetup(options.influx, *settings, influxTarget, observer)) return kUsageError;
  }
  // --limits wins over the file's LIMITS=.
  const bool limitsFromConf = !options.limitsPath && !settings->limitsPath.empty();
  if (limitsFromConf) options.limitsPath = settings->limitsPath;
#else
  const bool limitsFromConf = false;
#endif

  std::optional<orvanel::LimitSet> limits;
  if (options.limitsPath) {
    std::string error;
    // Any error in the limits file is a usage error, naming whether the file came from --limits or
    // from LIMITS= in conf.ini.
    orvanel::ParsedLimits parsed = orvanel::ReadLimitsFile(*options.limitsPath, error);
    if (!error.empty()) {
      std::cerr << "orvanel-cli: " << (limitsFromConf ? "LIMITS in conf.ini" : "--limits") << ": "
                << error << "\n";
      return kUsageError;
    }
    limits = std::move(parsed.limits);
  }

  // The decimal mark of the user's locale, as the window uses it in the classic CSV.
  orvanel::Session session(orvanel::UserDecimalMark());
  session.InitChannelCaptions();
  // The profile's limits, each channel the user's file names replaced by its line.
  const orvanel::LimitSet limitsInForce = orvanel::LimitsInForce(limits ? &*limits : nullptr);
  session.SetLimits(limitsInForce);
  session.SetDedupe(options.dedupe);
  session.SetTimeSpan(timeSpan);
  orvanel::KissRunWriter kissOut;
  // The KISS log is gathered in memory through the tap and written after the run by Output.
  if (options.kissOutPath) session.SetFrameTap(&kissOut);
  std::optional<orvanel::ReceptionHealth> heard;
  if (options.summary) {
    heard.emplace();
    // The health counts see each heard frame through a tap of their own, apart from the records.
    session.SetHeardFrameTap(&*heard);
  }
  session.SetMaxRecords(options.maxRecords);
  // The CSV streams as records are stored, and memory keeps only those the report and the
  // display need.
  std::optional<CsvOutput> csv;
  if (options.csvPath) {
    // Limits reach the CSV writer only for the built-in family and when any are in force;
    // otherwise it gets nullptr and writes no limit columns.
    csv.emplace(*options.csvPath, session.decimalMark(), options.csvStyle == "plot",
                limitsInForce.Empty() || family != 0 ? nullptr : &limitsInForce, family);
  }
  std::optional<orvanel::InfluxFileOutput> influxOut;
  // --influx-out needs no server: the points go to the file with the observer from conf.ini.
  if (options.influx.outPath) influxOut.emplace(*options.influx.outPath, observer);
  std::optional<orvanel::InfluxFeed> influxFeed;
#if defined(ORVANEL_HAVE_HTTP)
  if (influxTarget) {
    // The feed is told whether its records come from the SatNOGS DB or from files.
    influxFeed.emplace(
        *influxTarget, orvanel::InfluxQueueBase(),
        options.satnogsDb ? orvanel::RecordSource::SatNogs : orvanel::RecordSource::File, observer,
        0, &orvanel::HttpExchange);
  }
#endif
  // Outputs not asked for are given as nullptr; when none is asked for, the session gets no sink
  // at all.
  orvanel::RecordSinks sinks;
  sinks.Add(csv ? &*csv : nullptr);
  sinks.Add(influxOut ? &*influxOut : nullptr);
  sinks.Add(influxFeed ? &*influxFeed : nullptr);
  // The record of --report, or 1 without it, goes with the sink; max keeps the number at 1 or
  // more.
  session.SetRecordSink(sinks.Empty() ? nullptr : &sinks,
                        std::max(1, options.reportRecord.value_or(1)));
  bool ok = true;
#if defined(ORVANEL_HAVE_HTTP)
  if (options.satnogsDb) {
    orvanel::SatnogsCliOptions satnogs;
    std::string error;
    if (options.norad) {
      const auto ids = orvanel::ParseNoradList(*options.norad, error);
      if (!ids) {
        std::cerr << "orvanel-cli: --norad: " << error << "\n";
        return kUsageError;
      }
      satnogs.noradIds = *ids;
    }
    // Without --since and --until the download asks for the span kept.
    satnogs.since = options.since ? options.since : options.from;
    satnogs.until = options.until ? options.until : options.to;
    satnogs.span = timeSpan;
    satnogs.save = options.save;
    satnogs.tokenFile = options.tokenFile;
    satnogs.dataFolder = orvanel::platform::UserDataFolder();
    const int status = orvanel::DownloadFromSatnogs(session, satnogs, *settings);
    // A usage status from the download ends the run at once; any other status but 0 makes the run
    // fail, but its outputs are still finished.
    if (status == kUsageError) return kUsageError;
    ok = status == 0;
  } else
#endif
  {
    // The logs are opened in two steps, BeginOpen before FinishOpen, and only then decoded in
    // slices.
    session.BeginOpen();
    session.FinishOpen(options.logs);
    Decode(session);
  }

  // Every log is reported; one that could not be read makes the status 1, yet the outputs are
  // still written.
  for (const orvanel::LogOutcome& outcome : session.outcomes()) {
    ReportLog(outcome, options.maxRecords);
    ok = ok && outcome.read;
  }
  const orvanel::RecordStore& store = session.store();
  std::cerr << "run: " << store.RecordCount() << " records";
  if (store.NotStored() > 0) {
    std::cerr << ", " << store.NotStored() << " telemetry frames not stored (limit "
              << options.maxRecords << ")";
  }
  if (session.MergedDuplicates() > 0) {
    std::cerr << ", " << session.MergedDuplicates() << " duplicate telemetry frames merged";
  }
  if (session.NotComparedForDuplicates() > 0) {
    std::cerr << ", " << session.NotComparedForDuplicates()
              << " telemetry frames not compared for duplicates";
  }
  if (session.OutsideTimeSpan() > 0) {
    std::cerr << ", " << session.OutsideTimeSpan()
              << " telemetry frames outside --from/--to left out";
  }
  std::cerr << "\n";
  if (session.WithoutTimeInSpan() > 0) {
    std::cerr << "orvanel-cli: " << session.WithoutTimeInSpan()
              << " records without a time left out by --from/--to\n";
  }
  if (heard) SayRunSummary(*heard, session.outcomes());
  // Only the CSV leaves families out; the number tells the user that --family would show those
  // records.
  if (csv && csv->OtherFamilies() > 0) {
    std::cerr << "orvanel-cli: " << csv->OtherFamilies() << " records of families other than "
              << orvanel::ProfileAt(family).family
              << " are not in the CSV (--family NAME chooses; loaded: " << orvanel::FamilyList()
              << ")\n";
  }

  // Each output is finished even after a failure: the Finish call comes before && so it is never
  // skipped, and ok gathers the results.
  if (csv) ok = csv->Finish() && ok;
  if (influxOut) ok = influxOut->Finish() && ok;
  if (influxFeed) ok = FinishInfluxFeed(*influxFeed) && ok;
  // The KISS log is written only now, after the run, from what the tap gathered.
  if (options.kissOutPath) ok = Output(*options.kissOutPath, kissOut.Bytes(), "KISS log") && ok;
  if (options.reportRecord) {
    const int record = *options.reportRecord;
    // A record past the run's end gives status 1, after every other output has been finished.
    if (record > store.RecordCount()) {
      // The usage was right; the run is smaller than the user expected.
      std::cerr << "orvanel-cli: there is no record " << record << " (the run holds "
                << store.RecordCount() << ")\n";
      return 1;
    }
    // The report is made as the window shows it after its scroll bar was moved to that record.
    session.ScrollTo(record);
    ok = Output(options.reportPath, session.ReportText(), "report") && ok;
  }
  const orvanel::LimitChecker* checker = session.limitChecker();
  if (options.limitsReportPath) {
    const std::string& path = *options.limitsReportPath;
    // Only a name ending in '.csv', compared case by case, picks CSV: 'x.CSV' gets the text
    // report.
    const bool csvReport = path.size() >= 4 && path.compare(path.size() - 4, 4, ".csv") == 0;
    const std::string report =
        checker != nullptr
            ? orvanel::LimitsReportText(checker->Excursions(), checker->CheckedRecords(), csvReport)
            : orvanel::LimitsReportText({}, store.RecordCount(), csvReport);
    ok = Output(path, report, "limits report") && ok;
  }
  // Any failure gives status 1, which wins over status 3.
  if (!ok) return 1;
  // 3 only with --fail-on-red, a checker and a red limit crossed; otherwise 0.
  return options.failOnRed && checker != nullptr && checker->AnyRed() ? kRedLimitCrossed : 0;
}
