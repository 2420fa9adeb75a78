// The station log: one line per event (connected, lost and why, a file started, forwarding that
// stopped or came back, a pass's summary) with its UTC time, in the user's data folder, so that
// one can tell afterwards why a pass was missed. Kept small: past kMostBytes the file becomes
// station.log.1 (and .1 becomes .2 ...), kKeptFiles old files in all. Both programs append to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanel {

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

}  // namespace orvanel
