/*
 * Downloads frames from the SatNOGS DB for the command line and decodes them as one live run of a
 * Session, optionally saving them as a frame export. DownloadFromSatnogs first settles the time
 * range and the API key, builds the download options, opens the save file and checks that HTTP is
 * usable, all before any request. It then installs SIGINT and SIGTERM handlers that set one shared
 * atomic flag. Both the transport's exchanges and waits and RunDownload watch that flag. A
 * per-step callback drains messages and run text into the session and the file and redraws a
 * progress line. Afterwards the handlers are reset, the live log ended and the totals printed.
 */
#include "app/cli_satnogs.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/session.h"
#include "app/settings.h"
#include "decoder/text_trim.h"
#include "live/forwarding.h"
#include "live/http_post.h"
#include "live/satnogs_db.h"
#include "live/utc_time.h"
#include "output/file_output.h"
#include "platform/files.h"

namespace orvanel {
namespace {

// The stop flag shared by the signal handler, SystemTransport and RunDownload; it is reset at the
// start of each download.
std::atomic<bool> stopRequested{false};

void StopOnSignal(int) {
  stopRequested.store(true);
}

// The command line's transport: libcurl (WinHTTP on Windows) and the system clock.
class SystemTransport final : public satnogs::BlockingTransport {
 public:
  HttpAnswer Exchange(const HttpRequest& request) override {
    return HttpExchange(request, stopRequested);
  }
  std::uint64_t NowMs() override { return WallClockMs(); }
  // Sleeps in steps of at most 100 ms, so a stop request ends the wait within about that long. A
  // target 350 ms ahead sleeps 100, 100, 100, then 50 ms. It returns as soon as the clock reaches
  // ms or stop is set.
  void WaitUntil(std::uint64_t ms, const std::atomic<bool>& stop) override {
    while (!stop.load()) {
      const std::uint64_t now = WallClockMs();
      if (now >= ms) return;
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::min<std::uint64_t>(ms - now, 100)));
    }
  }
};

// The first line of the key file, without blanks around it; nullopt (with a message that never
// quotes the file) when it cannot be read or holds no key.
std::optional<std::string> ReadTokenFile(const std::string& path) {
  // The messages below name the file but never quote its content, so the key cannot reach standard
  // error.
  std::ifstream in(platform::FsPath(path), std::ios::binary);
  if (!in) {
    std::cerr << "orvanel-cli: --token-file: " << path << " cannot be read\n";
    return std::nullopt;
  }
  std::string line;
  std::getline(in, line);
  // getline has taken the LF; a file written on Windows leaves its CR.
  std::string token(TrimBlanksAndLineEnds(line));
  if (token.empty()) {
    std::cerr << "orvanel-cli: --token-file: " << path << " holds no key on its first line\n";
    return std::nullopt;
  }
  // A key that survives trimming but fails UsableAsToken is refused rather than sent.
  if (!UsableAsToken(token)) {
    std::cerr << "orvanel-cli: --token-file: the key in " << path
              << " holds blanks or characters an API key has not\n";
    return std::nullopt;
  }
  return token;
}

// The lines of a frame export ("YYYY-MM-DD hh:mm:ss|HEX...") received within `span`.
std::string LinesInSpan(std::string_view text, const TimeSpan& span) {
  std::string kept;
  // Each kept line keeps its own LF; a last line without LF is taken whole through the npos
  // branch. Only the text before the first '|' is checked against the span, and a line without '|'
  // is checked whole.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = end == std::string_view::npos ? text : text.substr(0, end + 1);
    if (span.PlaceOfTimeText(line.substr(0, line.find('|'))) == TimeSpan::Place::Inside)
      kept += line;
    text.remove_prefix(line.size());
  }
  return kept;
}

}  // namespace

std::optional<std::vector<int>> ParseNoradList(const std::string& text, std::string& error) {
  std::vector<int> ids;
  std::size_t start = 0;
  // The "<=" bound also visits the part after a trailing comma. "40909," yields "40909" and then
  // an empty part, which, like "40909x" or any part not wholly a number, becomes id 0 before the
  // lookup.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    int id = 0;
    try {
      std::size_t used = 0;
      id = std::stoi(part, &used);
      if (used != part.size()) id = 0;
    } catch (const std::exception&) {
      id = 0;
    }
    if (SatelliteOfNoradId(id) == nullptr) {
      error = "'" + part + "' is not the NORAD number of a satellite this program decodes (";
      for (const KnownSatellite& satellite : KnownSatellites())
        error += std::string(satellite.name) + " " + std::to_string(satellite.noradId) + ", ";
      // Drops the ", " left after the last known satellite in the message.
      error.resize(error.size() - 2);
      error += ")";
      return std::nullopt;
    }
    // Repeated numbers are dropped and first-seen order is kept: "40910,40909,40910" gives 40910,
    // 40909.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    start = end + 1;
  }
  return ids;
}

int DownloadFromSatnogs(Session& session, const SatnogsCliOptions& options,
                        const Settings& settings) {
  // One "now" in whole seconds serves both the range parsing and the download, so both work from
  // the same instant.
  const std::int64_t now = static_cast<std::int64_t>(WallClockMs() / 1000);
  std::string error;
  const std::optional<satnogs::TimeRange> range =
      satnogs::RangeFrom(options.since, options.until, now, error);
  if (!range) {
    std::cerr << "orvanel-cli: " << error << "\n";
    return 2;
  }
  // A key from --token-file replaces the settings key. An unreadable or empty key file returns 2;
  // it never falls back to the settings key.
  std::string token = settings.live.satnogsDbToken;
  if (options.tokenFile) {
    const std::optional<std::string> fromFile = ReadTokenFile(*options.tokenFile);
    if (!fromFile) return 2;
    token = *fromFile;
  }
  if (token.empty()) {
    std::cerr << "orvanel-cli: --satnogs-db needs the API key of a SatNOGS DB account: "
                 "SATNOGS_DB_TOKEN in conf.ini, or --token-file FILE\n";
    return 2;
  }
  satnogs::DownloadOptions download;
  download.baseUrl = settings.live.satnogsDbUrl.empty() ? std::string(satnogs::kDefaultDbUrl)
                                                        : settings.live.satnogsDbUrl;
  download.token = std::move(token);
  download.noradIds = options.noradIds;
  if (download.noradIds.empty()) {
    for (const KnownSatellite& satellite : KnownSatellites())
      download.noradIds.push_back(satellite.noradId);
  }
  download.range = *range;
  download.folder = platform::PathText(platform::FsPath(options.dataFolder) / "satnogs");
  download.nowSeconds = now;
  satnogs::Download run(std::move(download));

  // The save file is opened before any request, so an unwritable file ends the run with status 1
  // before the network is used.
  std::optional<OutputFile> saved;
  if (options.save) {
    saved.emplace();
    if (const std::string why = saved->Open(*options.save); !why.empty()) {
      std::cerr << "orvanel-cli: " << *options.save << " could not be written: " << why << "\n";
      return 1;
    }
  }
  if (const std::string why = HttpPostReady(); !why.empty()) {
    std::cerr << "orvanel-cli: --satnogs-db: " << why << "\n";
    return 1;
  }
  std::cerr << "SatNOGS DB "
            << UrlForDisplay(settings.live.satnogsDbUrl.empty()
                                 ? std::string(satnogs::kDefaultDbUrl)
                                 : settings.live.satnogsDbUrl)
            << ": " << satnogs::IsoText(range->begin) << " to " << satnogs::IsoText(range->end)
            << " (end not included), kept in " << options.dataFolder << "/satnogs\n";
  if (!run.Start()) {
    for (const std::string& message : run.TakeMessages())
      std::cerr << "orvanel-cli: " << message << "\n";
    return 1;
  }

  // Cleared before the handlers are installed, so a stop from an earlier run does not cancel this
  // one.
  stopRequested.store(false);
  std::signal(SIGINT, StopOnSignal);
  std::signal(SIGTERM, StopOnSignal);
  session.BeginLiveRun();
  session.BeginLiveLog(options.save ? *options.save : std::string("SatNOGS DB"), true);
  // The progress line is drawn only when standard error is a terminal; redirected output gets the
  // messages alone.
  const bool showProgress = ::isatty(STDERR_FILENO) == 1;
  bool progressShown = false;
  SystemTransport transport;
  satnogs::RunDownload(run, transport, stopRequested, [&] {
    const std::vector<std::string> messages = run.TakeMessages();
    // A progress line on screen is blanked with spaces between carriage returns first, so the
    // messages start on a clean line.
    if (progressShown && !messages.empty()) std::fprintf(stderr, "\r%70s\r", "");
    for (const std::string& message : messages)
      std::cerr << "SatNOGS DB: " << message << "\n";
    const std::string text = run.TakeRunText();
    if (!text.empty()) {
      // The session always gets the whole text. The save file gets only the lines inside
      // --from/--to when a span is given.
      session.FeedLive({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      if (saved) saved->Write(options.span ? LinesInSpan(text, *options.span) : text);
    }
    if (showProgress) {
      const satnogs::Progress& p = run.progress();
      // Flushes the C++ stream before writing with C stdio, so earlier cerr output comes first.
      std::cerr << std::flush;
      std::fprintf(stderr, "\r%llu pages, %llu frames; %-40s",
                   static_cast<unsigned long long>(p.pages),
                   static_cast<unsigned long long>(p.frames), p.window.c_str());
      std::fflush(stderr);
      progressShown = true;
    }
  });
  // Restores the default handlers, so a later Ctrl-C ends the program as usual.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (progressShown) std::fprintf(stderr, "\r%70s\r", "");
  session.EndLiveLog();

  const satnogs::Progress& p = run.progress();
  std::cerr << "SatNOGS DB: " << p.requests << " requests, " << p.pages << " pages, " << p.frames
            << " frames (" << p.newFrames << " not kept before), " << p.runFrames
            << " frames in the run";
  if (p.throttled > 0) std::cerr << ", " << p.throttled << " times asked to wait";
  if (p.failures > 0) std::cerr << ", " << p.failures << " failed requests tried again";
  if (p.badPages > 0) std::cerr << ", " << p.badPages << " unreadable answers";
  if (p.windowsGivenUp > 0) std::cerr << ", " << p.windowsGivenUp << " windows given up";
  std::cerr << "\n";
  if (p.problems.Total() > 0) std::cerr << "SatNOGS DB: " << p.problems.Text() << "\n";
  if (p.badPages > 0)
    std::cerr << "SatNOGS DB: the first unreadable answer: " << p.firstBadPage << "\n";
  // The status comes from whether the download succeeded; a failure to finish the save file turns
  // it into 1.
  int status = run.Succeeded() ? 0 : 1;
  if (saved) {
    if (const std::string why = saved->Finish(); !why.empty()) {
      std::cerr << "orvanel-cli: " << *options.save << " could not be written: " << why << "\n";
      status = 1;
    } else {
      std::cerr << *options.save << " has been written\n";
    }
  }
  if (run.Cancelled()) std::cerr << "SatNOGS DB: stopped before the end\n";
  return status;
}

}  // namespace orvanel
