#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/followed_file.h"
#include "platform/process.h"

namespace orvanel::platform {
namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string LastErrorText() {
  return SystemErrorText(static_cast<int>(::GetLastError()));
}

// Every kind of sharing: the writer goes on appending, and may rename or delete the log while it
// is open here (_wopen does not share deletion, so a rotating writer would fail).
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool FactsOf(HANDLE handle, FileFacts& facts, std::string& error) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    error = LastErrorText();
    return false;
  }
  facts.volume = info.dwVolumeSerialNumber;
  facts.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                  ::GetFileType(handle) == FILE_TYPE_DISK;
  FILE_STANDARD_INFO standard{};
  facts.deleted =
      ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof(standard)) &&
      standard.DeletePending;
  return true;
}

}  // namespace

bool NamedFileFacts(const std::string& path, FileFacts& facts, std::string& error) {
  // Asks for no access to the contents, so that even a writer that shares nothing is no obstacle;
  // the backup flag lets a folder be opened too (to be told apart).
  const HANDLE handle = ::CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return false;
  }
  const bool known = FactsOf(handle, facts, error);
  ::CloseHandle(handle);
  return known;
}

bool FollowedFile::Open(const std::string& path, std::string& error) {
  Close();
  // No security attributes: the handle is not inherited by child programs.
  const HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

void FollowedFile::Close() {
  if (handle_ == kClosed) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

bool FollowedFile::Facts(FileFacts& facts, std::string& error) const {
  return FactsOf(reinterpret_cast<HANDLE>(handle_), facts, error);
}

std::int64_t FollowedFile::Read(std::uint8_t* into, std::size_t size, std::string& error) {
  DWORD read = 0;
  const auto most = static_cast<DWORD>(std::min<std::size_t>(size, INT_MAX));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), into, most, &read, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;
    error = SystemErrorText(static_cast<int>(code));
    return -1;
  }
  return read;
}

}  // namespace orvanel::platform
