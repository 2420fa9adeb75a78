// The folders an installed program uses on a Linux desktop: where conf.ini is looked for, where
// snapshots go by default and which folder "the current folder" is. The window's main asks the
// system for the folders and passes them in, so these rules are tested with folders of a test's
// own.
#pragma once

#include <string>
#include <vector>

namespace orvanel {

struct StartupFolders {
  std::string programFolder;  // the folder of the program file, without a trailing "/"
  std::string configHome;     // $XDG_CONFIG_HOME as set (empty when unset)
  std::string configDirs;     // $XDG_CONFIG_DIRS as set (empty when unset)
  std::string home;           // $HOME
};

// Where conf.ini is looked for, first to last: beside the program (a folder of its own keeps
// working as before, for portable use), then the user's configuration folder
// ($XDG_CONFIG_HOME/orvanel, ~/.config/orvanel when that is unset or not absolute), then each
// folder of $XDG_CONFIG_DIRS (/etc/xdg when unset) with "/orvanel". Relative folders are skipped,
// as the XDG rules say.
std::vector<std::string> SettingsFileCandidates(const StartupFolders& folders);

// The first of those that is a file, or "" when there is none (the defaults then hold).
std::string FindSettingsFile(const StartupFolders& folders);

// The snapshot folder when conf.ini sets no IMAGE_PATH: beside the program, as always, unless
// that folder cannot be written (an installed program in /usr/bin); then "Orvanel" in the user's
// pictures folder. Both end with "/", as IMAGE_PATH is a prefix.
std::string DefaultImagePath(const std::string& programFolder, bool programFolderWritable,
                             const std::string& picturesFolder);

// The folder to change into at start, or "" to stay. A program started from a desktop menu may
// run in "/" (or another folder it cannot write), where the CSV export could never be written;
// it goes to the home folder instead. A program started in a writable folder stays there.
std::string StartFolder(const std::string& currentFolder, bool currentFolderWritable,
                        const std::string& home);

}  // namespace orvanel
