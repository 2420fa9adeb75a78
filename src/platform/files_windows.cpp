/*
 * Implements the files.h operations for Windows. Paths held as UTF-8 text go through Wide before
 * each wide C runtime or Win32 call, and names come back through PathText. System error codes
 * become UTF-8 sentence fragments through SystemError. Each descriptor, stream and handle opened
 * here is kept from child programs with _O_NOINHERIT or the "N" mode.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace orvanel::platform {
namespace {

// Converts in two passes: the first call, with no buffer, only measures, and the second fills a
// string of exactly that size. Since the byte count is passed explicitly, no terminator is counted
// or stored. Empty text returns early because a zero length makes the call fail.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate `buffer`, which LocalFree releases. The
// trailing CR, LF and full stop are trimmed so the text fits inside a longer message, so "Access
// is denied.\r\n" becomes "Access is denied".
std::string SystemError(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) {
    text.pop_back();
  }
  // A code the system has no text for leaves `text` empty, which yields the fixed phrase instead.
  return text.empty() ? "cannot be replaced" : PathText(std::filesystem::path(text));
}

}  // namespace

std::filesystem::path FsPath(const std::string& path) {
  return std::filesystem::path(Wide(path));
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::FILE* OpenRegularFileForReading(const std::string& path, std::uint64_t& size,
                                     std::string& error) {
  // Opening never waits on Windows, so only the kind of file needs checking.
  errno = 0;
  const int fd = ::_wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct _stat64 status {};
  // _S_IFMT masks the file type, so a directory or device is refused. The descriptor is closed
  // here because no stream owns it yet.
  if (::_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
    error = "it is not a regular file";
    ::_close(fd);
    return nullptr;
  }
  // Once _fdopen succeeds, the stream owns `fd`, and closing the stream closes it.
  std::FILE* file = ::_fdopen(fd, "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    ::_close(fd);
    return nullptr;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return file;
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
  // "N" is the Microsoft runtime's mode letter for a stream not inherited by child programs, so
  // "wb" is opened as L"wbN".
  return ::_wfopen(Wide(path).c_str(), Wide(std::string(mode) + "N").c_str());
}

// Not std::fopen's "x", which the older C runtime (msvcrt.dll, MinGW's default) does not know.
std::FILE* CreateNewStream(const std::string& path) {
  const std::wstring name = Wide(path);
  // _O_EXCL makes the open fail with EEXIST when the name exists, and _O_BINARY stops CR LF
  // translation.
  const int fd = ::_wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = ::_fdopen(fd, "wb");
  // The file just created is removed again, so a retry does not meet EEXIST. errno is restored
  // after the close and unlink calls.
  if (file == nullptr) {
    const int reason = errno;
    ::_close(fd);
    ::_wunlink(name.c_str());
    errno = reason;
  }
  return file;
}

// `keepPrivate` is ignored, because the only permission these files carry is the read-only
// attribute.
int CreateNewFile(const std::string& path, bool) {
  return ::_wopen(Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

std::string WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    errno = 0;
    // _write takes an unsigned count and returns an int, so each call is capped at INT_MAX / 2
    // bytes to keep the result in range. For example, 3 GiB is written over several calls, each
    // advancing by what was actually written.
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), INT_MAX / 2));
    const int n = ::_write(fd, bytes.data(), chunk);
    if (n <= 0) return errno != 0 ? std::strerror(errno) : "write error";
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string CloseFile(int fd) {
  return ::_close(fd) != 0 ? std::strerror(errno) : std::string();
}

std::string FlushToDisk(int fd) {
  // _commit is FlushFileBuffers on the file's handle.
  errno = 0;
  if (::_commit(fd) == 0) return {};
  return errno != 0 ? std::strerror(errno) : "cannot be flushed to the disk";
}

// Folders cannot be flushed on Windows; MoveFileEx with MOVEFILE_WRITE_THROUGH waits for the
// rename to reach the disk instead.
void FlushFolderToDisk(const std::string&) {}

void SetMode(int, unsigned) {}

// The read-only attribute maps to 0444 and anything else to 0666. A name that cannot be looked up
// also gives 0666.
unsigned FileMode(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0666;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
}

std::string WriteRefusal(const std::string& path) {
  errno = 0;
  // Mode 2 asks _waccess about write permission.
  if (::_waccess(Wide(path).c_str(), 2) != 0) return std::strerror(errno);
  if ((FileMode(path) & 0222u) == 0) return std::strerror(EACCES);
  return {};
}

std::string RenameReplacing(const std::string& from, const std::string& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only once the rename has reached the disk.
  if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return SystemError(::GetLastError());
}

// An open file cannot be deleted on Windows, so its writer holds it by keeping it open.
void HoldWhileWriting(int) {}

// A failure is ignored, and the file stays until a later call can delete it.
void RemoveIfAbandoned(const std::string& path) {
  ::DeleteFileW(Wide(path).c_str());
}

// Windows ends a program on Ctrl-C while its file is still open, and an open file cannot be
// deleted: the next write of the same target removes what is left.
int RememberTemporary(const std::string&) {
  return -1;
}

void ForgetTemporary(int) {}

FileLock::Outcome FileLock::Take(const std::string& path, std::string& error) {
  Release();
  // OPEN_ALWAYS creates a missing lock file. The generous sharing lets other processes open it, so
  // the byte lock below, not the open, decides who holds it.
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemError(::GetLastError());
    return Outcome::Failed;
  }
  OVERLAPPED start{};
  // The zeroed OVERLAPPED locks one byte at offset 0. Another process holding that byte makes the
  // call fail at once with ERROR_LOCK_VIOLATION.
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start)) {
    const DWORD why = ::GetLastError();
    ::CloseHandle(file);
    if (why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING) return Outcome::HeldElsewhere;
    error = SystemError(why);
    return Outcome::Failed;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return Outcome::Taken;
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // ends the lock
  handle_ = kNone;
}

void UseTextArguments(int& argc, char**& argv) {
  int count = 0;
  // If the wide command line cannot be split, `argc` and `argv` keep what the runtime gave.
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return;
  // Static so the strings outlive this call, since `argv` points into them for the rest of the
  // program.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  for (int i = 0; i < count; ++i)
    texts.push_back(PathText(std::filesystem::path(wide[i])));
  ::LocalFree(wide);
  // The pointers are taken only after `texts` has stopped growing, because a reallocation could
  // move the characters of short strings. The trailing nullptr matches argv[argc].
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

void UseBinaryStandardOutput() {
  // Text already buffered is written out before the mode changes.
  std::fflush(stdout);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

std::string UserDataFolder() {
  // Read from the wide environment, so a folder name outside the code page stays intact.
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0') return ".\\Orvanel";
  return PathText(std::filesystem::path(local) / L"Orvanel");
}

}  // namespace orvanel::platform
