#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/process.h"

namespace orvanel::platform {
namespace {

constexpr std::string_view kEntryName = "orvanel.desktop";

// The folder the session's autostart entries are read from; empty when no home is known. The XDG
// rules ignore a relative XDG_CONFIG_HOME.
std::string AutostartFolder() {
  const std::string config = EnvironmentText("XDG_CONFIG_HOME");
  if (config.starts_with('/')) return config + "/autostart";
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/.config/autostart";
}

std::string EntryPath() {
  const std::string folder = AutostartFolder();
  return folder.empty() ? std::string() : folder + "/" + std::string(kEntryName);
}

// Whether `text` is UTF-8, which a desktop entry's every value must be.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// `text` as a desktop entry's string value: a backslash is written doubled.
std::string StringValue(std::string_view text) {
  std::string value;
  for (const char c : text) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// The Exec= value that starts `program` and nothing else, as the desktop entry rules write it:
// quoted when it holds a character the launcher would read otherwise, '%' doubled (field codes),
// and every backslash doubled once more for the value's own escapes. Empty, with `error` set,
// for a path no entry can hold.
std::string ExecValue(const std::string& program, std::string& error) {
  if (!program.starts_with('/')) {
    error = "the program's path " + program + " is not a full path";
    return {};
  }
  if (!IsUtf8(program)) {
    error = "the program's path " + program + " is not UTF-8 text, which a desktop entry needs";
    return {};
  }
  for (const char c : program) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      error = "the program's path holds a control character, which a desktop entry cannot hold";
      return {};
    }
  }
  constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";
  const bool quoted = program.find_first_of(kReserved) != std::string::npos;
  std::string argument;
  for (const char c : program) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    argument += c;
  }
  if (quoted) argument = '"' + argument + '"';
  std::string value;
  for (const char c : argument) {
    if (c == '%') value += '%';
    value += c;
  }
  return StringValue(value);
}

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string SessionStartPlace() {
  const std::string path = EntryPath();
  return path.empty() ? "~/.config/autostart/" + std::string(kEntryName) : path;
}

bool StartsWithSession() {
  const std::string path = EntryPath();
  if (path.empty()) return false;
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) return false;
  bool inMainGroup = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = Trimmed(line);
    if (text.starts_with('[')) {
      inMainGroup = text == "[Desktop Entry]";
      continue;
    }
    const auto equals = text.find('=');
    if (!inMainGroup || equals == std::string::npos) continue;
    const std::string key = Trimmed(std::string_view(text).substr(0, equals));
    const std::string value = Trimmed(std::string_view(text).substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::string StartWithSession(const std::string& program) {
  const std::string folder = AutostartFolder();
  if (folder.empty()) return "Could not start Orvanel at log-in: no home folder is known (HOME)";
  const std::string path = folder + "/" + std::string(kEntryName);
  std::string error;
  const std::string exec = ExecValue(program, error);
  if (exec.empty()) return "Could not write " + path + ": " + error;
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Orvanel\n"
      "Comment=Decode the telemetry of the XW-2E and XW-2F satellites, started at log-in\n"
      "Exec=" +
      exec +
      "\n"
      // The session skips the entry once the program is gone (uninstalled, a copy deleted).
      "TryExec=" +
      StringValue(program) +
      "\n"
      "Icon=org.orvanel.Orvanel\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";

  std::error_code made;
  std::filesystem::create_directories(FsPath(folder), made);
  if (made) return "Could not make the folder " + folder + ": " + made.message();
  // Written beside the entry and renamed over it, so that a full disk leaves the old one whole.
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  const int fd = CreateNewFile(temporary, false);
  if (fd < 0) return "Could not write " + path + ": " + std::strerror(errno);
  error = WriteAll(fd, entry);
  if (error.empty()) error = FlushToDisk(fd);
  const std::string closed = CloseFile(fd);
  if (error.empty()) error = closed;
  if (error.empty()) error = RenameReplacing(temporary, path);
  if (!error.empty()) {
    ::unlink(temporary.c_str());
    return "Could not write " + path + ": " + error;
  }
  FlushFolderToDisk(folder);
  return {};
}

std::string StopStartingWithSession() {
  const std::string path = EntryPath();
  if (path.empty()) return {};  // no home, so no entry either
  std::error_code removed;
  std::filesystem::remove(FsPath(path), removed);
  if (removed) return "Could not remove " + path + ": " + removed.message();
  return {};
}

}  // namespace orvanel::platform
