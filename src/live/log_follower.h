// Following a log that another program is still writing: what is appended is read as it comes.
// A file that shrinks or is replaced by another one starts a new log in the run; a replaced one
// (moved away by log rotation, a new file under its name) is read to its end first. The follower
// only reads: it hands the bytes, and where one log ends and the next begins, to its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/followed_file.h"

namespace orvanel {

class LogFollower {
 public:
  // What the follower hands on, in the order it happens.
  struct Events {
    // A log begins: the file now under the name, opened.
    std::function<void(const std::string& path)> logOpened;
    // Bytes appended to the open log, in order; only between logOpened and logEnded.
    std::function<void(std::span<const std::uint8_t> bytes)> bytesRead;
    // The open log is over: it shrank, was replaced and read to its end, or Stop was called.
    std::function<void()> logEnded;
  };

  LogFollower(std::string path, Events events);
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  // Reads what has been appended since the last call, opening the file first if it is not open;
  // call it now and then (the window does on a timer). Returns false when the file cannot be read
  // now (Error() says why); it is tried again at the next call.
  bool Poll();
  // Ends the log.
  void Stop();

  const std::string& Error() const { return error_; }
  std::uint64_t Offset() const { return offset_; }

 private:
  void OpenLog();
  void CloseLog();
  // Reads and hands on from the open log, at most `budget` bytes (less what was read), until its
  // end (`atEnd`); false, with error_ set, on a read error.
  bool ReadAppended(std::uint64_t& budget, bool& atEnd);

  std::string path_;
  Events events_;
  platform::FollowedFile file_;
  platform::FileFacts opened_;
  std::uint64_t offset_ = 0;
  std::vector<std::uint8_t> block_;
  std::string error_;
};

}  // namespace orvanel
