// libFuzzer target: arbitrary conf.ini contents. The settings that come out (every key, and
// whether a problem is named) must be the outcome that settings.h documents, worked out here a
// second way, for two sets of defaults; reading the same bytes from a file must give the same
// settings as reading the text.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/live_session.h"
#include "app/settings.h"

namespace orvanel {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (c != upper[i]) return false;
  }
  return true;
}

// A record limit as documented: ALL, or digits whose number is 1 or more (too large: all).
std::optional<int> RecordLimit(std::string_view value) {
  if (EqualsIgnoringCase(value, "ALL")) return kAllRecords;
  if (value.empty()) return std::nullopt;
  long long number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = std::min<long long>(number * 10 + (c - '0'), kAllRecords + 1LL);
  }
  if (number == 0) return std::nullopt;
  return number > kAllRecords ? kAllRecords : static_cast<int>(number);
}

// A queue limit as documented: digits whose number is 1 or more (too large: the most there is).
std::optional<std::size_t> QueueLimit(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::size_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    number = number > (SIZE_MAX - digit) / 10 ? SIZE_MAX : number * 10 + digit;
  }
  if (number == 0) return std::nullopt;
  return number;
}

// MAX_RECORDING_MB as documented: digits whose number is 1 to 1000000.
std::optional<int> RecordingMegabytes(std::string_view value) {
  if (value.empty()) return std::nullopt;
  long long number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = std::min<long long>(number * 10 + (c - '0'), 1000001);
  }
  if (number < 1 || number > 1000000) return std::nullopt;
  return static_cast<int>(number);
}

constexpr const char* kKnownKeys[] = {"IMAGE_PATH",
                                      "SCREENSHOT",
                                      "DEDUPE",
                                      "LIVE_LOG_PATH",
                                      "FORWARD_URL",
                                      "CALLSIGN",
                                      "LATITUDE",
                                      "LONGITUDE",
                                      "MAX_RECORDS",
                                      "MAX_RECORDING_MB",
                                      "FORWARD_QUEUE_MAX",
                                      "SATNOGS_DB_URL",
                                      "SATNOGS_DB_TOKEN",
                                      "SERIAL_INIT",
                                      "STATION_TNC",
                                      "STATION_RECORD_FOLDER",
                                      "STATION_FORWARD",
                                      "LIMITS",
                                      "INFLUX_URL",
                                      "INFLUX_DB",
                                      "INFLUX_ORG",
                                      "INFLUX_BUCKET",
                                      "INFLUX_TOKEN",
                                      "INFLUX_QUEUE_MAX"};

// An API key or token goes into a header line: printable ASCII without blanks.
bool UsableToken(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

// SERIAL_INIT as documented: a backslash only in \r, \n and \\.
bool UsableSerialInit(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') continue;
    if (i + 1 == value.size()) return false;
    const char next = value[++i];
    if (next != 'r' && next != 'n' && next != '\\') return false;
  }
  return true;
}

void ApplyLine(std::string_view line, Settings& settings) {
  if (line.empty() || line.front() == '#') return;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = TrimBlanks(line.substr(0, equals));
  const std::string_view value = TrimBlanks(line.substr(equals + 1));
  if (value.size() > 4096) {
    for (const char* known : kKnownKeys) {
      if (EqualsIgnoringCase(key, known)) {
        settings.problem = "too long";  // ignored, and named
        return;
      }
    }
  }
  if (EqualsIgnoringCase(key, "IMAGE_PATH")) {
    settings.imagePath = std::string(value);
  } else if (EqualsIgnoringCase(key, "SCREENSHOT")) {
    settings.snapshotButtonVisible = EqualsIgnoringCase(value, "YES");
  } else if (EqualsIgnoringCase(key, "DEDUPE")) {
    settings.dedupe = EqualsIgnoringCase(value, "YES");
  } else if (EqualsIgnoringCase(key, "LIVE_LOG_PATH")) {
    settings.live.logPath = std::string(value);
  } else if (EqualsIgnoringCase(key, "FORWARD_URL")) {
    settings.live.forwardUrl = std::string(value);
  } else if (EqualsIgnoringCase(key, "CALLSIGN")) {
    settings.live.callsign = std::string(value);
  } else if (EqualsIgnoringCase(key, "LATITUDE")) {
    settings.live.latitude = std::string(value);
  } else if (EqualsIgnoringCase(key, "LONGITUDE")) {
    settings.live.longitude = std::string(value);
  } else if (EqualsIgnoringCase(key, "FORWARD_QUEUE_MAX")) {
    if (const std::optional<std::size_t> most = QueueLimit(value)) {
      settings.live.forwardQueueMost = *most;
    } else {
      settings.problem = "FORWARD_QUEUE_MAX";  // only whether a problem is named is compared
    }
  } else if (EqualsIgnoringCase(key, "MAX_RECORDS")) {
    if (const std::optional<int> limit = RecordLimit(value)) {
      settings.maxRecords = *limit;
    } else {
      settings.problem = "MAX_RECORDS";  // only whether a problem is named is compared
    }
  } else if (EqualsIgnoringCase(key, "SATNOGS_DB_URL")) {
    const std::size_t scheme = value.find("://");
    const bool web =
        scheme != std::string_view::npos && (EqualsIgnoringCase(value.substr(0, scheme), "HTTP") ||
                                             EqualsIgnoringCase(value.substr(0, scheme), "HTTPS"));
    if (!value.empty() && !web) settings.problem = "SATNOGS_DB_URL";
  } else if (EqualsIgnoringCase(key, "SATNOGS_DB_TOKEN") ||
             EqualsIgnoringCase(key, "INFLUX_TOKEN")) {
    if (!UsableToken(value)) settings.problem = "token";
  } else if (EqualsIgnoringCase(key, "INFLUX_QUEUE_MAX")) {
    if (!QueueLimit(value)) settings.problem = "INFLUX_QUEUE_MAX";
  } else if (EqualsIgnoringCase(key, "SERIAL_INIT")) {
    if (!UsableSerialInit(value)) settings.problem = "SERIAL_INIT";
  } else if (EqualsIgnoringCase(key, "STATION_TNC")) {
    // What a TNC address is has tests of its own; here only that a refused one is named.
    std::string error;
    if (!value.empty() && !ParseStationTnc(value, error)) settings.problem = "STATION_TNC";
  } else if (EqualsIgnoringCase(key, "MAX_RECORDING_MB")) {
    if (const std::optional<int> megabytes = RecordingMegabytes(value)) {
      settings.live.maxRecordingMb = *megabytes;
    } else {
      settings.problem = "MAX_RECORDING_MB";
    }
  }
}

// Byte by byte: a line ends at LF, at CR LF, or at a CR not followed by LF.
Settings Documented(std::string_view text, Settings settings) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    ApplyLine(text.substr(start, i - start), settings);
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) ApplyLine(text.substr(start), settings);
  return settings;
}

void CheckSame(const Settings& got, const Settings& want, const char* how) {
  if (got.imagePath != want.imagePath) {
    Fail(std::string(how) + ": IMAGE_PATH is \"" + got.imagePath + "\", documented \"" +
         want.imagePath + "\"");
  }
  if (got.snapshotButtonVisible != want.snapshotButtonVisible) {
    Fail(std::string(how) + ": SCREENSHOT is " + (got.snapshotButtonVisible ? "on" : "off") +
         ", documented the other way");
  }
  if (got.dedupe != want.dedupe) {
    Fail(std::string(how) + ": DEDUPE is " + (got.dedupe ? "on" : "off") +
         ", documented the other way");
  }
  if (got.maxRecords != want.maxRecords) {
    Fail(std::string(how) + ": MAX_RECORDS is " + std::to_string(got.maxRecords) + ", documented " +
         std::to_string(want.maxRecords));
  }
  if (got.problem.empty() != want.problem.empty()) {
    Fail(std::string(how) + ": a problem " + (got.problem.empty() ? "not named" : "named") +
         ", documented the other way");
  }
  const LiveSettings& a = got.live;
  const LiveSettings& b = want.live;
  if (a.logPath != b.logPath || a.forwardUrl != b.forwardUrl || a.callsign != b.callsign ||
      a.latitude != b.latitude || a.longitude != b.longitude ||
      a.forwardQueueMost != b.forwardQueueMost || a.maxRecordingMb != b.maxRecordingMb) {
    Fail(std::string(how) + ": a live reception setting differs from the documented one");
  }
}

Settings Defaults(std::string imagePath, bool snapshot, int maxRecords, bool dedupe) {
  Settings settings;
  settings.imagePath = std::move(imagePath);
  settings.snapshotButtonVisible = snapshot;
  settings.maxRecords = maxRecords;
  settings.dedupe = dedupe;
  settings.live.callsign = "N0CALL";
  return settings;
}

// A file in memory, written anew for every input: the file reader sees the bytes as a real file.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("conf.ini", 0)) {
    if (fd_ < 0) Fail("memfd_create failed");
  }
  std::string Write(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd_, 0) != 0) Fail("ftruncate failed");
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) Fail("pwrite failed");
      done += static_cast<std::size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fd_);
  }

 private:
  int fd_;
};

}  // namespace
}  // namespace orvanel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanel;
  static MemoryFile file;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = file.Write(data, size);
  for (const Settings& defaults :
       {Defaults("/opt/orvanel/", true, kDefaultMaxRecords, false), Defaults("", false, 1, true)}) {
    const Settings want = Documented(text, defaults);
    Settings fromText = defaults;
    ApplySettingsText(text, fromText);
    CheckSame(fromText, want, "from the text");
    // A file also names forwarding settings it cannot use (checked on their own by the settings
    // tests); here only whether some problem is named matters.
    // A file larger than 1 MiB is not read: the defaults, and the file named.
    Settings wantFromFile = size > (1u << 20) ? defaults : want;
    if (size > (1u << 20)) wantFromFile.problem += "too large";
    if (!ForwardingProblem(wantFromFile.live).empty()) wantFromFile.problem += "forwarding";
    CheckSame(ReadSettingsFile(path, defaults), wantFromFile, "from the file");
    // Whatever the bytes, a path never spans lines and never keeps blanks at its ends.
    const std::string& image = fromText.imagePath;
    if (image != defaults.imagePath &&
        (image.find_first_of("\r\n") != std::string::npos ||
         (!image.empty() && (image.front() == ' ' || image.front() == '\t' || image.back() == ' ' ||
                             image.back() == '\t')))) {
      Fail("IMAGE_PATH holds a line end or outer blanks");
    }
  }
  return 0;
}
