#include "telemetry/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace orvanel {
namespace {

struct TextCase {
  double value;
  const char* point;  // with '.' as the mark; the comma variant is derived
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.point;
}

class TwoDecimalTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TwoDecimalTest, RoundsHalfAwayFromZeroOn15Digits) {
  const TextCase& c = GetParam();
  EXPECT_EQ(TwoDecimalText(c.value, '.'), c.point);
  std::string comma = c.point;
  std::replace(comma.begin(), comma.end(), '.', ',');
  EXPECT_EQ(TwoDecimalText(c.value, ','), comma);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TwoDecimalTest,
    ::testing::Values(TextCase{0, "0.00"}, TextCase{0.075, "0.08"}, TextCase{0.125, "0.13"},
                      TextCase{-0.125, "-0.13"}, TextCase{3.3, "3.30"}, TextCase{0.5, "0.50"},
                      TextCase{-3, "-3.00"}, TextCase{1234.567, "1234.57"},
                      TextCase{19.799999999999997, "19.80"}, TextCase{1.005, "1.01"},
                      TextCase{-600, "-600.00"}, TextCase{65535, "65535.00"},
                      TextCase{0.004999, "0.00"}, TextCase{-0.001, "0.00"}, TextCase{0.995, "1.00"},
                      TextCase{99.995, "100.00"}, TextCase{1e20, "100000000000000000000.00"},
                      TextCase{1e-20, "0.00"}));

struct WholeCase {
  double value;
  const char* whole;
  const char* hex;
};

void PrintTo(const WholeCase& c, std::ostream* os) {
  *os << c.whole << "/" << c.hex;
}

class WholeNumberTest : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeNumberTest, RoundsHalfToEven) {
  EXPECT_EQ(WholeNumberText(GetParam().value), GetParam().whole);
  EXPECT_EQ(HexText(GetParam().value), GetParam().hex);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WholeNumberTest,
    ::testing::Values(WholeCase{0, "0", "0"}, WholeCase{2.5, "2", "2"}, WholeCase{3.5, "4", "4"},
                      WholeCase{-2.5, "-2", "FFFFFFFE"}, WholeCase{10, "10", "A"},
                      WholeCase{15, "15", "F"}, WholeCase{255, "255", "FF"},
                      WholeCase{65535, "65535", "FFFF"}, WholeCase{-64, "-64", "FFFFFFC0"},
                      WholeCase{1e12, "2147483647", "7FFFFFFF"}));

TEST(GeneralNumberText, IsTheShortest15DigitText) {
  EXPECT_EQ(GeneralNumberText(5, '.'), "5");
  EXPECT_EQ(GeneralNumberText(0.1, '.'), "0.1");
  EXPECT_EQ(GeneralNumberText(19.799999999999997, ','), "19,8");
  EXPECT_EQ(GeneralNumberText(-600, '.'), "-600");
  EXPECT_EQ(GeneralNumberText(1.0 / 3, '.'), "0.333333333333333");
}

}  // namespace
}  // namespace orvanel

namespace orvanel {
namespace {

struct MarkCase {
  const char* name;
  std::string_view localeMark;
  char expected;
};

class DecimalMarkTest : public ::testing::TestWithParam<MarkCase> {};

// A mark of several bytes cannot stand in a one-byte field; half of it would be broken text.
TEST_P(DecimalMarkTest, OneByteMarksAreKeptOthersBecomeAPoint) {
  EXPECT_EQ(DecimalMarkFor(GetParam().localeMark), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DecimalMarkTest,
                         ::testing::Values(MarkCase{"Point", ".", '.'}, MarkCase{"Comma", ",", ','},
                                           MarkCase{"ArabicSeparatorInUtf8", "\xD9\xAB", '.'},
                                           MarkCase{"MomayyezInUtf8", "\xD9\xAC", '.'},
                                           MarkCase{"Empty", "", '.'}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace orvanel
