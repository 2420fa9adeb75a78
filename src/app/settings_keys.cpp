/*
 * Keeps one row per conf.ini key, giving the settings dialog its label, kind, help text, an
 * optional check of a typed value and a getter that writes the current value back as text. It also
 * edits a settings text without losing anything else in it. SplitLines and KeyOf read lines the
 * way ApplySettingsText does. WithSettingsChanged rewrites, comments out or inserts lines and
 * keeps their endings, comments and order. SaveSettings writes the result, owner-only when
 * SettingsHoldSecret finds a secret, and falls back to the user's conf.ini when the file that was
 * read cannot be written.
 */
#include "app/settings_keys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "app/live_session.h"
#include "decoder/text_trim.h"
#include "live/forwarding.h"
#include "live/serial_address.h"
#include "output/file_output.h"
#include "platform/files.h"

namespace orvanel {
namespace {

// Only ASCII letters fold to upper case, and texts of different lengths never match, so
// "image_path" equals "IMAGE_PATH" but not "IMAGE_PATH ". Two empty texts match, and no row key is
// empty, so FindSettingKey of a comment's empty key finds nothing.
bool SameKey(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    return upper(x) == upper(y);
  });
}

// Each check returns an empty string for a usable value and a message otherwise. SettingProblem
// calls it only with a trimmed, non-empty value.
std::string MaxRecordsProblem(std::string_view value) {
  return ParseMaxRecords(value) ? std::string() : "not a number of records from 1 up, or ALL";
}

std::string RecordingMbProblem(std::string_view value) {
  return ParseRecordingMb(value)
             ? std::string()
             : "not a number of megabytes from 1 to " + std::to_string(kMostRecordingMb);
}

std::string QueueProblem(std::string_view value) {
  return ParseQueueLimit(value) ? std::string() : "not a number of frames from 1 up";
}

std::string InfluxQueueProblem(std::string_view value) {
  return ParseQueueLimit(value) ? std::string() : "not a number of batches from 1 up";
}

// The first ParseDegrees call, with HUGE_VAL as the limit, separates text that is no number from a
// number out of range. "95" passes that call but fails with 90, so LatitudeProblem returns the
// range message, while "north" gets the decimal-degrees message.
std::string DegreesProblem(std::string_view value, double limit, const char* range) {
  if (value.empty()) return {};
  if (!ParseDegrees(value, HUGE_VAL)) return "not decimal degrees, such as 52.52 or -13.4";
  if (!ParseDegrees(value, limit)) return range;
  return {};
}

std::string LatitudeProblem(std::string_view value) {
  return DegreesProblem(value, 90, "a latitude lies from -90 to 90 degrees (north positive)");
}

std::string LongitudeProblem(std::string_view value) {
  return DegreesProblem(value, 180, "a longitude lies from -180 to 180 degrees (east positive)");
}

// Checked as start-up checks them: the problem start-up would name, without the file's words.
std::string WebAddressProblem(std::string_view value) {
  // An empty address is accepted: for SATNOGS_DB_URL it means the public DB.
  if (value.empty() || IsWebAddress(value)) return {};
  return "not an http:// or https:// address";
}

std::string TokenProblem(std::string_view value) {
  return UsableAsToken(value) ? std::string() : "an API key holds no blanks or control characters";
}

std::string YesNo(bool yes) {
  return yes ? "YES" : "NO";
}

// UnescapeSerialInit fills `error` only when it fails; that text becomes the problem shown.
std::string SerialInitProblem(std::string_view value) {
  std::string error;
  return UnescapeSerialInit(value, error) ? std::string() : error;
}

// SERIAL_INIT as conf.ini writes it: the bytes that settings hold, escaped back.
std::string SerialInitText(const Settings& settings) {
  // This undoes the escaping that SERIAL_INIT is read with. A carriage-return byte becomes the two
  // characters \r, and a backslash is doubled so it is not read back as an escape. The bytes "KISS
  // ON" followed by CR are written as "KISS ON\r".
  std::string text;
  for (const char c : settings.live.serialInit) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\') {
      text += "\\\\";
    } else {
      text += c;
    }
  }
  return text;
}

std::string StationTncProblem(std::string_view value) {
  std::string error;
  return ParseStationTnc(value, error) ? std::string() : error;
}

// The rows: one per key the program reads.
constexpr SettingKey kSettingKeys[] = {
    {"IMAGE_PATH", "Snapshot folder", SettingKind::Folder, false,
     "Where the S button's snapshots go; a prefix, so end it with the folder separator.", nullptr,
     [](const Settings& s) { return s.imagePath; }},
    {"SCREENSHOT", "Show the S button", SettingKind::YesNo, false, "NO hides the snapshot button.",
     nullptr, [](const Settings& s) { return YesNo(s.snapshotButtonVisible); }},
    {"MAX_RECORDS", "Most records of a run", SettingKind::Number, false,
     "The most records a run keeps, from 1 up, or ALL; takes effect with the next run.",
     MaxRecordsProblem,
     [](const Settings& s) {
       // kAllRecords is written as ALL so that ParseMaxRecords reads it back as the same limit
       // instead of as a huge number.
       return s.maxRecords == kAllRecords ? std::string("ALL") : std::to_string(s.maxRecords);
     }},
    {"DEDUPE", "Merge duplicate frames", SettingKind::YesNo, false,
     "YES keeps only the first of identical telemetry frames heard within 60 seconds; takes "
     "effect with the next run.",
     nullptr, [](const Settings& s) { return YesNo(s.dedupe); }},
    {"LIVE_LOG_PATH", "Live recordings folder", SettingKind::Folder, false,
     "Where the recordings of live connections go; takes effect with the next connection.", nullptr,
     [](const Settings& s) { return s.live.logPath; }},
    {"MAX_RECORDING_MB", "Largest recording (MB)", SettingKind::Number, false,
     "A recording that would grow past this many megabytes goes on in a new file.",
     RecordingMbProblem, [](const Settings& s) { return std::to_string(s.live.maxRecordingMb); }},
    {"FORWARD_URL", "Forwarding address", SettingKind::Url, true,
     "The telemetry database that received frames are shared with; with CALLSIGN, LATITUDE and "
     "LONGITUDE.",
     nullptr, [](const Settings& s) { return s.live.forwardUrl; }},
    {"CALLSIGN", "Station call sign", SettingKind::Text, false,
     "The receiving station's call sign, sent with every forwarded frame.", nullptr,
     [](const Settings& s) { return s.live.callsign; }},
    {"LATITUDE", "Station latitude", SettingKind::Number, false, "Decimal degrees, north positive.",
     LatitudeProblem, [](const Settings& s) { return s.live.latitude; }},
    {"LONGITUDE", "Station longitude", SettingKind::Number, false,
     "Decimal degrees, east positive.", LongitudeProblem,
     [](const Settings& s) { return s.live.longitude; }},
    {"FORWARD_QUEUE_MAX", "Forwarding queue (frames)", SettingKind::Number, false,
     "The most frames waiting for the forwarding server; the oldest are dropped beyond it.",
     QueueProblem, [](const Settings& s) { return std::to_string(s.live.forwardQueueMost); }},
    {"SERIAL_INIT", "Serial TNC start text", SettingKind::Text, false,
     "Sent to a serial TNC each time it is opened, to put it into KISS mode; \\r a carriage "
     "return, \\n a line feed.",
     SerialInitProblem, SerialInitText},
    {"STATION_TNC", "Station TNC", SettingKind::Text, false,
     "The TNC of the station that runs by itself: HOST:PORT, or a serial DEVICE[:BAUD].",
     StationTncProblem, [](const Settings& s) { return s.live.stationTnc; }},
    {"STATION_RECORD_FOLDER", "Station recordings folder", SettingKind::Folder, false,
     "Where the station that runs by itself records, a file per UTC day.", nullptr,
     [](const Settings& s) { return s.live.stationRecordFolder; }},
    {"STATION_FORWARD", "Station forwards", SettingKind::YesNo, false,
     "YES: the station that runs by itself forwards what it hears, as --forward does.", nullptr,
     [](const Settings& s) { return YesNo(s.live.stationForward); }},
    {"SATNOGS_DB_URL", "SatNOGS DB address", SettingKind::Url, false,
     "Where File > Download from SatNOGS DB... asks for frames; empty for the public SatNOGS DB.",
     WebAddressProblem, [](const Settings& s) { return s.live.satnogsDbUrl; }},
    {"SATNOGS_DB_TOKEN", "SatNOGS DB API key", SettingKind::Text, true,
     "Your API key from the SatNOGS DB's settings page; never shown in messages.", TokenProblem,
     [](const Settings& s) { return s.live.satnogsDbToken; }},
    {"LIMITS", "Limits file", SettingKind::File, false,
     "The limits every record is checked against; values beyond one show yellow or red.", nullptr,
     [](const Settings& s) { return s.limitsPath; }},
    {"PROFILE", "Satellite profiles", SettingKind::File, false,
     "Profiles of more satellite families (TOML files, ';' between several, or the name of one "
     "installed with the program, e.g. cas4); each frame is decoded by the profile of its "
     "callsign. Read at start.",
     nullptr, [](const Settings& s) { return s.profiles; }},
    {"INFLUX_URL", "InfluxDB address", SettingKind::Url, true,
     "The InfluxDB server that records are sent to as points, e.g. http://localhost:8086.",
     WebAddressProblem, [](const Settings& s) { return s.influx.url; }},
    {"INFLUX_DB", "InfluxDB database", SettingKind::Text, false,
     "The database of an InfluxDB 1.x server.", nullptr,
     [](const Settings& s) { return s.influx.database; }},
    {"INFLUX_ORG", "InfluxDB organisation", SettingKind::Text, false,
     "The organisation of an InfluxDB 2 server; with INFLUX_BUCKET.", nullptr,
     [](const Settings& s) { return s.influx.org; }},
    {"INFLUX_BUCKET", "InfluxDB bucket", SettingKind::Text, false,
     "The bucket of an InfluxDB 2 server; set, the InfluxDB 2 write API is used.", nullptr,
     [](const Settings& s) { return s.influx.bucket; }},
    {"INFLUX_TOKEN", "InfluxDB token", SettingKind::Text, true,
     "Sent as \"Authorization: Token ...\"; never shown.", TokenProblem,
     [](const Settings& s) { return s.influx.token; }},
    {"INFLUX_QUEUE_MAX", "InfluxDB queue (batches)", SettingKind::Number, false,
     "The most batches of 5,000 points waiting for the InfluxDB server; the oldest are dropped "
     "beyond it.",
     InfluxQueueProblem, [](const Settings& s) { return std::to_string(s.influx.queueMost); }},
};

// Keeping each line's own ending lets the text be rebuilt byte for byte, except for the lines a
// change touches.
struct Line {
  std::string_view text;  // without its ending
  std::string_view end;   // "\r\n", "\n", "\r" or "" for the last line
};

// Lines as ApplySettingsText splits them.
std::vector<Line> SplitLines(std::string_view text) {
  // An empty text gives no lines. A final ending does not add an empty last line: "A=1\n" is one
  // line with ending "\n".
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    std::size_t next = end + 1;
    // CR LF counts as one ending, and a lone CR ends a line too. So "A=1\r\nB=2" gives
    // {"A=1","\r\n"} and {"B=2",""}.
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    lines.push_back({text.substr(start, end - start), text.substr(end, next - end)});
    start = next;
  }
  return lines;
}

// The key a line sets, as ApplySettingsText reads it; empty for comments and lines without "=".
std::string_view KeyOf(std::string_view line) {
  // A '#' counts only as the very first character. " #X=1" yields the key "#X", which no row
  // matches.
  if (line.empty() || line.front() == '#') return {};
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return TrimBlanks(line.substr(0, equals));
}

// Whether a comment line is the commented example of `key` ("#KEY=...", "# KEY = ...").
bool IsExampleOf(std::string_view line, std::string_view key) {
  // Blanks around the key are trimmed, so "#IMAGE_PATH=" and "# image_path = x" both count as
  // examples of IMAGE_PATH.
  if (line.empty() || line.front() != '#') return false;
  line.remove_prefix(1);
  const auto equals = line.find('=');
  return equals != std::string_view::npos && SameKey(TrimBlanks(line.substr(0, equals)), key);
}

// The parent folder of a file path, used to create conf.ini's folder before writing.
std::string FolderOf(const std::string& path) {
  return platform::PathText(platform::FsPath(path).parent_path());
}

}  // namespace

std::span<const SettingKey> SettingKeys() {
  return kSettingKeys;
}

// A linear search over the few rows. The pointer refers into the static table, so it stays valid
// for the whole run.
const SettingKey* FindSettingKey(std::string_view key) {
  for (const SettingKey& row : kSettingKeys) {
    if (SameKey(row.key, key)) return &row;
  }
  return nullptr;
}

std::string SettingProblem(const SettingKey& key, std::string_view value) {
  // A line break would split the value into more lines of conf.ini, so it is refused before any
  // other check.
  if (value.find_first_of("\r\n") != std::string_view::npos) return "a value is a single line";
  // Length is checked on the value as typed, before trimming.
  if (value.size() > kMostSettingsValueBytes) {
    return "longer than " + std::to_string(kMostSettingsValueBytes) + " bytes";
  }
  // An empty field unsets the key: the default holds.
  if (TrimBlanks(value).empty()) return {};
  // Checks see the trimmed value, just as ApplySettingsText trims what it reads.
  return key.check != nullptr ? key.check(TrimBlanks(value)) : std::string();
}

bool HoldsSecret(const SettingKey& key, std::string_view value) {
  // Only rows marked secret count, and an empty value holds nothing.
  if (!key.secret || value.empty()) return false;
  // An address without credentials says no more than the status line shows of it.
  if (key.kind == SettingKind::Url) return UrlForDisplay(value) != value;
  return true;
}

std::vector<std::pair<std::string, std::string>> SettingValuesIn(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> values;
  // Entries are keyed by the row's own spelling, so "image_path" and "IMAGE_PATH" merge into one.
  // The last occurrence wins, as in ApplySettingsText, and the order is that of first appearance.
  for (const Line& line : SplitLines(text)) {
    const SettingKey* row = FindSettingKey(KeyOf(line.text));
    if (row == nullptr) continue;
    // A row was found, so KeyOf saw an '=' and find cannot return npos here.
    const std::string value(TrimBlanks(line.text.substr(line.text.find('=') + 1)));
    const auto known = std::find_if(values.begin(), values.end(),
                                    [row](const auto& entry) { return entry.first == row->key; });
    if (known != values.end()) {
      known->second = value;
    } else {
      values.emplace_back(std::string(row->key), value);
    }
  }
  return values;
}

std::string WithSettingsChanged(std::string_view text, std::span<const SettingChange> changes) {
  std::vector<Line> lines = SplitLines(text);
  // New lines copy the first line's ending so they match the file's style. "\n" is used for an
  // empty text or for a single line without an ending.
  const std::string_view newline =
      lines.empty() || lines.front().end.empty() ? std::string_view("\n") : lines.front().end;
  // Lines made here live in `made`; a deque would do, but the lines are few.
  std::vector<std::unique_ptr<std::string>> made;
  // Each made line lives in its own heap string. The view returned stays valid even when `made`
  // reallocates, because only the unique_ptrs move.
  const auto own = [&made](std::string line) -> std::string_view {
    made.push_back(std::make_unique<std::string>(std::move(line)));
    return *made.back();
  };
  // Changes apply one after another, so each scan sees the lines that earlier changes inserted or
  // rewrote.
  for (const SettingChange& change : changes) {
    const std::string value(TrimBlanks(change.value));
    std::optional<std::size_t> last, example;
    // `last` ends on the last real occurrence of the key, and `example` on the last commented
    // example of it.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (SameKey(KeyOf(lines[i].text), change.key)) last = i;
      if (IsExampleOf(lines[i].text, change.key)) example = i;
    }
    // An empty value unsets the key by putting '#' before each of its lines, so the default holds.
    if (value.empty()) {
      // Every occurrence, so that an earlier one does not take over.
      for (Line& line : lines) {
        if (SameKey(KeyOf(line.text), change.key)) line.text = own("#" + std::string(line.text));
      }
    } else if (last) {
      // Only the last occurrence changes, since that is the one read. The key keeps its spelling
      // and the blanks before '=': "image_path = a" becomes "image_path =b" for the value "b".
      Line& line = lines[*last];
      const std::string_view key = line.text.substr(0, line.text.find('='));
      line.text = own(std::string(key) + "=" + value);
    } else {
      // A new line goes just after the commented example of the key, or else at the end of the
      // text.
      const std::size_t at = example ? *example + 1 : lines.size();
      // The line before a new one needs an ending.
      if (at > 0 && lines[at - 1].end.empty()) lines[at - 1].end = newline;
      // The key is written as the change gives it, followed by the trimmed value.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                   Line{own(change.key + "=" + value), newline});
    }
  }
  std::string out;
  // 64 bytes per change is only a guess at the growth, made to avoid most reallocations.
  out.reserve(text.size() + 64 * changes.size());
  for (const Line& line : lines) {
    out += line.text;
    out += line.end;
  }
  return out;
}

bool SettingsHoldSecret(std::string_view text) {
  for (const auto& [key, value] : SettingValuesIn(text)) {
    // FindSettingKey cannot return null here, because SettingValuesIn stores only keys of rows.
    if (HoldsSecret(*FindSettingKey(key), value)) return true;
  }
  return false;
}

Settings SettingsFrom(const SettingsSource& source) {
  // An empty file name means no settings file is used, and the defaults stand as they are.
  Settings settings =
      source.file.empty() ? source.defaults : ReadSettingsFile(source.file, source.defaults);
  // createImageFolder belongs to the default snapshot folder. Once the file names another folder,
  // start-up must not create one.
  if (settings.imagePath != source.defaults.imagePath) settings.createImageFolder = false;
  return settings;
}

// A missing or unreadable file gives an empty text.
std::string ReadSettingsText(const std::string& path) {
  std::ifstream in(platform::FsPath(path), std::ios::binary);
  std::string text;
  std::array<char, 16384> block;
  // Reading stops only after the size exceeds the cap, so the result can be up to one block longer
  // than kMostSettingsFileBytes, which shows that the file is too large. With a 1,048,576-byte cap
  // and 16,384-byte blocks, a larger file yields 1,064,960 bytes.
  while (in && text.size() <= kMostSettingsFileBytes) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    text.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

SettingsSaveResult SaveSettings(const StartupFolders& folders, const std::string& readFile,
                                std::string_view readText, std::span<const SettingChange> changes) {
  // If no file was read, the changes start from an empty text rather than from `readText`.
  const std::string text = WithSettingsChanged(readFile.empty() ? "" : readText, changes);
  // One secret anywhere in the text makes the whole file owner-only.
  const bool secret = SettingsHoldSecret(text);
  const auto write = [&](const std::string& path) {
    std::error_code ec;
    // A failure to create the folder is ignored here; the write that follows reports it.
    std::filesystem::create_directories(platform::FsPath(FolderOf(path)), ec);
    return secret ? WritePrivateFileBytes(path, text) : WriteFileBytes(path, text);
  };
  const std::string userFile = UserSettingsFile(folders);
  SettingsSaveResult result;
  // The file that was read is written back first. Without one, the user's conf.ini is written.
  const std::string first = readFile.empty() ? userFile : readFile;
  if (first.empty()) {
    result.message =
        "The settings were not saved: no folder for conf.ini is known (HOME is not set)";
    return result;
  }
  const std::string why = write(first);
  if (why.empty()) {
    result = {first, "Settings saved to " + first, true};
    return result;
  }
  // A conf.ini beside the program is read before any other, so a copy elsewhere would have no
  // effect.
  const bool besideProgram = !readFile.empty() && readFile == ProgramSettingsFile(folders);
  // There is no fallback when the user's file was already the first target, when the read file
  // lies beside the program, or when there is no separate user file to try.
  if (readFile.empty() || besideProgram || userFile.empty() || userFile == readFile) {
    result.message = "The settings were not saved: " + first + " cannot be written (" + why + ")";
    if (besideProgram) {
      result.message +=
          "; it lies beside the program and is read before any other, so a copy elsewhere would "
          "not be read. Make it writable, or remove it and use " +
          (userFile.empty() ? std::string("the user's conf.ini") : userFile);
    }
    return result;
  }
  // A second try writes the user's conf.ini, which the success message says is read before
  // `readFile`.
  const std::string copyWhy = write(userFile);
  if (!copyWhy.empty()) {
    result.message = "The settings were not saved: " + readFile + " cannot be written (" + why +
                     "), nor " + userFile + " (" + copyWhy + ")";
    return result;
  }
  result = {userFile,
            "Settings saved to " + userFile + ", which is read before " + readFile +
                " (that file cannot be written: " + why + ")",
            true};
  return result;
}

}  // namespace orvanel
