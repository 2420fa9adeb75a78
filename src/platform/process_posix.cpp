/*
 * Linux side of stopping and of system texts: a signal handler sets the flag given to
 * InstallStopHandlers, and with no restart a wait in the system ends at once, so a loop checking
 * the flag sees it. The rest reads errno texts, /proc and the environment.
 */
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/process.h"

namespace orvanel::platform {
namespace {

volatile std::sig_atomic_t* stopFlag = nullptr;

extern "C" void RequestStop(int) {
  if (stopFlag != nullptr) *stopFlag = 1;
}

}  // namespace

void InstallStopHandlers(volatile std::sig_atomic_t& stop) {
  stopFlag = &stop;
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a wait in the system ends at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

std::string SystemErrorText(int code) {
  return std::strerror(code);
}

std::string ProgramFolder() {
  std::error_code error;
  // The link /proc/self/exe names the running program's file; when it cannot be read the folder is
  // empty.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.parent_path().string();
}

std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder() {
  return EnvironmentText("HOME");
}

}  // namespace orvanel::platform
