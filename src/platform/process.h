// What differs between Linux and Windows for a program that runs until it is told to stop: how
// the user asks it to stop, and the system's own words for its error numbers.
// process_posix.cpp and process_windows.cpp implement this.
#pragma once

#include <csignal>
#include <string>

namespace orvanel::platform {

// Sets `stop` to 1 when the user asks the program to end: SIGINT or SIGTERM on Linux (which no
// longer end it; SIGPIPE is ignored, so a closed pipe is a write error), Ctrl-C, Ctrl-Break or
// closing the console window on Windows. Waits that check `stop` then end within their period.
// Once per program; `stop` must outlive it.
void InstallStopHandlers(volatile std::sig_atomic_t& stop);

// The system's text for an error number (errno on Linux, a Windows or Winsock error code on
// Windows), in UTF-8 on Windows.
std::string SystemErrorText(int code);

// The folder of the running program's file; empty when the system does not say.
std::string ProgramFolder();
// The value of the environment variable `name` as text (UTF-8 on Windows, where the narrow
// environment holds only what the code page can say); empty when it is not set.
std::string EnvironmentText(const char* name);
// The user's home folder: $HOME on Linux, %USERPROFILE% on Windows.
std::string HomeFolder();

}  // namespace orvanel::platform
