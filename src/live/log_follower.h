// Following a log that another program is still writing: what is appended is read as it comes.
// A file that shrinks or is replaced by another one starts a new log in the run; a replaced one
// (moved away by log rotation, a new file under its name) is read to its end first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvanel {

class Session;

class LogFollower {
 public:
  LogFollower(Session& session, std::string path);
  ~LogFollower();
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  // Starts a new run with the file as its first log.
  void Start();
  // Reads what has been appended since the last call; call it now and then (the window does on a
  // timer). Returns false when the file cannot be read now (Error() says why); it is tried again
  // at the next call.
  bool Poll();
  // Ends the log.
  void Stop();

  const std::string& Error() const { return error_; }
  std::uint64_t Offset() const { return offset_; }

 private:
  void OpenLog();
  void CloseLog();
  // Reads and decodes from the open log, at most `budget` bytes (less what was read), until its
  // end (`atEnd`); false, with error_ set, on a read error.
  bool ReadAppended(std::uint64_t& budget, bool& atEnd);

  Session& session_;
  std::string path_;
  int fd_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::uint64_t offset_ = 0;
  std::vector<std::uint8_t> block_;
  std::string error_;
};

}  // namespace orvanel
