// Number texts shared by the screen, the chart and the files. Each takes the decimal mark, so the
// user's locale decides it at the edge and the rules stay testable under any mark.
#pragma once

#include <string>
#include <string_view>

namespace orvanel {

// The decimal mark the program writes for a locale whose mark is `localeMark` (its bytes): that
// mark when it is one byte, "." otherwise. A mark of several bytes (such as U+066B) would split
// into bytes of broken text in files and boxes that hold one byte per character.
char DecimalMarkFor(std::string_view localeMark);

// The user's decimal mark, from the locale the environment names (LC_ALL, LC_NUMERIC, LANG),
// decided by DecimalMarkFor. The window and the command line both use it, so they never differ.
char UserDecimalMark();

// "0.00": two decimals, at least one digit before the mark, no grouping. The value is first taken
// to 15 significant digits and then rounded half away from zero, so 0.075 gives 0.08. A value that
// rounds to zero is written without a minus sign.
std::string TwoDecimalText(double value, char decimalMark);
// The same text appended to `out`, without a text of its own (for files of many values).
void AppendTwoDecimalText(std::string& out, double value, char decimalMark);

// Rounded half to even and written as a 32-bit signed integer (clamped at its limits).
std::string WholeNumberText(double value);

// Rounded as WholeNumberText, then upper-case hexadecimal without leading zeros; negative values
// show their 32-bit two's complement, as the satellite's counters never are.
std::string HexText(double value);

// The shortest text with up to 15 significant digits; a whole number gives just its digits.
std::string GeneralNumberText(double value, char decimalMark);

}  // namespace orvanel
