// The order of file names in the selection list: ignoring case in every script, the same under
// every locale.
#pragma once

#include <string>
#include <string_view>

namespace orvanel {

// `name` with every letter of its UTF-8 text in lower case; bytes that are not UTF-8 stay as they
// are. Comparing two such keys byte by byte compares the names ignoring case.
std::string CaseFoldedKey(std::string_view name);
// The same, appended to `key`.
void AppendCaseFoldedKey(std::string& key, std::string_view name);
// What the key makes of an ASCII byte (below 0x80).
inline char FoldedAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace orvanel
