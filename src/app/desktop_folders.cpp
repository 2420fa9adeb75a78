/*
 * Works out, mostly as plain text, where the program looks for conf.ini on Linux and on Windows,
 * and which folders serve as defaults for images and for the start. Only FindSettingsFile and
 * FolderTakesNewFiles touch the file system. StartupFoldersFrom collects the program folder, home
 * and two environment variables. SettingsFileCandidates turns these into an ordered list: the
 * program folder, then the user's configuration folder, then the system ones. FindSettingsFile
 * probes that list in order, and UserSettingsFile and ProgramSettingsFile pick from it. The
 * helpers take the Desktop value as a parameter, so paths follow the desktop passed in.
 */
#include "app/desktop_folders.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/files.h"

namespace orvanel {
namespace {

bool IsSeparator(char c, Desktop desktop) {
  return c == '/' || (desktop == Desktop::Windows && c == '\\');
}

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "/..." on Linux; "C:\...", "C:/..." or "\\server\..." on Windows, where "\..." alone depends
// on the current drive.
bool Absolute(const std::string& folder, Desktop desktop) {
  // On Windows, "C:\x" and "\\server\x" count as absolute; "\x", "C:x" and "\\\x" do not.
  if (desktop == Desktop::Linux) return !folder.empty() && folder.front() == '/';
  if (folder.size() >= 3 && IsDriveLetter(folder[0]) && folder[1] == ':' &&
      IsSeparator(folder[2], desktop)) {
    return true;
  }
  return folder.size() >= 3 && IsSeparator(folder[0], desktop) && IsSeparator(folder[1], desktop) &&
         !IsSeparator(folder[2], desktop);
}

// The folder as the desktop writes it ("\" on Windows), without separators at its end.
std::string Bare(std::string folder, Desktop desktop) {
  if (desktop == Desktop::Windows) {
    for (char& c : folder)
      if (c == '/') c = '\\';
  }
  // The "size > 1" check keeps a lone "/" as the root. "C:\" loses its backslash and becomes "C:",
  // which IsRoot accepts; "/home/u//" becomes "/home/u".
  while (folder.size() > 1 && IsSeparator(folder.back(), desktop))
    folder.pop_back();
  return folder;
}

char Separator(Desktop desktop) {
  return desktop == Desktop::Windows ? '\\' : '/';
}

// A folder as a prefix of file names: ending in exactly one separator.
std::string AsPrefix(const std::string& folder, Desktop desktop) {
  const std::string bare = Bare(folder, desktop);
  // The root "/" is already a prefix, so no second "/" is added. "C:" becomes "C:\" and "/home/u/"
  // becomes "/home/u/".
  return bare.size() == 1 && IsSeparator(bare.front(), desktop) ? bare : bare + Separator(desktop);
}

// The root of a drive or of the file system: "/", "C:\", "C:".
bool IsRoot(const std::string& folder, Desktop desktop) {
  const std::string bare = Bare(folder, desktop);
  if (desktop == Desktop::Linux) return bare == "/";
  return bare.size() == 2 && IsDriveLetter(bare[0]) && bare[1] == ':';
}

std::vector<std::string> LinuxCandidates(const StartupFolders& folders) {
  constexpr Desktop kLinux = Desktop::Linux;
  std::vector<std::string> candidates;
  const auto add = [&candidates](const std::string& folder, const char* rest) {
    candidates.push_back(AsPrefix(folder, kLinux) + rest);
  };
  if (!folders.programFolder.empty()) add(folders.programFolder, "conf.ini");
  // A configuration home that is empty or relative is ignored in favour of the home folder; if
  // neither is absolute, no user candidate is added.
  if (Absolute(folders.configHome, kLinux)) {
    add(folders.configHome, "orvanel/conf.ini");
  } else if (Absolute(folders.home, kLinux)) {
    add(folders.home, ".config/orvanel/conf.ini");
  }
  // XDG_CONFIG_DIRS is a colon-separated list, and /etc/xdg is used when it is empty. Each
  // absolute entry adds a candidate in order and relative or empty entries are skipped:
  // "/etc/xdg:rel:/opt/x" adds /etc/xdg/orvanel/conf.ini and /opt/x/orvanel/conf.ini.
  const std::string dirs = folders.configDirs.empty() ? "/etc/xdg" : folders.configDirs;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (Absolute(dir, kLinux)) add(dir, "orvanel/conf.ini");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return candidates;
}

std::vector<std::string> WindowsCandidates(const StartupFolders& folders) {
  constexpr Desktop kWindows = Desktop::Windows;
  std::vector<std::string> candidates;
  const auto add = [&candidates](const std::string& folder, const char* rest) {
    candidates.push_back(AsPrefix(folder, kWindows) + rest);
  };
  if (!folders.programFolder.empty()) add(folders.programFolder, "conf.ini");
  if (Absolute(folders.configHome, kWindows)) {
    add(folders.configHome, "Orvanel\\conf.ini");
  } else if (Absolute(folders.home, kWindows)) {
    add(folders.home, "AppData\\Roaming\\Orvanel\\conf.ini");
  }
  // On Windows configDirs holds the single ProgramData folder, not a list.
  if (Absolute(folders.configDirs, kWindows)) add(folders.configDirs, "Orvanel\\conf.ini");
  return candidates;
}

}  // namespace

StartupFolders StartupFoldersFrom(std::string programFolder, std::string home,
                                  const Environment& environment, Desktop desktop) {
  StartupFolders folders;
  folders.programFolder = std::move(programFolder);
  folders.home = std::move(home);
  folders.desktop = desktop;
  const bool windows = desktop == Desktop::Windows;
  // An unset variable is expected as an empty result, which the candidate builders skip because it
  // is not absolute.
  folders.configHome = environment(windows ? "APPDATA" : "XDG_CONFIG_HOME");
  folders.configDirs = environment(windows ? "ProgramData" : "XDG_CONFIG_DIRS");
  return folders;
}

std::vector<std::string> SettingsFileCandidates(const StartupFolders& folders) {
  return folders.desktop == Desktop::Windows ? WindowsCandidates(folders)
                                             : LinuxCandidates(folders);
}

std::string ProgramSettingsFile(const StartupFolders& folders) {
  if (folders.programFolder.empty()) return {};
  return AsPrefix(folders.programFolder, folders.desktop) + "conf.ini";
}

std::string UserSettingsFile(const StartupFolders& folders) {
  // The program folder is removed so the first candidate is the user's own file. The result is
  // empty when neither the configuration home nor home is absolute, because the first candidate
  // would then be a system folder.
  StartupFolders userOnly = folders;
  userOnly.programFolder.clear();
  const std::vector<std::string> candidates = SettingsFileCandidates(userOnly);
  const bool known =
      Absolute(folders.configHome, folders.desktop) || Absolute(folders.home, folders.desktop);
  return known && !candidates.empty() ? candidates.front() : std::string();
}

std::string FindSettingsFile(const StartupFolders& folders) {
  for (const std::string& path : SettingsFileCandidates(folders)) {
    std::error_code error;
    // The error_code overload makes an unreadable path count as absent instead of throwing; the
    // first regular file in candidate order wins.
    if (std::filesystem::is_regular_file(platform::FsPath(path), error)) return path;
  }
  return {};
}

std::string DefaultImagePath(const std::string& programFolder, bool programFolderWritable,
                             const std::string& picturesFolder, Desktop desktop) {
  // Images go to the program folder when it is writable or no pictures folder is known; otherwise
  // to an Orvanel folder inside the pictures folder.
  if (programFolderWritable || picturesFolder.empty()) {
    return AsPrefix(programFolder, desktop);
  }
  return AsPrefix(picturesFolder, desktop) + "Orvanel" + Separator(desktop);
}

std::string StartFolder(const std::string& currentFolder, bool currentFolderWritable,
                        const std::string& home, Desktop desktop) {
  // Returns home only when the current folder is a root or cannot be written; an empty result
  // keeps the current folder.
  if (home.empty()) return {};
  if (IsRoot(currentFolder, desktop) || !currentFolderWritable) return home;
  return {};
}

bool FolderTakesNewFiles(const std::string& folder) {
  std::random_device random;
  const std::filesystem::path base = platform::FsPath(folder.empty() ? "." : folder);
  // Tries up to four random names, and an empty folder means the current one. A name collision
  // tries another name; any other failure, or four collisions, gives false. The test file is
  // removed afterwards, and a failed removal is ignored.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string name = ".orvanel-write-test-" + std::to_string(random()) + ".tmp";
    const std::string path = platform::PathText(base / name);
    const int fd = platform::CreateNewFile(path, true);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // another program's test file of the same name
      return false;
    }
    platform::CloseFile(fd);
    std::error_code ignored;
    std::filesystem::remove(platform::FsPath(path), ignored);
    return true;
  }
  return false;
}

}  // namespace orvanel
