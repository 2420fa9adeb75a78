/*
 * Lays out orvanel-cli's help through CLI11's formatter hooks. make_option puts each option's name
 * and value name on one line indented by two, then its note wrapped six columns in.
 * make_description wraps the program's description to the full width and adds a blank line after
 * it. WrapHelpText splits text at line feeds into paragraphs and fills each line greedily with
 * words.
 */
#include "app/cli_help.h"

#include <algorithm>

namespace orvanel {
namespace {

constexpr std::size_t kOptionIndent = 2;
constexpr std::size_t kNoteIndent = 6;

}  // namespace

// Runs of blanks between words collapse to one. An empty paragraph still gives a line of just the
// margin, so blank lines in `text` survive. Example: indent 6, width 80, a 70-character line and a
// 4-character word give 6+70+1+4 = 81 > 80, so the line is written out first.
std::string WrapHelpText(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out;
  const std::string margin(indent, ' ');
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view paragraph = text.substr(0, end);
    std::string line;
    while (!paragraph.empty()) {
      const std::size_t wordStart = paragraph.find_first_not_of(' ');
      if (wordStart == std::string_view::npos) break;
      paragraph.remove_prefix(wordStart);
      // find gives npos when no blank follows, and min turns that into the paragraph's end.
      const std::size_t wordEnd = std::min(paragraph.find(' '), paragraph.size());
      const std::string_view word = paragraph.substr(0, wordEnd);
      paragraph.remove_prefix(wordEnd);
      // An empty line never breaks, so a word wider than the line is placed alone instead of
      // looping.
      if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
        out += margin + line + "\n";
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    out += margin + line + "\n";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string CliHelpFormatter::make_description(const CLI::App* app) const {
  const std::string& description = app->get_description();
  // A blank line between the description and the usage line.
  return description.empty() ? std::string() : WrapHelpText(description, 0, kHelpWidth) + "\n";
}

std::string CliHelpFormatter::make_option(const CLI::Option* option, bool isPositional) const {
  std::string out = std::string(kOptionIndent, ' ') + make_option_name(option, isPositional) +
                    make_option_opts(option) + "\n";
  const std::string note = make_option_desc(option);
  if (!note.empty()) out += WrapHelpText(note, kNoteIndent, kHelpWidth);
  return out;
}

std::string CliHelpFormatter::make_option_opts(const CLI::Option* option) const {
  const std::string valueName = option->get_type_name();
  // A type size of zero marks a flag, which takes no value name.
  if (option->get_type_size() == 0 || valueName.empty()) return {};  // a flag
  std::string opts = " " + valueName;
  // This maximum marks an option taking any number of values, hence " ...".
  if (option->get_expected_max() == CLI::detail::expected_max_vector_size) opts += " ...";
  return opts;
}

}  // namespace orvanel
