#include "output/file_output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace orvanel {
namespace {

std::string SystemError(const char* fallback) {
  return errno != 0 ? std::strerror(errno) : fallback;
}

// Writes through the file at `path` itself, emptying it first.
std::string WriteInPlace(const std::string& path, std::string_view bytes) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return SystemError("cannot be created");
  std::string error;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0) {
    error = SystemError("write error");
  }
  errno = 0;
  if (std::fclose(file) != 0 && error.empty()) error = SystemError("write error");
  return error;
}

}  // namespace

std::string WriteFileBytes(const std::string& path, std::string_view bytes) {
  // The system would cut the name at a NUL byte and write some other file.
  if (path.find('\0') != std::string::npos) return std::strerror(EINVAL);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "a folder of that name exists";
  // Devices, pipes and links are written as they are.
  const auto type = std::filesystem::symlink_status(path, ec).type();
  if (!ec && type != std::filesystem::file_type::regular) return WriteInPlace(path, bytes);

  // A new file beside the old one replaces it only once it is whole, so a full disk never leaves
  // the previous file cut off.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return WriteInPlace(path, bytes);  // e.g. a writable file in a read-only folder
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  std::string error = WriteInPlace(temporary, bytes);
  errno = 0;
  if (error.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = SystemError("cannot be replaced");
  }
  if (!error.empty()) std::remove(temporary.c_str());
  return error;
}

}  // namespace orvanel
