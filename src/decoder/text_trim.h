// Cutting the blanks off both ends of a text, for every reader of lines and fields.
#pragma once

#include <string_view>

namespace orvanel {

// `text` without the characters of `blanks` at either end (a view into `text`).
constexpr std::string_view TrimmedOf(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Without spaces and tabs at either end: fields within a line (conf.ini, logs, the go-to box).
constexpr std::string_view TrimBlanks(std::string_view text) {
  return TrimmedOf(text, " \t");
}

// Without spaces, tabs, CR and LF at either end: lines as a server or a file may end them.
constexpr std::string_view TrimBlanksAndLineEnds(std::string_view text) {
  return TrimmedOf(text, " \t\r\n");
}

}  // namespace orvanel
