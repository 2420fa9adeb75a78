#include "telemetry/number_text.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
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

void AppendTwoDecimalText(std::string& out, double value, char decimalMark) {
  if (!std::isfinite(value)) {
    out += GeneralNumberText(value, decimalMark);
    return;
  }
  // 15 significant digits: d.dddddddddddddde+XX
  char scientific[32];
  const auto result = std::to_chars(std::begin(scientific), std::end(scientific), std::fabs(value),
                                    std::chars_format::scientific, 14);
  const std::string_view text(scientific, static_cast<std::size_t>(result.ptr - scientific));
  const std::size_t e = text.find('e');
  char digits[16];
  std::size_t digitCount = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits[digitCount++] = c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);

  // The digits of value * 100 before its decimal point, rounded on the next digit; the largest
  // double has 309 of them, and a carry adds one.
  char buffer[324];
  char* const hundredths = buffer + 3;  // room for leading zeros
  std::size_t length = 0;
  const long keep = static_cast<long>(exponent) + 3;
  if (keep <= 0) {
    hundredths[length++] = (keep == 0 && digits[0] >= '5') ? '1' : '0';
  } else if (keep >= static_cast<long>(digitCount)) {
    std::memcpy(hundredths, digits, digitCount);
    length = static_cast<std::size_t>(keep);
    std::memset(hundredths + digitCount, '0', length - digitCount);
  } else {
    length = static_cast<std::size_t>(keep);
    std::memcpy(hundredths + 1, digits, length);  // room for a carry in front
    hundredths[0] = '0';
    if (digits[length] >= '5') {
      std::size_t i = length;
      while (hundredths[i] == '9')
        hundredths[i--] = '0';
      ++hundredths[i];
    }
    ++length;
  }
  std::ptrdiff_t first = 0;
  const auto end = static_cast<std::ptrdiff_t>(length);
  while (first < end && hundredths[first] == '0')
    ++first;
  const bool isZero = first == end;
  // At least three digits: one before the mark and two after it.
  while (end - first < 3)
    hundredths[--first] = '0';
  if (value < 0 && !isZero) out += '-';
  out.append(hundredths + first, static_cast<std::size_t>(end - first - 2));
  out += decimalMark;
  out.append(hundredths + length - 2, 2);
}

std::string TwoDecimalText(double value, char decimalMark) {
  std::string out;
  AppendTwoDecimalText(out, value, decimalMark);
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
