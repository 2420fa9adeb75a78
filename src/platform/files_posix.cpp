#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/files.h"

namespace orvanel::platform {

std::filesystem::path FsPath(const std::string& path) {
  return std::filesystem::path(path);
}

std::string PathText(const std::filesystem::path& path) {
  return path.string();
}

std::FILE* OpenRegularFileForReading(const std::string& path, std::uint64_t& size,
                                     std::string& error) {
  // Without blocking, so that a pipe nobody writes to cannot stop the program in open(); and only
  // regular files, as a device such as /dev/zero never ends.
  errno = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "it is not a regular file";
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return file;
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

std::FILE* CreateNewStream(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int reason = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = reason;
  }
  return file;
}

int CreateNewFile(const std::string& path, bool keepPrivate) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                keepPrivate ? 0600 : 0666);
}

std::string WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    errno = 0;
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno != 0 ? std::strerror(errno) : "write error";
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string CloseFile(int fd) {
  return ::close(fd) != 0 ? std::strerror(errno) : std::string();
}

std::string FlushToDisk(int fd) {
  int result = 0;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  // EINVAL and ENOTSUP: a file (a pipe, some file systems) that cannot be flushed; nothing lost.
  if (result == 0 || errno == EINVAL || errno == ENOTSUP) return {};
  return std::strerror(errno);
}

void FlushFolderToDisk(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  // A failure here cannot be helped: the file itself is on the disk.
  ::fsync(fd);
  ::close(fd);
}

void SetMode(int fd, unsigned mode) {
  ::fchmod(fd, static_cast<mode_t>(mode));
}

unsigned FileMode(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0666;
  return static_cast<unsigned>(status.st_mode) & 0777u;
}

std::string WriteRefusal(const std::string& path) {
  errno = 0;
  if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
  // The administrator passes access(), but a file without any write bit was protected on purpose.
  if ((FileMode(path) & 0222u) == 0) return std::strerror(EACCES);
  return {};
}

std::string RenameReplacing(const std::string& from, const std::string& to) {
  errno = 0;
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  return errno != 0 ? std::strerror(errno) : "cannot be replaced";
}

void HoldWhileWriting(int fd) {
  ::flock(fd, LOCK_EX | LOCK_NB);
}

void RemoveIfAbandoned(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  ::close(fd);
}

FileLock::Outcome FileLock::Take(const std::string& path, std::string& error) {
  Release();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return Outcome::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) return Outcome::HeldElsewhere;
    error = std::strerror(why);
    return Outcome::Failed;
  }
  handle_ = fd;
  return Outcome::Taken;
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  ::close(static_cast<int>(handle_));  // ends the lock
  handle_ = kNone;
}

namespace {

// The handler may run at any moment, so the names live in fixed storage and each slot says by an
// atomic whether its name is complete.
constexpr int kSlots = 8;
constexpr std::size_t kNameCapacity = 4096;
struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 a temporary in flight
  char name[kNameCapacity];
};
std::array<Slot, kSlots> slots;
constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};

extern "C" void RemoveTemporariesAndStop(int signal) {
  const int savedErrno = errno;
  for (Slot& slot : slots) {
    if (slot.state.load() == 2) ::unlink(slot.name);
  }
  errno = savedErrno;
  // The handler was reset to the default action on entry; raised again, the signal ends the
  // program as it would have without us once this handler returns.
  ::raise(signal);
}

void WatchSignals() {
  for (const int signal : kSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) {
      continue;  // ignored, or the program handles it itself
    }
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

int RememberTemporary(const std::string& path) {
  static std::once_flag watching;
  std::call_once(watching, WatchSignals);
  if (path.size() >= kNameCapacity) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[static_cast<std::size_t>(i)];
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.name, path.c_str(), path.size() + 1);
    slot.state.store(2);
    return i;
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0 && slot < kSlots) slots[static_cast<std::size_t>(slot)].state.store(0);
}

void UseTextArguments(int&, char**&) {}

void UseBinaryStandardOutput() {}

std::string UserDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // The XDG rules ignore a relative XDG_DATA_HOME.
  const std::string base = data != nullptr && data[0] == '/'  ? std::string(data)
                           : home != nullptr && *home != '\0' ? std::string(home) + "/.local/share"
                                                              : std::string(".");
  return base + "/orvanel";
}

}  // namespace orvanel::platform
