#include "telemetry/number_text.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace orvanel {
namespace {

std::int32_t RoundHalfEvenToInt32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::nearbyint(value);  // the default rounding mode is half to even
  if (rounded <= std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

// Adds one to a string of decimal digits.
void Increment(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

char DecimalMarkFor(std::string_view localeMark) {
  return localeMark.size() == 1 ? localeMark.front() : '.';
}

char UserDecimalMark() {
  // The process keeps its own numeric locale (the C library's number parsing relies on "."); the
  // user's is looked up and put back at once.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  char mark = '.';
  if (std::setlocale(LC_NUMERIC, "") != nullptr) {
    const std::lconv* conventions = std::localeconv();
    if (conventions != nullptr && conventions->decimal_point != nullptr) {
      mark = DecimalMarkFor(conventions->decimal_point);
    }
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  return mark;
}

std::string TwoDecimalText(double value, char decimalMark) {
  if (!std::isfinite(value)) return GeneralNumberText(value, decimalMark);

  // 15 significant digits: d.dddddddddddddde+XX
  char buffer[32];
  const auto result = std::to_chars(std::begin(buffer), std::end(buffer), std::fabs(value),
                                    std::chars_format::scientific, 14);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  digits.reserve(15);
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);

  // The digits of value * 100 before its decimal point, rounded on the next digit.
  const long keep = static_cast<long>(exponent) + 3;
  std::string hundredths;
  if (keep <= 0) {
    hundredths = (keep == 0 && digits[0] >= '5') ? "1" : "0";
  } else if (keep >= static_cast<long>(digits.size())) {
    hundredths = digits + std::string(static_cast<std::size_t>(keep) - digits.size(), '0');
  } else {
    hundredths = digits.substr(0, static_cast<std::size_t>(keep));
    if (digits[static_cast<std::size_t>(keep)] >= '5') Increment(hundredths);
  }
  const auto firstNonZero = hundredths.find_first_not_of('0');
  const bool isZero = firstNonZero == std::string::npos;
  hundredths.erase(0, std::min(firstNonZero, hundredths.size()));
  if (hundredths.size() < 3) hundredths.insert(0, 3 - hundredths.size(), '0');

  std::string out;
  if (value < 0 && !isZero) out.push_back('-');
  out.append(hundredths, 0, hundredths.size() - 2);
  out.push_back(decimalMark);
  out.append(hundredths, hundredths.size() - 2, 2);
  return out;
}

std::string WholeNumberText(double value) {
  return std::to_string(RoundHalfEvenToInt32(value));
}

std::string HexText(double value) {
  char buffer[16];
  const auto result = std::to_chars(std::begin(buffer), std::end(buffer),
                                    static_cast<std::uint32_t>(RoundHalfEvenToInt32(value)), 16);
  std::string out(buffer, result.ptr);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return out;
}

std::string GeneralNumberText(double value, char decimalMark) {
  char buffer[64];
  const auto result =
      std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::general, 15);
  std::string out(buffer, result.ptr);
  std::replace(out.begin(), out.end(), '.', decimalMark);
  return out;
}

}  // namespace orvanel
