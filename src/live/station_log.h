// The station log: one line per event (connected, lost and why, a file started, forwarding that
// stopped or came back, a pass's summary) with its UTC time, in the user's data folder, so that
// one can tell afterwards why a pass was missed. Kept small: past kMostBytes the file becomes
// station.log.1 (and .1 becomes .2 ...), kKeptFiles old files in all. Both programs append to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "live/log_follower.h"

namespace orvanel {

// Where both programs keep it: UserDataFolder() + "/station.log".
std::string StationLogPath();

class StationLog {
 public:
  static constexpr std::uint64_t kMostBytes = 256 * 1024;
  static constexpr int kKeptFiles = 3;

  // `path` is the log's file (UserDataFolder() + "/station.log"); its folder is made when needed.
  explicit StationLog(std::string path) : path_(std::move(path)) {}
  // "2026-12-13T10:01:02Z text"; URL credentials in `text` are the caller's to scrub. A log that
  // cannot be written is said once (Error()) and the station goes on.
  void Add(std::uint64_t nowMs, std::string_view text);
  const std::string& Error() const { return error_; }
  const std::string& Path() const { return path_; }

 private:
  void Rotate();

  std::string path_;
  std::string error_;
};

// The station log read as it grows, for a view of it: whole lines only, so that a line being
// written shows once it is complete. A rotated log goes on with the new file after the old one's
// last lines; a log not there yet is looked for again at the next call.
class StationLogReader {
 public:
  explicit StationLogReader(std::string path);
  // The lines appended since the last call, each ending in '\n'; empty when none.
  std::string NewLines();
  // Why the log cannot be read now, empty while it can.
  const std::string& Error() const { return follower_.Error(); }

 private:
  std::string partial_;  // the start of a line not yet complete
  std::string lines_;
  LogFollower follower_;
};

}  // namespace orvanel
