// The Run key rather than a shortcut in the Startup folder: one registry value, no COM, and the
// user sees and switches it in Task Manager's Startup tab and in Settings > Apps > Startup.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <filesystem>

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/process.h"

namespace orvanel::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where Task Manager keeps a Run value's switch: the first byte odd means disabled.
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kValueName[] = L"Orvanel";
constexpr char kPlace[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Orvanel";

bool SwitchedOffInTaskManager() {
  BYTE state[12] = {};
  DWORD size = sizeof state;
  const LONG result = ::RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, kValueName, RRF_RT_REG_BINARY,
                                     nullptr, state, &size);
  return result == ERROR_SUCCESS && size > 0 && (state[0] & 1) != 0;
}

// Removes the value `name` of HKCU\`key`; ERROR_SUCCESS also when there was none.
LONG RemoveValue(const wchar_t* key, const wchar_t* name) {
  HKEY opened = nullptr;
  LONG result = ::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, &opened);
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (result != ERROR_SUCCESS) return result;
  result = ::RegDeleteValueW(opened, name);
  ::RegCloseKey(opened);
  return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

}  // namespace

std::string SessionStartPlace() {
  return kPlace;
}

bool StartsWithSession() {
  DWORD size = 0;
  const LONG result =
      ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName,
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, &size);
  return result == ERROR_SUCCESS && !SwitchedOffInTaskManager();
}

std::string StartWithSession(const std::string& program) {
  const std::filesystem::path path = FsPath(program);
  if (!path.is_absolute()) {
    return std::string("Could not write ") + kPlace + ": the program's path " + program +
           " is not a full path";
  }
  // Quoted, as the path may hold blanks ("C:\Program Files\...").
  const std::wstring command = L"\"" + path.wstring() + L"\"";
  HKEY key = nullptr;
  LONG result = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr);
  if (result == ERROR_SUCCESS) {
    result =
        ::RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
  }
  if (result != ERROR_SUCCESS) {
    return std::string("Could not write ") + kPlace + ": " +
           SystemErrorText(static_cast<int>(result));
  }
  // An entry switched off in Task Manager would stay off; the user has just asked for it on.
  RemoveValue(kApprovedKey, kValueName);
  return {};
}

std::string StopStartingWithSession() {
  const LONG result = RemoveValue(kRunKey, kValueName);
  if (result != ERROR_SUCCESS) {
    return std::string("Could not remove ") + kPlace + ": " +
           SystemErrorText(static_cast<int>(result));
  }
  return {};
}

}  // namespace orvanel::platform
