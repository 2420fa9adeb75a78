// A log followed while another program appends to it. The writer must be able to go on writing,
// and to rotate the log (rename it away, put a new file under its name) or delete it, while it is
// open here; a rotation shows as another file under the name, a log written anew as one shorter
// than what was read. followed_file_posix.cpp and followed_file_windows.cpp implement this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvanel::platform {

// What tells one file from another, and how long it is now.
struct FileFacts {
  // st_dev and st_ino on Linux; the volume's serial number and the file index on Windows.
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  bool regular = false;
  // Deleted while open: no name leads to it any more (Linux), or it goes when the last handle is
  // closed and holds its name until then (Windows).
  bool deleted = false;

  bool SameFileAs(const FileFacts& other) const {
    return volume == other.volume && index == other.index;
  }
};

// The facts of the file a name stands for now; false (with the system's reason in `error`) when
// there is none or it cannot be looked at.
bool NamedFileFacts(const std::string& path, FileFacts& facts, std::string& error);

class FollowedFile {
 public:
  FollowedFile() = default;
  ~FollowedFile() { Close(); }
  FollowedFile(const FollowedFile&) = delete;
  FollowedFile& operator=(const FollowedFile&) = delete;

  // Opens `path` for reading without waiting for a writer (a pipe) and without passing it to
  // child programs, sharing it with writers, renames and deletion. False, with the system's
  // reason in `error`, when it cannot be opened.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return handle_ != kClosed; }
  void Close();

  // The facts of the open file; false with the reason in `error`.
  bool Facts(FileFacts& facts, std::string& error) const;
  // Reads at most `size` bytes from where the last read ended: how many were read, 0 at the end
  // of the file, -1 with the reason in `error`.
  std::int64_t Read(std::uint8_t* into, std::size_t size, std::string& error);

 private:
  // A descriptor on Linux, a HANDLE on Windows.
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
};

}  // namespace orvanel::platform
