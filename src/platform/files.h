// The few file operations that differ between Linux and Windows. The program holds paths as text:
// bytes as the system gives them on Linux, UTF-8 on Windows, where the system's names are wide.
// files_posix.cpp and files_windows.cpp implement this; everything else uses the standard library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvanel::platform {

// The characters that end a folder's name in a path.
#ifdef _WIN32
inline constexpr std::string_view kFolderSeparators = "\\/";
#else
inline constexpr std::string_view kFolderSeparators = "/";
#endif

// The path the file system knows for a path the program holds as text, and back.
std::filesystem::path FsPath(const std::string& path);
std::string PathText(const std::filesystem::path& path);

// Opens a regular file for reading without waiting for a writer (a pipe) and without passing it to
// child programs. Returns nullptr with `error` set for anything else; `size` is its size now.
std::FILE* OpenRegularFileForReading(const std::string& path, std::uint64_t& size,
                                     std::string& error);

// Opens `path` with std::fopen's `mode` ("wb", "rb"); not passed to child programs.
std::FILE* OpenStream(const std::string& path, const char* mode);

// Creates `path`, which must not exist yet, as a stream for writing bytes; not passed to child
// programs. nullptr and errno on failure (EEXIST when something of that name exists).
std::FILE* CreateNewStream(const std::string& path);

// Creates `path`, which must not exist yet, for writing; -1 and errno on failure. `keepPrivate`
// makes it readable by its owner only until the caller sets its mode.
int CreateNewFile(const std::string& path, bool keepPrivate);
// Writes all of `bytes` to `fd`; the system's reason on failure, empty on success.
std::string WriteAll(int fd, std::string_view bytes);
// Closes `fd`; the system's reason on failure (a delayed write error), empty on success.
std::string CloseFile(int fd);
// Waits until the bytes written through `fd` are on the disk, so that a file renamed into place
// after it is never found empty after a power cut; the system's reason on failure, empty on
// success and where the file cannot be flushed at all (a pipe, a file system without it).
std::string FlushToDisk(int fd);
// Puts the folder's own changes (a file renamed into it) on the disk where the system allows it;
// nothing happens where it does not (Windows renames through to the disk already).
void FlushFolderToDisk(const std::string& folder);
// Sets the permission bits of the file open as `fd` (no-op where files have none).
void SetMode(int fd, unsigned mode);

// The permission bits of an existing file.
unsigned FileMode(const std::string& path);
// Why the user may not write the existing file `path` (empty if they may): the system's own
// answer, and "Permission denied" for a file that nobody may write, even for an administrator.
std::string WriteRefusal(const std::string& path);

// Renames `from` to `to`, replacing `to`; the system's reason on failure.
std::string RenameReplacing(const std::string& from, const std::string& to);

// Marks the temporary being written through `fd` as in use, so that RemoveIfAbandoned leaves it
// to its writer.
void HoldWhileWriting(int fd);
// Removes a temporary that no writer holds any more (one left by a killed program).
void RemoveIfAbandoned(const std::string& path);

// Temporaries in flight: removed if SIGINT or SIGTERM ends the program while they are written,
// before the signal takes its usual course. Remember returns a slot for Forget (-1 when none is
// free or the system cannot remove files from a signal handler).
int RememberTemporary(const std::string& path);
void ForgetTemporary(int slot);

// An exclusive lock on the file `path` (made when missing, and left in place), which other
// processes asking for the same file are refused at once while it is held: flock on Linux,
// LockFileEx on Windows. The system releases it when the process ends, however it ends.
class FileLock {
 public:
  enum class Outcome { Taken, HeldElsewhere, Failed };
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { Release(); }

  // On Failed, `error` says why (the system's reason).
  Outcome Take(const std::string& path, std::string& error);
  void Release();
  bool Held() const { return handle_ != kNone; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // a file descriptor, or a HANDLE on Windows
};

// Makes `argv` hold the program's arguments as text: unchanged on Linux; on Windows, where `argv`
// holds only what the code page can say, UTF-8 from the wide command line.
void UseTextArguments(int& argc, char**& argv);
// Standard output passes bytes unchanged (Windows would write CR LF for every LF).
void UseBinaryStandardOutput();

// The program's folder in the user's data folder, where both programs keep what they make for
// the user (recordings of live reception, forwarding queues, downloads, the station log):
// $XDG_DATA_HOME/orvanel (~/.local/share/orvanel) on Linux, %LOCALAPPDATA%\Orvanel on Windows.
// Not created here. "./orvanel" when the system names no such folder.
std::string UserDataFolder();

}  // namespace orvanel::platform
