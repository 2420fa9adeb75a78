#include "output/file_output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace orvanel {
namespace {

std::string SystemError(const char* fallback) {
  return errno != 0 ? std::strerror(errno) : fallback;
}

}  // namespace

OutputFile::~OutputFile() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

std::string OutputFile::Open(const std::string& path) {
  path_ = path;
  // The system would cut the name at a NUL byte and write some other file.
  if (path.find('\0') != std::string::npos) return std::strerror(EINVAL);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "a folder of that name exists";
  // Devices, pipes and links are written as they are.
  const auto type = std::filesystem::symlink_status(path, ec).type();
  if (ec || type == std::filesystem::file_type::regular) {
    // A new file beside the old one replaces it only once it is whole, so a full disk never
    // leaves the previous file cut off.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    // Without a temporary (e.g. a writable file in a read-only folder) the file is written in
    // place.
    if (fd >= 0) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
      errno = 0;
      file_ = ::fdopen(fd, "wb");
      if (file_ == nullptr) {
        const std::string error = SystemError("cannot be created");
        ::close(fd);
        std::remove(temporary.c_str());
        return error;
      }
      temporary_ = std::move(temporary);
      return {};
    }
  }
  errno = 0;
  file_ = std::fopen(path.c_str(), "wbe");
  if (file_ == nullptr) return SystemError("cannot be created");
  return {};
}

void OutputFile::Write(std::string_view bytes) {
  if (file_ == nullptr || !error_.empty() || bytes.empty()) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    error_ = SystemError("write error");
  }
}

std::string OutputFile::Finish() {
  if (file_ == nullptr) return error_.empty() ? "not open" : error_;
  std::string error = error_;
  errno = 0;
  if (std::fflush(file_) != 0 && error.empty()) error = SystemError("write error");
  errno = 0;
  if (std::fclose(file_) != 0 && error.empty()) error = SystemError("write error");
  file_ = nullptr;
  if (!temporary_.empty()) {
    errno = 0;
    if (error.empty() && std::rename(temporary_.c_str(), path_.c_str()) != 0) {
      error = SystemError("cannot be replaced");
    }
    if (!error.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
  }
  return error;
}

std::string WriteFileBytes(const std::string& path, std::string_view bytes) {
  OutputFile file;
  const std::string error = file.Open(path);
  if (!error.empty()) return error;
  file.Write(bytes);
  return file.Finish();
}

}  // namespace orvanel
