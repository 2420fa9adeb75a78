// The folders an installed program uses on the desktop: where conf.ini is looked for, where
// snapshots go by default and which folder "the current folder" is. The window's main asks the
// system for the folders and passes them in, so these rules are tested with folders of a test's
// own, and the Windows rules are tested on Linux as well.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvanel {

// Whose rules: Linux's (XDG folders, "/" paths) or Windows's (%APPDATA%, "C:\" and "\\server\"
// paths). The program follows the system it was built for; tests name either.
enum class Desktop { Linux, Windows };
#ifdef _WIN32
inline constexpr Desktop kThisDesktop = Desktop::Windows;
#else
inline constexpr Desktop kThisDesktop = Desktop::Linux;
#endif

struct StartupFolders {
  std::string programFolder;  // the folder of the program file
  std::string configHome;     // $XDG_CONFIG_HOME; on Windows %APPDATA% (empty when unset)
  std::string configDirs;     // $XDG_CONFIG_DIRS; on Windows %ProgramData% (empty when unset)
  std::string home;           // $HOME; on Windows the user's profile folder
  Desktop desktop = kThisDesktop;
};

// The value of an environment variable, "" when unset.
using Environment = std::function<std::string(const char* name)>;

// The folders of `desktop` with configHome and configDirs read from its environment variables:
// XDG_CONFIG_HOME and XDG_CONFIG_DIRS on Linux, APPDATA and ProgramData on Windows.
StartupFolders StartupFoldersFrom(std::string programFolder, std::string home,
                                  const Environment& environment, Desktop desktop = kThisDesktop);

// Where conf.ini is looked for, first to last: beside the program (a folder of its own keeps
// working as before, for portable use), then the user's configuration folder, then the system's.
// On Linux: $XDG_CONFIG_HOME/orvanel (~/.config/orvanel when that is unset or not absolute), then
// each folder of $XDG_CONFIG_DIRS (/etc/xdg when unset) with "/orvanel"; relative folders are
// skipped, as the XDG rules say. On Windows: %APPDATA%\Orvanel (the profile's
// AppData\Roaming\Orvanel when that is unset or not absolute), then %ProgramData%\Orvanel; every
// path is written with "\".
std::vector<std::string> SettingsFileCandidates(const StartupFolders& folders);

// The conf.ini beside the program, which is read before any other; "" when the program's folder
// is unknown.
std::string ProgramSettingsFile(const StartupFolders& folders);
// The user's own conf.ini, read before the system's; "" when neither the configuration folder nor
// the home folder is known.
std::string UserSettingsFile(const StartupFolders& folders);

// The first of those that is a file, or "" when there is none (the defaults then hold).
std::string FindSettingsFile(const StartupFolders& folders);

// The snapshot folder when conf.ini sets no IMAGE_PATH: beside the program, as always, unless
// that folder cannot be written (an installed program in /usr/bin or C:\Program Files); then
// "Orvanel" in the user's pictures folder. Both end with the folder separator, as IMAGE_PATH is a
// prefix.
std::string DefaultImagePath(const std::string& programFolder, bool programFolderWritable,
                             const std::string& picturesFolder, Desktop desktop = kThisDesktop);

// The folder to change into at start, or "" to stay. A program started from a desktop menu may
// run in "/" or "C:\" (or another folder it cannot write, such as its own under Program Files or
// System32), where the CSV export could never be written; it goes to the home folder instead. A
// program started in a writable folder stays there.
std::string StartFolder(const std::string& currentFolder, bool currentFolderWritable,
                        const std::string& home, Desktop desktop = kThisDesktop);

// Whether a new file can be made in `folder`, found by making one and removing it again. Asking
// Qt is not enough on Windows: without its NTFS permission checks turned on, QFileInfo only looks
// at the read-only attribute, so a folder under C:\Program Files looks writable.
bool FolderTakesNewFiles(const std::string& folder);

}  // namespace orvanel
