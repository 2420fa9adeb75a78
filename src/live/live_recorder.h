// The log of a live connection: the stamped stream written to a .kss file as it arrives, flushed
// with every write so that a crash or a pulled plug loses at most the frame in flight. A log that
// cannot be written never stops the reception: the recorder says why and drops the bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace orvanel {

// MAX_RECORDING_MB counts megabytes of 10^6 bytes, 100 by default.
inline constexpr std::uint64_t kBytesPerMb = 1000000;
inline constexpr int kDefaultRecordingMb = 100;

// "live-YYYYMMDD-hhmmssZ.kss" for a connection that started at `startMs` (milliseconds since 1970
// UTC).
std::string LiveLogName(std::uint64_t startMs);

class LiveRecorder {
 public:
  // Creates the file at `path` (and its folder); an existing file is never overwritten.
  bool Open(const std::string& path);
  // Writes and flushes; on failure the log is closed and Error() says why.
  void Write(std::string_view bytes);
  void Close();

  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }
  std::uint64_t BytesWritten() const { return written_; }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_;
  std::string error_;
  std::uint64_t written_ = 0;
};

}  // namespace orvanel
