#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace orvanel::platform {
namespace {

volatile std::sig_atomic_t* stopFlag = nullptr;

// Runs in a thread of its own that the system starts for each event.
BOOL WINAPI RequestStop(DWORD event) {
  if (stopFlag != nullptr) *stopFlag = 1;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process as soon as this returns: waiting here leaves the program's own
    // end (the last CSV lines, the recording closed) the few seconds Windows allows it, and the
    // process ends when the program does.
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void InstallStopHandlers(volatile std::sig_atomic_t& stop) {
  stopFlag = &stop;
  ::SetConsoleCtrlHandler(RequestStop, TRUE);
}

std::string SystemErrorText(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  ::LocalFree(buffer);
  // The system's texts end with a full stop and a line break, which a message of ours goes on
  // after.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' ||
                           text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "system error " + std::to_string(code);
  return PathText(std::filesystem::path(text));
}

std::string ProgramFolder() {
  std::vector<wchar_t> name(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    if (length < name.size()) {
      return PathText(std::filesystem::path(std::wstring(name.data(), length)).parent_path());
    }
    name.resize(name.size() * 2);  // cut off: a longer path
  }
}

std::string EnvironmentText(const char* name) {
  const std::filesystem::path wideName = FsPath(name);
  const wchar_t* value = ::_wgetenv(wideName.c_str());
  return value != nullptr ? PathText(std::filesystem::path(value)) : std::string();
}

std::string HomeFolder() {
  return EnvironmentText("USERPROFILE");
}

}  // namespace orvanel::platform
