#include "live/log_follower.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/session.h"

namespace orvanel {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
// Bytes read in one call at most, so that a window stays responsive behind a large file.
constexpr std::uint64_t kMostPerPoll = 4 * 1024 * 1024;

}  // namespace

LogFollower::LogFollower(Session& session, std::string path)
    : session_(session), path_(std::move(path)), block_(kBlockSize) {}

LogFollower::~LogFollower() {
  if (fd_ >= 0) ::close(fd_);
}

void LogFollower::Start() {
  session_.BeginLiveRun();
  Poll();
}

void LogFollower::OpenLog() {
  error_.clear();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = path_ + " cannot be read: " + std::strerror(errno);
    return;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error_ = path_ + " cannot be followed: it is not a regular file";
    ::close(fd);
    return;
  }
  fd_ = fd;
  device_ = static_cast<std::uint64_t>(status.st_dev);
  inode_ = static_cast<std::uint64_t>(status.st_ino);
  offset_ = 0;
  session_.BeginLiveLog(path_);
}

void LogFollower::CloseLog() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  session_.EndLiveLog();
}

bool LogFollower::Poll() {
  std::uint64_t budget = kMostPerPoll;
  if (fd_ >= 0) {
    // Replaced (another file under the name) or shrunk (written anew): a new log.
    struct stat byName {};
    struct stat open {};
    const bool named = ::stat(path_.c_str(), &byName) == 0;
    const bool statted = ::fstat(fd_, &open) == 0;
    if (named && statted) {
      if (static_cast<std::uint64_t>(open.st_size) < offset_) {
        CloseLog();
      } else if (static_cast<std::uint64_t>(byName.st_ino) != inode_ ||
                 static_cast<std::uint64_t>(byName.st_dev) != device_) {
        // A log moved away (log rotation) still holds what was appended to it before the move:
        // that is read first, the new file then.
        bool atEnd = false;
        if (!ReadAppended(budget, atEnd)) return false;
        if (!atEnd) return true;
        CloseLog();
      }
    }
  }
  if (fd_ < 0) OpenLog();
  if (fd_ < 0) return false;
  bool atEnd = false;
  return ReadAppended(budget, atEnd);
}

bool LogFollower::ReadAppended(std::uint64_t& budget, bool& atEnd) {
  atEnd = false;
  while (budget > 0) {
    const ssize_t n = ::read(fd_, block_.data(), block_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = path_ + " cannot be read: " + std::strerror(errno);
      return false;
    }
    if (n == 0) {
      atEnd = true;
      break;
    }
    offset_ += static_cast<std::uint64_t>(n);
    budget -= std::min(budget, static_cast<std::uint64_t>(n));
    session_.FeedLive(std::span<const std::uint8_t>(block_.data(), static_cast<std::size_t>(n)));
  }
  return true;
}

void LogFollower::Stop() {
  CloseLog();
}

}  // namespace orvanel
