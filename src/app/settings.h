// conf.ini: read at start-up, and again after File > Settings... has changed it
// (settings_keys.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "live/forwarding.h"
#include "live/influx_sender.h"
#include "live/live_recorder.h"
#include "telemetry/record_store.h"

namespace orvanel {

// Larger settings files are not read, and longer values of a key are ignored: no real one comes
// near, and reading a huge one would take the memory and time of a large log.
inline constexpr std::size_t kMostSettingsFileBytes = 1 << 20;
inline constexpr std::size_t kMostSettingsValueBytes = 4096;

// MAX_RECORDING_MB: from 1 to a million megabytes (a terabyte), kDefaultRecordingMb by default.
inline constexpr int kMostRecordingMb = 1000000;

// Live reception: where recordings go, and forwarding to a telemetry database.
struct LiveSettings {
  std::string logPath;     // LIVE_LOG_PATH: folder of the recordings of live input
  std::string forwardUrl;  // FORWARD_URL
  std::string callsign;    // CALLSIGN of the receiving station
  std::string latitude;    // LATITUDE, decimal degrees as written
  std::string longitude;   // LONGITUDE, decimal degrees as written
  std::size_t forwardQueueMost = kDefaultForwardQueueMost;  // FORWARD_QUEUE_MAX
  // MAX_RECORDING_MB: a recording that would grow past this many megabytes (10^6 bytes) goes on
  // in a new file.
  int maxRecordingMb = kDefaultRecordingMb;
  // SERIAL_INIT: sent to a serial TNC each time it is opened, before KISS ("\r" and "\n" as
  // their bytes): the command that puts a TNC into KISS mode.
  std::string serialInit;
  // The station that runs by itself (orvanel-cli --station, the orvanel-station service):
  std::string stationTnc;           // STATION_TNC: HOST:PORT, or a serial DEVICE[:BAUD]
  std::string stationRecordFolder;  // STATION_RECORD_FOLDER: a recording per UTC day there
  bool stationForward = false;      // STATION_FORWARD=YES: forward as --forward does
  // Downloads from the SatNOGS DB: SATNOGS_DB_URL (empty: the public DB) and SATNOGS_DB_TOKEN,
  // the user's API key, which no message, log or status line ever shows.
  std::string satnogsDbUrl;
  std::string satnogsDbToken;
};

// MAX_RECORDING_MB in bytes.
inline std::uint64_t RecordingLimitBytes(const LiveSettings& live) {
  return static_cast<std::uint64_t>(live.maxRecordingMb) * kBytesPerMb;
}

struct Settings {
  std::string imagePath;                // folder prefix of snapshot files
  bool snapshotButtonVisible = true;    // SCREENSHOT
  int maxRecords = kDefaultMaxRecords;  // MAX_RECORDS
  bool dedupe = false;                  // DEDUPE: merge identical telemetry frames of one minute
  // LIMITS: the limits file every record is checked against (empty: none). A relative path is
  // taken from the folder of conf.ini.
  std::string limitsPath;
  // PROFILE: profiles of more satellite families, ';' between several (ProfileFilesOf); relative
  // paths are taken from the folder of conf.ini.
  std::string profiles;
  // What was wrong with the file, for the status line at start; empty when nothing was.
  std::string problem;
  // Not from the file: start-up sets it when imagePath is the folder in the user's pictures
  // folder, which the first snapshot creates.
  bool createImageFolder = false;
  LiveSettings live{};
  // INFLUX_URL, INFLUX_DB, INFLUX_ORG, INFLUX_BUCKET, INFLUX_TOKEN (a secret: never shown) and
  // INFLUX_QUEUE_MAX: where records are sent as InfluxDB points.
  InfluxTarget influx{};
};

// The number of records a run keeps, as MAX_RECORDS and --max-records write it: a whole number
// from 1 up, or "ALL" (any case) for kAllRecords. A number larger than any run can count means
// all as well. nullopt for anything else (0, negative, not a number).
std::optional<int> ParseMaxRecords(std::string_view text);

// MAX_RECORDING_MB as written: a whole number of megabytes from 1 to kMostRecordingMb; nullopt
// otherwise.
std::optional<int> ParseRecordingMb(std::string_view text);

// Applies the lines of a settings text to `settings`, in order, so the last occurrence of a key
// wins. Lines end in LF, CR LF or CR. An empty line, or one whose very first character is "#",
// is ignored; otherwise the key is the text before the first "=" and the value the rest, both
// trimmed of blanks. Keys and the value "YES" are compared ignoring case; the value of IMAGE_PATH
// keeps its case, as folder names here are case-sensitive; so do LIVE_LOG_PATH, FORWARD_URL,
// CALLSIGN, LATITUDE, LONGITUDE, SATNOGS_DB_URL, SATNOGS_DB_TOKEN, LIMITS and the INFLUX_* keys.
// DEDUPE=YES merges duplicate telemetry frames. HEXFILE is accepted and has no effect; other keys
// and lines without "=" are ignored. A MAX_RECORDS value that ParseMaxRecords cannot read leaves
// the limit as it was and is named in `problem`; so does a FORWARD_QUEUE_MAX or INFLUX_QUEUE_MAX
// that ParseQueueLimit cannot read, and a MAX_RECORDING_MB that is not a whole number from 1 to
// kMostRecordingMb; so do a SATNOGS_DB_URL that is no http:// or https:// address and a
// SATNOGS_DB_TOKEN or INFLUX_TOKEN with blanks or control
// characters (never quoted). A value of one of these keys
// longer than kMostSettingsValueBytes is ignored and named in `problem`, and so do a SERIAL_INIT
// with a backslash other than \r, \n and \\, and a STATION_TNC that is neither HOST:PORT nor a
// serial device.
void ApplySettingsText(std::string_view text, Settings& settings);

// The most frames the forwarding queue keeps, as FORWARD_QUEUE_MAX writes it: a whole number from
// 1 up (a larger one than memory could hold means the most there can be); nullopt otherwise.
std::optional<std::size_t> ParseQueueLimit(std::string_view text);

// Whether `value` starts with http:// or https:// (the scheme in any case), as SATNOGS_DB_URL and
// INFLUX_URL must.
bool IsWebAddress(std::string_view value);

// Whether `value` can go into a header line as a token or API key: printable ASCII without
// blanks (a blank or a control character would break the line, or smuggle in another).
bool UsableAsToken(std::string_view value);

// Writes a settings text to `path` whole (a temporary renamed into place). A text that holds a
// SATNOGS_DB_TOKEN is readable and writable by its owner only, whatever the file was before.
// Empty on success, otherwise why not.
std::string WriteSettingsFile(const std::string& path, std::string_view text);
// Whether a settings text sets SATNOGS_DB_TOKEN to a key.
bool SettingsTextHoldsToken(std::string_view text);

// Why the forwarding settings cannot be used although some are set: some of FORWARD_URL,
// CALLSIGN, LATITUDE and LONGITUDE are missing, or the position is not in decimal degrees (a
// latitude from -90 to 90, a longitude from -180 to 180). Empty
// when all four are usable, and when none is set (forwarding is off, as by default).
std::string ForwardingProblem(const LiveSettings& live);

// The settings that start-up uses: `defaults` changed by the file at `path`. A file that is
// missing or cannot be read leaves the defaults, without a message; one larger than
// kMostSettingsFileBytes is not read, and `problem` names it. Forwarding settings that
// cannot be used are named in `problem` too, so that nobody believes frames are being shared.
Settings ReadSettingsFile(const std::string& path, Settings defaults);

}  // namespace orvanel
