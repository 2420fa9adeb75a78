// The layout of orvanel-cli --help: each option with its value name alone on a line, its note
// indented below, wrapped to a terminal's width. The notes say which options go together, so the
// lists of needed and excluded options CLI11 would add are left out.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanel {

inline constexpr std::size_t kHelpWidth = 80;

// `text` wrapped at blanks into lines of at most `width` columns, each starting with `indent`
// blanks and ending with a line feed; a line feed in `text` starts a new line. A word longer than
// a line stands alone on one.
std::string WrapHelpText(std::string_view text, std::size_t indent, std::size_t width);

class CliHelpFormatter final : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override;
  std::string make_option(const CLI::Option* option, bool isPositional) const override;
  // The value name alone: no validator names, defaults, needed or excluded options.
  std::string make_option_opts(const CLI::Option* option) const override;
};

}  // namespace orvanel
