#include "live/station_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "live/utc_time.h"
#include "platform/files.h"

namespace orvanel {

void StationLog::Add(std::uint64_t nowMs, std::string_view text) {
  std::error_code ec;
  const std::filesystem::path file = platform::FsPath(path_);
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (!ec && size >= kMostBytes) Rotate();
  // Whole seconds: the log is read by people.
  std::string line = IsoUtcText(nowMs / 1000 * 1000);
  if (line.size() > 5 && line.ends_with(".000Z")) line.replace(line.size() - 5, 5, "Z");
  line += ' ';
  // One event, one line, whatever the text held.
  for (char c : text)
    line += c == '\n' || c == '\r' ? ' ' : c;
  line += '\n';
  // Opened for each line, so that another program appending (the window and a service) and a
  // rotation by either are seen at once.
  std::FILE* out = platform::OpenStream(path_, "ab");
  if (out == nullptr) {
    error_ = path_ + ": " + std::strerror(errno);
    return;
  }
  const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
  if (std::fclose(out) != 0 || !written) {
    error_ = path_ + ": " + std::strerror(errno);
    return;
  }
  error_.clear();
}

void StationLog::Rotate() {
  std::error_code ec;
  const auto numbered = [&](int n) { return platform::FsPath(path_ + "." + std::to_string(n)); };
  std::filesystem::remove(numbered(kKeptFiles), ec);
  for (int n = kKeptFiles - 1; n >= 1; --n)
    std::filesystem::rename(numbered(n), numbered(n + 1), ec);
  std::filesystem::rename(platform::FsPath(path_), numbered(1), ec);
}

}  // namespace orvanel
