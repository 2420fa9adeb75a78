// Starting the window when the user logs in. The entry the system's session reads is the only
// record of the choice, so that one removed by hand (or by the desktop's own settings) shows as
// off: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/orvanel.desktop (~/.config/autostart),
// on Linux; the value Orvanel of HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run
// on Windows. autostart_posix.cpp and autostart_windows.cpp implement this.
#pragma once

#include <string>

namespace orvanel::platform {

// Where the entry is (or would be), for the user to read: a file, or the registry value.
std::string SessionStartPlace();

// Whether the session starts the window: the entry is there and not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false in the file, as desktops' own settings write; a Run value that
// Task Manager marked as disabled).
bool StartsWithSession();

// Makes the session start `program`, the full path of the window program, replacing an earlier
// entry. Empty on success, else what failed: the file or registry value and the system's reason.
std::string StartWithSession(const std::string& program);

// Removes the entry; nothing to do when there is none. Empty on success, else what failed.
std::string StopStartingWithSession();

}  // namespace orvanel::platform
