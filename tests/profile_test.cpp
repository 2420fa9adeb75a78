#include "telemetry/profile.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "telemetry/limits.h"
#include "xw2_reference_rules.h"

namespace orvanel {
namespace {

std::uint64_t Bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

// The positions the old rule read.
std::vector<int> ReferencePositions(const reference::ChannelRule& rule) {
  using Kind = reference::RuleKind;
  switch (rule.kind) {
    case Kind::None:
    case Kind::Constant:
      return {};
    case Kind::Scaled:
    case Kind::Offset:
    case Kind::BitField:
      return {rule.position};
    default:
      return {rule.position, rule.position + 1};
  }
}

TEST(Xw2Profile, EveryChannelGivesTheOldValueBitForBitForEveryInput) {
  const Profile& profile = Xw2Profile();
  ASSERT_EQ(profile.channels.size(), std::size_t{reference::kChannelCount});
  ASSERT_EQ(profile.firstPosition, reference::kTelemetryFirstPosition);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(profile.ByteCount()));
  for (int channel = 0; channel < reference::kChannelCount; ++channel) {
    const reference::ChannelRule& old = reference::kRules[static_cast<std::size_t>(channel)];
    const Rule& rule = profile.rules[static_cast<std::size_t>(
        profile.channels[static_cast<std::size_t>(channel)].rule)];
    const std::vector<int> positions = ReferencePositions(old);
    ASSERT_EQ(profile.PositionsRead(rule), positions) << "channel " << channel;
    const unsigned inputs = 1u << (8 * positions.size());
    int differences = 0;
    for (unsigned input = 0; input < inputs; ++input) {
      for (std::size_t i = 0; i < positions.size(); ++i) {
        bytes[static_cast<std::size_t>(positions[i] - profile.firstPosition)] =
            static_cast<std::uint8_t>(input >> (8 * (positions.size() - 1 - i)));
      }
      const double expected = reference::Evaluate(old, bytes.data());
      const double value = profile.ChannelValue(channel, bytes.data());
      if (Bits(value) != Bits(expected) && ++differences <= 3) {
        ADD_FAILURE() << "channel " << channel << " input " << input << ": " << std::hexfloat
                      << value << " instead of " << expected;
      }
    }
    EXPECT_EQ(differences, 0) << "channel " << channel;
  }
}

TEST(Xw2Profile, TheInstalledFileIsTheCompiledInOne) {
  std::ifstream in(std::string(ORVANEL_PROFILES_DIR) + "/xw2.toml", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, BuiltInXw2ProfileText());
}

// A small family with every kind of rule; each channel reads position 11 and after.
constexpr std::string_view kSynthetic = R"toml(profile = 1
family = "Test"
[[satellite]]
name = "TEST-1"
callsigns = ["TST1", "TST1-1"]
norad = 99999
[telemetry]
first_position = 10
last_position = 20
[[channel]]
name = "Signed"
byte = 11
signed = true
[[channel]]
name = "Little word"
bytes = [11, 12]
little_endian = true
[[channel]]
name = "Span"
bytes = [11, 12]
masks = [0x0F, 0xC0]
[[channel]]
name = "Integer and fraction"
bytes = [11, 12]
weights = [1, "1 / 256"]
[[channel]]
name = "Polynomial"
byte = 11
polynomial = ["0.5", "0.25", 2]
[[channel]]
name = "Hex factor"
byte = 11
value = "0x1.8p+1 * x"
[[channel]]
name = "Selected"
select = { byte = 12, mask = 0x80 }
when_set = { byte = 11, value = "x * 10" }
when_clear = { byte = 11, value = "0 - x" }
[[channel]]
name = "Reciprocal"
byte = 11
value = "1000 / (x + 1)"
[[channel]]
name = "Signed word"
bytes = [11, 12]
signed = true
value = "x / 2"
[[channel]]
name = "Enumerated"
byte = 12
mask = 0x03
display = "states"
states = { 0 = "Off", 1 = "Low", 2 = "High", 3 = "Full" }
limits = { yellow_high = 2, red_high = 3, persistence = 2, red_states = [3] }
)toml";

struct RuleCase {
  const char* name;
  int channel;
  std::uint8_t b11, b12;
  double expected;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.name;
}

class RuleKindTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleKindTest, GivesTheValueOfItsBytes) {
  static const ProfileLoad load = LoadProfileText(kSynthetic, "synthetic.toml");
  ASSERT_TRUE(load.profile) << load.problem.Text();
  const RuleCase& c = GetParam();
  std::vector<std::uint8_t> bytes(11, 0x5A);
  bytes[1] = c.b11;
  bytes[2] = c.b12;
  const double value = load.profile->ChannelValue(c.channel, bytes.data());
  EXPECT_EQ(Bits(value), Bits(c.expected)) << value << " vs " << c.expected;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RuleKindTest,
                         ::testing::Values(RuleCase{"SignedByteNegative", 0, 0xFF, 0, -1},
                                           RuleCase{"SignedBytePositive", 0, 0x7F, 0, 127},
                                           RuleCase{"SignedByteLowest", 0, 0x80, 0, -128},
                                           RuleCase{"LittleEndianWord", 1, 0x34, 0x12, 0x1234},
                                           RuleCase{"SpanAcrossBytes", 2, 0xFA, 0xC0, 0x2B},
                                           RuleCase{"IntegerPlusFraction", 3, 7, 0x80, 7.5},
                                           RuleCase{"PolynomialByHorner", 4, 2, 0,
                                                    (2.0 * 2 + 0.25) * 2 + 0.5},
                                           RuleCase{"HexadecimalFloat", 5, 3, 0, 9},
                                           RuleCase{"SelectorSet", 6, 4, 0x80, 40},
                                           RuleCase{"SelectorClear", 6, 4, 0x7F, -4},
                                           RuleCase{"ExpressionTree", 7, 3, 0, 250},
                                           RuleCase{"SignedWord", 8, 0xFF, 0xFE, -1},
                                           RuleCase{"BitFieldOfAByte", 9, 0, 0xFE, 2}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ProfileLoader, ReadsSatellitesStatesAndLimits) {
  const ProfileLoad load = LoadProfileText(kSynthetic, "synthetic.toml");
  ASSERT_TRUE(load.profile) << load.problem.Text();
  const Profile& p = *load.profile;
  ASSERT_EQ(p.satellites.size(), 1u);
  EXPECT_EQ(p.satellites[0].callsigns, (std::vector<std::string>{"TST1", "TST1-1"}));
  EXPECT_EQ(p.satellites[0].noradId, 99999);
  const ProfileChannel& enumerated = p.channels.back();
  ASSERT_EQ(enumerated.states.size(), 4u);
  EXPECT_EQ(enumerated.states[2].text, "High");
  EXPECT_EQ(enumerated.limits.redHigh, 3.0);
  EXPECT_EQ(enumerated.limits.persistence, 2);
  EXPECT_EQ(enumerated.limits.redStates, std::vector<double>{3});

  // As a limits file would give them: states by their texts.
  const LimitSet limits = LimitsOfProfile(p);
  ASSERT_EQ(limits.Limits().size(), 1u);
  const ChannelLimit& limit = limits.Limits().front();
  EXPECT_EQ(limit.channel, enumerated.number);
  EXPECT_EQ(limit.yellowHigh, 2.0);
  EXPECT_EQ(limit.redHigh, 3.0);
  EXPECT_FALSE(limit.redLow.has_value());
  EXPECT_EQ(limit.persistence, 2);
  EXPECT_EQ(limit.redStates, std::vector<std::string>{"Full"});
}

// A good profile with one line replaced, and what the loader must say about it.
struct BadCase {
  const char* name;
  const char* replace;  // a line of kBase
  const char* with;
  int line;
  const char* reason;  // a part of the reason
};

constexpr std::string_view kBase = R"toml(profile = 1
family = "Test"
[[satellite]]
name = "TEST-1"
callsigns = ["TST1"]
[telemetry]
first_position = 10
last_position = 20
[[channel]]
name = "Voltage"
byte = 11
value = "(3.3 / 255) * x"
display = "two decimals"
[[channel]]
name = "Switch"
byte = 12
mask = 0x01
display = "states"
states = { 0 = "ON" }
other_state = "OFF"
)toml";

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class BadProfileTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadProfileTest, IsRefusedWithLineAndReason) {
  const BadCase& c = GetParam();
  std::string text(kBase);
  const std::size_t at = text.find(c.replace);
  ASSERT_NE(at, std::string::npos) << c.replace;
  text.replace(at, std::string_view(c.replace).size(), c.with);
  const ProfileLoad load = LoadProfileText(text, "bad.toml");
  ASSERT_FALSE(load.profile);
  EXPECT_EQ(load.problem.file, "bad.toml");
  EXPECT_EQ(load.problem.line, c.line) << load.problem.Text();
  EXPECT_NE(load.problem.reason.find(c.reason), std::string::npos) << load.problem.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadProfileTest,
    ::testing::Values(
        BadCase{"NotToml", "family = \"Test\"", "family = \"Test", 2, "string"},
        BadCase{"UnknownKey", "display = \"two decimals\"", "dispaly = \"two decimals\"", 13,
                "unknown key 'dispaly'"},
        BadCase{"WrongVersion", "profile = 1", "profile = 2", 1, "profile = 1"},
        BadCase{"ByteOutsideTheRecord", "byte = 11", "byte = 21", 11, "outside 10..20"},
        BadCase{"BadFormula", "(3.3 / 255) * x", "(3.3 / 255 * x", 12, "')' is missing"},
        BadCase{"FormulaWithoutX", "(3.3 / 255) * x", "3.3 / 255", 12, "does not use x"},
        BadCase{"NotFinite", "(3.3 / 255) * x", "1 / x", 9, "not a finite number for input 0"},
        BadCase{"RepeatedName", "name = \"Switch\"", "name = \"Voltage\"", 14, "used twice"},
        BadCase{"StateNoValueGives", "states = { 0 = \"ON\" }",
                "states = { 0 = \"ON\", 2 = \"X\" }", 19, "state 2 is no value"},
        BadCase{"StatesNotCovering", "other_state = \"OFF\"", "", 19, "do not cover"},
        BadCase{"UnknownDisplay", "display = \"two decimals\"", "display = \"pretty\"", 13,
                "display 'pretty'"},
        BadCase{"BytesFarApart", "byte = 11", "bytes = [11, 13]", 11, "neighbouring"},
        BadCase{"BadCallsign", "callsigns = [\"TST1\"]", "callsigns = [\"tst 1\"]", 5,
                "not an AX.25 callsign"},
        BadCase{"NoSatellite", "[[satellite]]\nname = \"TEST-1\"\ncallsigns = [\"TST1\"]\n", "", 1,
                "no [[satellite]]"},
        BadCase{"LimitsFalling", "other_state = \"OFF\"",
                "other_state = \"OFF\"\nlimits = { red_low = 5, yellow_low = 1 }", 21,
                "limits must rise"},
        BadCase{"NamedChannelWithoutRule", "byte = 11\nvalue = \"(3.3 / 255) * x\"\n", "", 9,
                "has no rule"},
        BadCase{"WrongNumber", "name = \"Switch\"", "number = 4\nname = \"Switch\"", 15,
                "this is channel 1"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ProfileLoader, NamesAFileThatCannotBeRead) {
  const ProfileLoad load = LoadProfileFile("/nonexistent/orvanel/x.toml");
  ASSERT_FALSE(load.profile);
  EXPECT_NE(load.problem.Text().find("/nonexistent/orvanel/x.toml: cannot be read"),
            std::string::npos);
}

class ChooseXw2ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orvanel-profile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& text) {
    std::ofstream(dir_ / "xw2.toml", std::ios::binary) << text;
  }
  std::filesystem::path dir_;
};

TEST_F(ChooseXw2ProfileTest, AnInstalledCopyThatLoadsWins) {
  std::string text(BuiltInXw2ProfileText());
  text.replace(text.find("name = \"Primary Power Voltage\""), 30, "name = \"Main Bus Voltage\"");
  Write(text);
  std::vector<ProfileProblem> problems;
  const Profile profile = ChooseXw2Profile({dir_ / "missing", dir_}, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(profile.channels[1].name, "Main Bus Voltage");
}

TEST_F(ChooseXw2ProfileTest, ABrokenInstalledCopyIsNamedAndTheBuiltInOneServes) {
  Write("profile = 1\nfamily = \n");
  std::vector<ProfileProblem> problems;
  const Profile profile = ChooseXw2Profile({dir_}, problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].file, (dir_ / "xw2.toml").string());
  EXPECT_EQ(problems[0].line, 2);
  EXPECT_NE(problems[0].reason.find("built-in"), std::string::npos);
  EXPECT_EQ(profile.channels[1].name, "Primary Power Voltage");
}

TEST_F(ChooseXw2ProfileTest, WithoutAnInstalledCopyTheBuiltInOneServes) {
  std::vector<ProfileProblem> problems;
  const Profile profile = ChooseXw2Profile({dir_}, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(profile.channels.size(), 92u);
}

}  // namespace
}  // namespace orvanel
