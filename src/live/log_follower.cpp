#include "live/log_follower.h"

#include <algorithm>

namespace orvanel {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
// Bytes read in one call at most, so that a window stays responsive behind a large file.
constexpr std::uint64_t kMostPerPoll = 4 * 1024 * 1024;

}  // namespace

LogFollower::LogFollower(std::string path, Events events)
    : path_(std::move(path)), events_(std::move(events)), block_(kBlockSize) {}

void LogFollower::OpenLog() {
  error_.clear();
  std::string reason;
  if (!file_.Open(path_, reason)) {
    error_ = path_ + " cannot be read: " + reason;
    return;
  }
  platform::FileFacts facts;
  if (!file_.Facts(facts, reason) || !facts.regular) {
    error_ = path_ + " cannot be followed: it is not a regular file";
    file_.Close();
    return;
  }
  opened_ = facts;
  offset_ = 0;
  events_.logOpened(path_);
}

void LogFollower::CloseLog() {
  if (!file_.IsOpen()) return;
  file_.Close();
  events_.logEnded();
}

bool LogFollower::Poll() {
  std::uint64_t budget = kMostPerPoll;
  if (file_.IsOpen()) {
    // Replaced (another file under the name), deleted, or shrunk (written anew): a new log. A
    // name that is gone for the moment (a writer between moving the old log away and making the
    // new one) leaves the open log as it is.
    platform::FileFacts byName;
    platform::FileFacts open;
    std::string reason;
    if (file_.Facts(open, reason)) {
      const bool named = platform::NamedFileFacts(path_, byName, reason);
      if (open.size < offset_) {
        CloseLog();
      } else if (open.deleted || (named && !byName.SameFileAs(opened_))) {
        // A log moved away (log rotation) or deleted still holds what was appended to it before:
        // that is read first, the new file then. A deleted log is let go at once, as Windows
        // keeps its name taken, and the writer from making a new one, until it is closed.
        bool atEnd = false;
        if (!ReadAppended(budget, atEnd)) return false;
        if (!atEnd) return true;
        CloseLog();
      }
    }
  }
  if (!file_.IsOpen()) OpenLog();
  if (!file_.IsOpen()) return false;
  bool atEnd = false;
  return ReadAppended(budget, atEnd);
}

bool LogFollower::ReadAppended(std::uint64_t& budget, bool& atEnd) {
  atEnd = false;
  while (budget > 0) {
    std::string reason;
    const std::int64_t n = file_.Read(block_.data(), block_.size(), reason);
    if (n < 0) {
      error_ = path_ + " cannot be read: " + reason;
      return false;
    }
    if (n == 0) {
      atEnd = true;
      break;
    }
    offset_ += static_cast<std::uint64_t>(n);
    budget -= std::min(budget, static_cast<std::uint64_t>(n));
    events_.bytesRead(std::span<const std::uint8_t>(block_.data(), static_cast<std::size_t>(n)));
  }
  return true;
}

void LogFollower::Stop() {
  CloseLog();
}

}  // namespace orvanel
