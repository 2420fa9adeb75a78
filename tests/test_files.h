// Temporary folders and small logs for tests that work with real files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "logsynth/logsynth.h"

namespace orvanel::testing {

// Tells this test process's folders from those of another run of the same tests at the same time
// (another build folder or worktree), which would otherwise empty them under its feet.
inline const std::string& ProcessToken() {
  static const std::string token = std::to_string(std::random_device{}());
  return token;
}

// A fresh folder for the running test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ =
        std::filesystem::temp_directory_path() / (std::string("orvanel-") + ProcessToken() + "-" +
                                                  info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Descriptors this process holds open.
inline int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count - 1;  // the iterator's own
}

// Descriptors of this process that refer to files in `dir`.
inline int OpenFilesIn(const std::filesystem::path& dir) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with(dir.string())) ++count;
  }
  return count;
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void AppendBytes(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

inline void AppendBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  AppendBytes(path, bytes.data(), bytes.size());
}

// The frames waiting in the forwarding queues under `folder` (every server's), one file each.
inline int QueuedForms(const std::string& folder) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
    count += entry.path().extension() == ".form" ? 1 : 0;
  return count;
}

// The lines of a text whose every line ends with CR LF (a failed expectation otherwise).
inline std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A log of `count` telemetry frames of `source`, each after a timestamp frame of `day`, with
// channel 1's byte counting up from `first`.
inline std::vector<std::uint8_t> TelemetryLog(std::string_view source, int count, int first = 0,
                                              std::string_view day = "2016-03-01") {
  std::vector<std::uint8_t> log;
  for (int i = 0; i < count; ++i) {
    logsynth::AppendTimestampFrame(
        log, std::string(day) + " 12:00:" + (i < 10 ? "0" : "") + std::to_string(i) + ";1;2;3");
    std::vector<std::uint8_t> info(71, 0x40);
    info[2] = static_cast<std::uint8_t>(first + i);  // position 20: channel 1
    logsynth::AppendKissFrame(log, logsynth::Ax25Frame("CQ", source, 0, info));
  }
  return log;
}

}  // namespace orvanel::testing

namespace orvanel::testing {

// The KISS bytes of one telemetry frame of `source` whose positions are 0 except those given.
inline std::vector<std::uint8_t> TelemetryFrameWith(
    std::initializer_list<std::pair<int, std::uint8_t>> positions,
    std::string_view source = "BJ1SF") {
  std::vector<std::uint8_t> info(71, 0);  // positions 18..88
  for (auto [position, value] : positions)
    info[static_cast<std::size_t>(position - 18)] = value;
  std::vector<std::uint8_t> log;
  logsynth::AppendKissFrame(log, logsynth::Ax25Frame("CQ", source, 0, info));
  return log;
}

inline std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline std::vector<std::uint8_t> TimestampFrame(std::string_view text) {
  std::vector<std::uint8_t> log;
  logsynth::AppendTimestampFrame(log, text);
  return log;
}

// Telemetry frames without timestamp frames, as a TNC sends them; channel 1's byte counts up.
inline std::vector<std::uint8_t> TncFrames(std::string_view source, int count, int first = 0) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> info(71, 0x40);
    info[2] = static_cast<std::uint8_t>(first + i);
    logsynth::AppendKissFrame(bytes, logsynth::Ax25Frame("CQ", source, 0, info));
  }
  return bytes;
}

// The lines of orvanel-cli --summary in its standard error: the passes and the closing counts.
inline std::vector<std::string> SummaryLines(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = err.substr(start, end - start);
    if (line.find(" pass ") != std::string::npos || line.starts_with("Summary: "))
      lines.push_back(line);
  }
  return lines;
}

inline int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A CSV without its time texts: the channel values of each line.
inline std::vector<std::string> ValueColumns(const std::string& csv) {
  std::vector<std::string> lines;
  for (const std::string& line : testing::CrLfLines(csv))
    lines.push_back(line.substr(line.find(';')));
  return lines;
}

}  // namespace orvanel::testing
