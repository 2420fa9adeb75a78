#include "app/desktop_folders.h"

#include <filesystem>
#include <system_error>

namespace orvanel {
namespace {

bool Absolute(const std::string& folder) {
  return !folder.empty() && folder.front() == '/';
}

std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

// A folder as a prefix of file names: ending in exactly one "/".
std::string AsPrefix(const std::string& folder) {
  const std::string bare = WithoutTrailingSlashes(folder);
  return bare == "/" ? bare : bare + "/";
}

}  // namespace

std::vector<std::string> SettingsFileCandidates(const StartupFolders& folders) {
  std::vector<std::string> candidates;
  const auto add = [&candidates](const std::string& folder, const char* rest) {
    candidates.push_back(AsPrefix(folder) + rest);
  };
  if (!folders.programFolder.empty()) add(folders.programFolder, "conf.ini");
  if (Absolute(folders.configHome)) {
    add(folders.configHome, "orvanel/conf.ini");
  } else if (Absolute(folders.home)) {
    add(folders.home, ".config/orvanel/conf.ini");
  }
  const std::string dirs = folders.configDirs.empty() ? "/etc/xdg" : folders.configDirs;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (Absolute(dir)) add(dir, "orvanel/conf.ini");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return candidates;
}

std::string FindSettingsFile(const StartupFolders& folders) {
  for (const std::string& path : SettingsFileCandidates(folders)) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return path;
  }
  return {};
}

std::string DefaultImagePath(const std::string& programFolder, bool programFolderWritable,
                             const std::string& picturesFolder) {
  if (programFolderWritable || picturesFolder.empty()) {
    return AsPrefix(programFolder);
  }
  return AsPrefix(picturesFolder) + "Orvanel/";
}

std::string StartFolder(const std::string& currentFolder, bool currentFolderWritable,
                        const std::string& home) {
  if (home.empty()) return {};
  if (WithoutTrailingSlashes(currentFolder) == "/" || !currentFolderWritable) return home;
  return {};
}

}  // namespace orvanel
