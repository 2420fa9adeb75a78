#include "live/station_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "live/utc_time.h"
#include "platform/files.h"

namespace orvanel {

std::string StationLogPath() {
  return platform::UserDataFolder() + "/station.log";
}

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

StationLogReader::StationLogReader(std::string path)
    : follower_(std::move(path),
                LogFollower::Events{
                    .logOpened = [](const std::string&) {},
                    .bytesRead =
                        [this](std::span<const std::uint8_t> bytes) {
                          partial_.append(reinterpret_cast<const char*>(bytes.data()),
                                          bytes.size());
                          const std::size_t end = partial_.rfind('\n');
                          if (end == std::string::npos) return;
                          lines_.append(partial_, 0, end + 1);
                          partial_.erase(0, end + 1);
                        },
                    // A file that ends mid-line (cut short by a full disk) keeps its last part.
                    .logEnded =
                        [this] {
                          if (!partial_.empty()) lines_ += partial_ + '\n';
                          partial_.clear();
                        },
                }) {}

std::string StationLogReader::NewLines() {
  follower_.Poll();
  std::string lines;
  lines.swap(lines_);
  return lines;
}

}  // namespace orvanel
