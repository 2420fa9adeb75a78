/*
 * Turns conf.ini text into a Settings value and writes such text back to disk. ReadSettingsFile
 * reads a bounded number of bytes, ApplySettingsText splits them into lines, and ApplyLine matches
 * each key without regard to case and stores its value, or adds a problem message when the value
 * fails its parser. After all lines are applied, relative PROFILE and LIMITS paths are resolved
 * against the settings file's folder, and the forwarding and InfluxDB keys are checked together. A
 * rejected value leaves the earlier value (default or previous line) in place, and problems pile
 * up in settings.problem. WriteSettingsFile writes a temporary file and renames it over the
 * target, private when the text holds a SatNOGS token.
 */
#include "app/settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/live_session.h"
#include "decoder/text_trim.h"
#include "live/forwarding.h"
#include "live/serial_address.h"
#include "platform/files.h"

namespace orvanel {
namespace {

// ASCII only: the keys must match whatever locale the program runs under.
std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    // Only a to z change; every other byte, including bytes above 0x7F, is copied as it is.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return out;
}

// Messages are joined with "; ", so every problem of a file stays in the one status text, e.g. "a"
// then "b" gives "a; b".
void AddProblem(Settings& settings, const std::string& problem) {
  if (!settings.problem.empty()) settings.problem += "; ";
  settings.problem += problem;
}

// The keys the program reads; every other key is ignored.
constexpr std::string_view kKeys[] = {
    "IMAGE_PATH",       "LIVE_LOG_PATH",    "FORWARD_URL",       "CALLSIGN",
    "LATITUDE",         "LONGITUDE",        "SCREENSHOT",        "DEDUPE",
    "MAX_RECORDS",      "MAX_RECORDING_MB", "FORWARD_QUEUE_MAX", "SATNOGS_DB_URL",
    "SATNOGS_DB_TOKEN", "SERIAL_INIT",      "STATION_TNC",       "STATION_RECORD_FOLDER",
    "STATION_FORWARD",  "LIMITS",           "INFLUX_URL",        "INFLUX_DB",
    "INFLUX_ORG",       "INFLUX_BUCKET",    "INFLUX_TOKEN",      "INFLUX_QUEUE_MAX",
    "PROFILE"};

void ApplyLine(std::string_view line, Settings& settings) {
  // A '#' counts as a comment only as the first byte; "  #KEY=x" reaches the key match as "#KEY"
  // and matches no key.
  if (line.empty() || line.front() == '#') return;
  // The value is everything after the first '=', so a value may itself hold '=' (URLs with
  // queries).
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view keyText = TrimBlanks(line.substr(0, equals));
  // Only a short key can be one of ours; a long one is not copied.
  if (keyText.size() > 32) return;
  const std::string key = Upper(keyText);
  const std::string_view value = TrimBlanks(line.substr(equals + 1));
  // The size check covers known keys only; an unknown key with a huge value falls through the
  // chain below and is ignored without a message.
  if (value.size() > kMostSettingsValueBytes &&
      std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys)) {
    AddProblem(settings, "conf.ini: the value of " + key + " is " + std::to_string(value.size()) +
                             " bytes long, far more than any real one (at most " +
                             std::to_string(kMostSettingsValueBytes) + "); it is ignored");
    return;
  }
  // Each branch assigns, so when a key appears twice the later line wins.
  if (key == "IMAGE_PATH") {
    settings.imagePath = std::string(value);
  } else if (key == "LIMITS") {
    settings.limitsPath = std::string(value);
  } else if (key == "PROFILE") {
    settings.profiles = std::string(value);
  } else if (key == "LIVE_LOG_PATH") {
    settings.live.logPath = std::string(value);
  } else if (key == "FORWARD_URL") {
    settings.live.forwardUrl = std::string(value);
  } else if (key == "CALLSIGN") {
    settings.live.callsign = std::string(value);
  } else if (key == "LATITUDE") {
    settings.live.latitude = std::string(value);
  } else if (key == "LONGITUDE") {
    settings.live.longitude = std::string(value);
  } else if (key == "SATNOGS_DB_URL") {
    // Empty: the public SatNOGS DB, as File > Settings... writes it.
    if (value.empty() || IsWebAddress(value)) {
      settings.live.satnogsDbUrl = std::string(value);
    } else {
      AddProblem(settings, "conf.ini: SATNOGS_DB_URL=" + UrlForDisplay(value) +
                               " is no http:// or https:// address; downloads use " +
                               (settings.live.satnogsDbUrl.empty()
                                    ? std::string("the public SatNOGS DB")
                                    : UrlForDisplay(settings.live.satnogsDbUrl)));
    }
  } else if (key == "SATNOGS_DB_TOKEN") {
    // A token with one bad character is dropped whole; the message never shows it.
    if (UsableAsToken(value)) {
      settings.live.satnogsDbToken = std::string(value);
    } else {
      AddProblem(settings,
                 "conf.ini: SATNOGS_DB_TOKEN holds blanks or characters an API key "
                 "has not; it is ignored");
    }
  } else if (key == "FORWARD_QUEUE_MAX") {
    if (const std::optional<std::size_t> most = ParseQueueLimit(value)) {
      settings.live.forwardQueueMost = *most;
    } else {
      AddProblem(settings, "conf.ini: FORWARD_QUEUE_MAX=" + std::string(value) +
                               " is not a number of frames from 1 up; the forwarding queue keeps " +
                               std::to_string(settings.live.forwardQueueMost) + " frames");
    }
  } else if (key == "INFLUX_URL") {
    settings.influx.url = std::string(value);
  } else if (key == "INFLUX_DB") {
    settings.influx.database = std::string(value);
  } else if (key == "INFLUX_ORG") {
    settings.influx.org = std::string(value);
  } else if (key == "INFLUX_BUCKET") {
    settings.influx.bucket = std::string(value);
  } else if (key == "INFLUX_TOKEN") {
    if (UsableAsToken(value)) {
      settings.influx.token = std::string(value);
    } else {
      AddProblem(settings,
                 "conf.ini: INFLUX_TOKEN holds blanks or characters a token has not; it is "
                 "ignored");
    }
  } else if (key == "INFLUX_QUEUE_MAX") {
    if (const std::optional<std::size_t> most = ParseQueueLimit(value)) {
      settings.influx.queueMost = *most;
    } else {
      AddProblem(settings, "conf.ini: INFLUX_QUEUE_MAX=" + std::string(value) +
                               " is not a number of batches from 1 up; the InfluxDB queue keeps " +
                               std::to_string(settings.influx.queueMost) + " batches");
    }
  } else if (key == "SCREENSHOT") {
    // Only YES in any case turns the button on; "1", "true" or "on" all mean no.
    settings.snapshotButtonVisible = Upper(value) == "YES";
  } else if (key == "DEDUPE") {
    settings.dedupe = Upper(value) == "YES";
  } else if (key == "MAX_RECORDS") {
    if (const std::optional<int> limit = ParseMaxRecords(value)) {
      settings.maxRecords = *limit;
    } else {
      AddProblem(settings, "conf.ini: MAX_RECORDS=" + std::string(value) +
                               " is not a number of records from 1 up or ALL; a run keeps " +
                               std::to_string(settings.maxRecords) + " records");
    }
  } else if (key == "MAX_RECORDING_MB") {
    if (const std::optional<int> megabytes = ParseRecordingMb(value)) {
      settings.live.maxRecordingMb = *megabytes;
    } else {
      AddProblem(settings, "conf.ini: MAX_RECORDING_MB=" + std::string(value) +
                               " is not a number of megabytes from 1 to " +
                               std::to_string(kMostRecordingMb) + "; a recording goes on in a " +
                               "new file after " + std::to_string(settings.live.maxRecordingMb) +
                               " MB");
    }
  } else if (key == "SERIAL_INIT") {
    std::string error;
    // Unlike the other keys, a bad SERIAL_INIT also clears a value set by an earlier line, so
    // nothing half-valid is sent.
    if (const std::optional<std::string> bytes = UnescapeSerialInit(value, error)) {
      settings.live.serialInit = *bytes;
    } else {
      AddProblem(settings, "conf.ini: SERIAL_INIT: " + error + "; nothing is sent");
      settings.live.serialInit.clear();
    }
  } else if (key == "STATION_TNC") {
    std::string error;
    // An empty value clears the TNC without being parsed.
    if (value.empty() || ParseStationTnc(value, error)) {
      settings.live.stationTnc = std::string(value);
    } else {
      AddProblem(settings, "conf.ini: STATION_TNC: " + error);
    }
  } else if (key == "STATION_RECORD_FOLDER") {
    settings.live.stationRecordFolder = std::string(value);
  } else if (key == "STATION_FORWARD") {
    settings.live.stationForward = Upper(value) == "YES";
  }
  // HEXFILE is a setting of older versions; it is accepted and changes nothing.
}

}  // namespace

bool IsWebAddress(std::string_view value) {
  const auto scheme = value.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string name = Upper(value.substr(0, scheme));
  return name == "HTTP" || name == "HTTPS";
}

// A token itself is never repeated in a message.
bool UsableAsToken(std::string_view value) {
  // all_of is true for an empty value, so an empty token is accepted and clears the stored one.
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII from '!' to '~': space, control bytes and every byte from 0x7F up are
    // refused.
    return byte > 0x20 && byte < 0x7F;
  });
}

std::optional<int> ParseRecordingMb(std::string_view text) {
  // Digits only: no sign, blank or decimal point.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Leading zeros are skipped, so "0050" reads as 50, while "0" or "000" leaves no digit and is
  // refused.
  const std::size_t digits = text.find_first_not_of('0');
  // At most 7 significant digits (9999999) fit an int, so from_chars cannot overflow; the limit
  // check then decides.
  if (digits == std::string_view::npos || text.size() - digits > 7) return std::nullopt;
  int number = 0;
  std::from_chars(text.data() + digits, text.data() + text.size(), number);
  if (number > kMostRecordingMb) return std::nullopt;
  return number;
}

std::optional<int> ParseMaxRecords(std::string_view text) {
  // "ALL" is matched in any case before the digit check.
  if (Upper(text) == "ALL") return kAllRecords;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t digits = text.find_first_not_of('0');
  if (digits == std::string_view::npos) return std::nullopt;  // zero
  int number = 0;
  const auto result = std::from_chars(text.data() + digits, text.data() + text.size(), number);
  // A count too large for an int means no limit rather than an error, e.g. "99999999999" keeps
  // every record.
  if (result.ec == std::errc::result_out_of_range) return kAllRecords;
  return number;
}

std::optional<std::size_t> ParseQueueLimit(std::string_view text) {
  // Leading zeros are allowed here; zero itself is refused only after parsing, so "000" gives
  // nullopt.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t number = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  // A number beyond size_t becomes the largest queue possible.
  if (result.ec == std::errc::result_out_of_range) return SIZE_MAX;
  if (number == 0) return std::nullopt;
  return number;
}

void ApplySettingsText(std::string_view text, Settings& settings) {
  std::size_t start = 0;
  while (start < text.size()) {
    // A line ends at '\n', at '\r', or at a "\r\n" pair, so files from any platform read alike; a
    // last line without a break is still applied.
    const auto end = text.find_first_of("\r\n", start);
    // With no break left, substr with npos takes the rest of the text.
    const auto line = text.substr(start, end == std::string_view::npos ? end : end - start);
    ApplyLine(line, settings);
    if (end == std::string_view::npos) break;
    start = end + 1;
    // The '\n' of a "\r\n" pair is skipped so it does not start an extra empty line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

bool SettingsTextHoldsToken(std::string_view text) {
  // A fresh Settings tells whether the reader itself would keep a token from this text.
  Settings settings;
  ApplySettingsText(text, settings);
  if (!settings.live.satnogsDbToken.empty()) return true;
  // A key the reader ignored (too long, odd characters) is still a secret on the disk.
  return Upper(text).find("SATNOGS_DB_TOKEN") != std::string::npos;
}

// Returns an empty text on success, else the reason; on any failure the target file keeps its old
// content.
std::string WriteSettingsFile(const std::string& path, std::string_view text) {
  const bool secret = SettingsTextHoldsToken(text);
  const std::string temporary = path + ".new";
  std::error_code ignored;
  std::filesystem::remove(platform::FsPath(temporary), ignored);
  // Private from its first byte: never readable by others, not even for a moment.
  const int fd = platform::CreateNewFile(temporary, secret);
  // The reason is the errno text left by the failed creation.
  if (fd < 0) return std::strerror(errno);
  std::string error = platform::WriteAll(fd, text);
  if (error.empty()) {
    // A file holding a token gets mode 0600 again after writing, besides being created private.
    if (secret) platform::SetMode(fd, 0600);
    error = platform::FlushToDisk(fd);
  }
  // The file is closed even after a failed write; the first error found is the one returned.
  const std::string closed = platform::CloseFile(fd);
  if (error.empty()) error = closed;
  // Renaming only after a successful flush and close means the target is replaced by complete text
  // or not at all.
  if (error.empty()) error = platform::RenameReplacing(temporary, path);
  // A failed write leaves no temporary file behind.
  if (!error.empty()) std::filesystem::remove(platform::FsPath(temporary), ignored);
  return error;
}

std::string ForwardingProblem(const LiveSettings& live) {
  const bool any = !live.forwardUrl.empty() || !live.callsign.empty() || !live.latitude.empty() ||
                   !live.longitude.empty();
  // No forwarding key at all is no problem: forwarding is simply off.
  if (!any) return {};
  if (live.forwardUrl.empty() || live.callsign.empty() || live.latitude.empty() ||
      live.longitude.empty()) {
    return "conf.ini needs all of FORWARD_URL, CALLSIGN, LATITUDE and LONGITUDE to forward";
  }
  // HUGE_VAL as the bound checks only that both are numbers, so "52,52" gets this message while
  // "95" gets the range message below.
  constexpr double kAnyNumber = HUGE_VAL;
  if (!ParseDegrees(live.latitude, kAnyNumber) || !ParseDegrees(live.longitude, kAnyNumber)) {
    return "LATITUDE and LONGITUDE in conf.ini must be decimal degrees, such as 52.52 and -13.4";
  }
  if (!ParseLatitude(live.latitude)) {
    return "LATITUDE in conf.ini must be from -90 to 90 degrees (north positive)";
  }
  if (!ParseLongitude(live.longitude)) {
    return "LONGITUDE in conf.ini must be from -180 to 180 degrees (east positive)";
  }
  return {};
}

Settings ReadSettingsFile(const std::string& path, Settings defaults) {
  std::ifstream in(platform::FsPath(path), std::ios::binary);
  // A missing or unreadable file is not a problem: the defaults come back unchanged.
  if (!in) return defaults;
  // Never much more than the largest file is read, whatever the file (or a device) holds.
  std::string content;
  std::array<char, 16384> block;
  // Blocks of 16 KiB are read until the content passes the limit, so at most one block beyond it
  // is held.
  while (content.size() <= kMostSettingsFileBytes) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    content.append(block.data(), static_cast<std::size_t>(in.gcount()));
    // The last partial block is appended before the loop stops at end of file.
    if (!in) break;
  }
  if (in.bad()) return defaults;
  if (content.size() > kMostSettingsFileBytes) {
    // The limit is shown in whole MiB, shifted down by 20 bits.
    AddProblem(defaults, path + " is larger than " + std::to_string(kMostSettingsFileBytes >> 20) +
                             " MiB, far more than any settings file; it is not read and the " +
                             "defaults are used");
    return defaults;
  }
  // Only paths set by this file's own lines are resolved; a path already in the defaults is left
  // as given.
  const std::string limitsBefore = defaults.limitsPath;
  const std::string profilesBefore = defaults.profiles;
  ApplySettingsText(content, defaults);
  if (defaults.profiles != profilesBefore) {
    // Each relative file of the list from conf.ini's folder; bare names stay installed profiles.
    std::string resolved;
    std::string_view list = defaults.profiles;
    while (!list.empty()) {
      // Items are separated by ';'; the last item has none, so the end falls back to the list's
      // size.
      const std::size_t end = std::min(list.find(';'), list.size());
      const std::string item(TrimBlanks(list.substr(0, end)));
      list.remove_prefix(std::min(end + 1, list.size()));
      if (item.empty()) continue;
      std::string file = item;
      const std::filesystem::path itemPath = platform::FsPath(item);
      // Only an item with '/', '\' or '.' counts as a file: with conf.ini in /home/u/orv,
      // "profiles/x.ini" becomes /home/u/orv/profiles/x.ini while a bare "xw2" stays a name; empty
      // items are dropped.
      if (item.find_first_of("/\\.") != std::string::npos && itemPath.is_relative()) {
        file = platform::PathText(
            (platform::FsPath(path).parent_path() / itemPath).lexically_normal());
      }
      resolved += (resolved.empty() ? "" : ";") + file;
    }
    defaults.profiles = resolved;
  }
  if (defaults.limitsPath != limitsBefore && !defaults.limitsPath.empty()) {
    const std::filesystem::path limits = platform::FsPath(defaults.limitsPath);
    // Unlike PROFILE, any relative LIMITS path, even a bare name, goes under conf.ini's folder.
    if (limits.is_relative()) {
      defaults.limitsPath =
          platform::PathText((platform::FsPath(path).parent_path() / limits).lexically_normal());
    }
  }
  if (const std::string why = ForwardingProblem(defaults.live); !why.empty()) {
    if (!defaults.problem.empty()) defaults.problem += "; ";
    defaults.problem += why + "; nothing is forwarded";
  }
  const InfluxTarget& influx = defaults.influx;
  // The InfluxDB target is checked only when an address or a target name is set; a token alone
  // triggers no message.
  if (!influx.url.empty() || !influx.database.empty() || !influx.org.empty() ||
      !influx.bucket.empty()) {
    if (const std::string why = InfluxTargetProblem(influx); !why.empty())
      AddProblem(defaults, "conf.ini: " + why + "; no records are sent to InfluxDB");
  }
  return defaults;
}

}  // namespace orvanel
