// Every conf.ini key the program reads, as data: what File > Settings... shows and checks, and how
// a change is written back into the file without losing the user's comments and other lines.
// A new key is one more row in SettingKeys() (settings_keys.cpp), besides its parsing in
// settings.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop_folders.h"
#include "app/settings.h"

namespace orvanel {

enum class SettingKind {
  Text,    // any one line
  Folder,  // a folder (a prefix for IMAGE_PATH)
  Number,  // a number as the key's check reads it
  YesNo,   // YES, or anything else for no
  Url,     // a web address
};

struct SettingKey {
  std::string_view key;    // as written in conf.ini, upper case
  std::string_view label;  // beside the field
  SettingKind kind;
  // Shown masked; a file that holds one is readable by its owner only. A URL is a secret only
  // when it holds a user name, password or query (HoldsSecret).
  bool secret;
  std::string_view note;  // what the key does, one sentence
  // Why the program refuses `value` (without the key's name), or empty when it takes it. nullptr:
  // every one-line value is taken.
  std::string (*check)(std::string_view value);
  // The value in force, as conf.ini would write it.
  std::string (*inForce)(const Settings& settings);
};

// Every key, in the order the settings dialog shows them.
std::span<const SettingKey> SettingKeys();
// The row of `key` (any case), or nullptr.
const SettingKey* FindSettingKey(std::string_view key);

// Why the program refuses `value` for `key`, or empty when it takes it: a line break, a value
// longer than kMostSettingsValueBytes, or the key's own check.
std::string SettingProblem(const SettingKey& key, std::string_view value);
// Whether `value` of `key` is something others must not read.
bool HoldsSecret(const SettingKey& key, std::string_view value);

// The value each key of the table has in a conf.ini text (the last occurrence, trimmed, as the
// program reads it); keys the text does not set are left out.
std::vector<std::pair<std::string, std::string>> SettingValuesIn(std::string_view text);

// One change: `value` for `key`; an empty value unsets the key (the program's default holds).
struct SettingChange {
  std::string key;
  std::string value;
};

// `text` with the changes made, everything else as it was: comments, unknown keys, blank lines,
// their order and the line endings (the first line's ending is used for a new line). A set key's
// last occurrence (the one the program reads) gets the new value, keeping the key's spelling;
// earlier ones stay. A key that is not set yet goes after its commented example ("#KEY=..."), or
// at the end. An unset key's occurrences become comments.
std::string WithSettingsChanged(std::string_view text, std::span<const SettingChange> changes);

// Whether a conf.ini text holds a secret of any key.
bool SettingsHoldSecret(std::string_view text);

// Where the settings in force come from: the folders conf.ini is looked for in, the file read
// ("" when none was found) and the defaults for the keys it does not set.
struct SettingsSource {
  StartupFolders folders;
  std::string file;
  Settings defaults;
};

// The settings in force: the defaults changed by the file. The snapshot folder is made at the
// first snapshot only when it is the default one.
Settings SettingsFrom(const SettingsSource& source);
// The text of a conf.ini, "" when there is none or it cannot be read.
std::string ReadSettingsText(const std::string& path);

// Where File > Settings... writes, and what it says about it.
struct SettingsSaveResult {
  std::string writtenFile;  // the file written, which start-up reads from now on; "" if none
  std::string message;      // for the status line: what happened, and why when it failed
  bool ok = false;
};

// Writes the changes into `readFile`, the conf.ini the program read ("" when none was found: the
// user's own is made), keeping the rest of its text `readText`. A file holding a secret is written
// readable by its owner only. When `readFile` cannot be written (a system file), a copy with the
// changes goes to the user's configuration folder, which start-up reads before the system's;
// when the unwritable file is the one beside the program, which is read before any other, nothing
// is written and the message says so.
SettingsSaveResult SaveSettings(const StartupFolders& folders, const std::string& readFile,
                                std::string_view readText, std::span<const SettingChange> changes);

}  // namespace orvanel
