/*
 * Implements followed_file.h on Linux over a plain descriptor. Facts and NamedFileFacts both pass
 * through FactsOf, so the open file and whatever its name now stands for can be compared with
 * SameFileAs.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/followed_file.h"

namespace orvanel::platform {
namespace {

FileFacts FactsOf(const struct stat& status) {
  FileFacts facts;
  facts.volume = static_cast<std::uint64_t>(status.st_dev);
  facts.index = static_cast<std::uint64_t>(status.st_ino);
  facts.size = static_cast<std::uint64_t>(status.st_size);
  facts.regular = S_ISREG(status.st_mode);
  // A link count of zero means no directory entry leads to the file any more.
  facts.deleted = status.st_nlink == 0;
  return facts;
}

}  // namespace

bool NamedFileFacts(const std::string& path, FileFacts& facts, std::string& error) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    error = std::strerror(errno);
    return false;
  }
  facts = FactsOf(status);
  return true;
}

bool FollowedFile::Open(const std::string& path, std::string& error) {
  // Any previous descriptor is closed first, so reopening never leaks it.
  Close();
  // A pipe nobody writes to must not hold the program in open().
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  handle_ = fd;
  return true;
}

void FollowedFile::Close() {
  if (handle_ == kClosed) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

bool FollowedFile::Facts(FileFacts& facts, std::string& error) const {
  struct stat status {};
  if (::fstat(static_cast<int>(handle_), &status) != 0) {
    error = std::strerror(errno);
    return false;
  }
  facts = FactsOf(status);
  return true;
}

std::int64_t FollowedFile::Read(std::uint8_t* into, std::size_t size, std::string& error) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), into, size);
    // 0 means the end of the file. On a pipe with no data, O_NONBLOCK makes read fail with EAGAIN,
    // which is returned as -1 with its text.
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    error = std::strerror(errno);
    return -1;
  }
}

}  // namespace orvanel::platform
