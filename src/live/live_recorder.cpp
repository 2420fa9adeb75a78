#include "live/live_recorder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "live/utc_time.h"
#include "platform/files.h"

namespace orvanel {

std::string LiveLogName(std::uint64_t startMs) {
  return "live-" + CompactUtcStamp(startMs) + ".kss";
}

bool LiveRecorder::Open(const std::string& path) {
  Close();
  path_ = path;
  error_.clear();
  written_ = 0;
  const std::filesystem::path folder = platform::FsPath(path).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      error_ = platform::PathText(folder) + " cannot be made: " + ec.message();
      return false;
    }
  }
  errno = 0;
  // Only a new file: a recording of an earlier connection keeps its bytes.
  file_.reset(platform::CreateNewStream(path));
  if (!file_) {
    error_ = path + " cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

void LiveRecorder::Write(std::string_view bytes) {
  if (!file_ || bytes.empty()) return;
  errno = 0;
  const std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
  written_ += n;
  if (n != bytes.size() || std::fflush(file_.get()) != 0) {
    error_ = path_ + " cannot be written: " + std::strerror(errno != 0 ? errno : EIO);
    file_.reset();
  }
}

void LiveRecorder::Close() {
  if (file_ && std::fclose(file_.release()) != 0 && error_.empty()) {
    error_ = path_ + " cannot be closed: " + std::strerror(errno);
  }
}

}  // namespace orvanel
