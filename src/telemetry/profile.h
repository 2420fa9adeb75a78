// A satellite family as data: its satellites, which bytes of a telemetry frame a record keeps, and
// every channel's name, unit, rule and display, read from a profile file (TOML) that a radio
// amateur can read and edit. The loader checks a profile as strictly as a compiler would and names
// the line of a fault; the rules are compiled into a form as quick as hand-written code.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel {

// What is wrong with a profile, and where.
struct ProfileProblem {
  std::string file;
  int line = 0;  // 0 when the fault is the file's as a whole
  std::string reason;
  // "file:line: reason"
  std::string Text() const;
};

// Bits of one frame byte, read as a number and weighted: ((b(position) AND mask) >> shift) *
// weight.
struct BitSource {
  int position = 0;  // frame position, counted from 1
  std::uint8_t mask = 0xFF;
  std::uint8_t shift = 0;  // the position of the mask's lowest bit
  double weight = 1;
};

// An expression in x over doubles, kept as a tree where it does not fit the affine form.
struct ExpressionNode {
  enum class Op : std::uint8_t { Constant, X, Add, Subtract, Multiply, Divide, Negate };
  Op op = Op::Constant;
  double constant = 0;
  int left = -1;  // indices into Profile::nodes
  int right = -1;
};

enum class RuleKind : std::uint8_t {
  None,        // a slot without a quantity: never written, always 0
  Constant,    // `constant`, no byte read
  Affine,      // ((((x * m1) + a1) * m2) + a2) / d, each step exact where the profile has none
  Expression,  // the tree at Profile::nodes[expression]
  Select,      // the rule `whenSet` or `whenClear`, as the selector's bits are set or not
};

// One channel's rule. x is the sum of the sources' weighted bits, in doubles (exact for the
// integers and powers of two of a profile), made negative by two's complement when `isSigned`.
struct Rule {
  RuleKind kind = RuleKind::None;
  std::uint8_t sourceCount = 0;
  bool isSigned = false;
  std::array<BitSource, 2> sources{};
  double signSpan = 0;  // 2^width of x when isSigned
  double constant = 0;
  double m1 = 1, a1 = -0.0, m2 = 1, a2 = -0.0, d = 1;  // -0.0 adds nothing, even to -0.0
  int expression = -1;
  BitSource selector{};
  int whenSet = -1;  // indices into Profile::rules
  int whenClear = -1;
};

// How a value is written on screen, in the report and in the chart's readout.
enum class DisplayClass : std::uint8_t {
  TwoDecimals,
  WholeNumber,
  Hexadecimal,
  Number,  // the shortest general text of the number
  States,  // the channel's state texts
};

struct StateText {
  double value = 0;
  std::string text;
};

// Alarm limits of a channel, for the views that colour values; empty where the profile has none.
struct ChannelLimits {
  std::optional<double> redLow, yellowLow, yellowHigh, redHigh;
  int persistence = 1;  // samples out of limits before the alarm shows
  std::vector<double> redStates, yellowStates;
  bool Empty() const {
    return !redLow && !yellowLow && !yellowHigh && !redHigh && redStates.empty() &&
           yellowStates.empty();
  }
};

// A byte that says whether a frame carries a channel at all: satellites that send a few channels
// per frame, chosen by a frame counter, give the others no value in that frame.
struct Presence {
  int position = 0;
  std::uint8_t mask = 0xFF;
  std::uint8_t equals = 0;  // (byte AND mask) == equals: the frame carries the channel
};

struct ProfileChannel {
  int number = 0;
  int line = 0;      // where the profile defines it
  std::string name;  // empty for a slot without a quantity
  std::string unit;
  int rule = 0;  // index into Profile::rules
  DisplayClass display = DisplayClass::WholeNumber;
  std::vector<StateText> states;
  // The text of a value no state names; none: the box keeps the text it has.
  std::optional<std::string> otherState;
  // The plot CSV writes a state channel's value as this prefix and the number, not its text.
  std::optional<std::string> plotPrefix;
  // Emptied when a log's decoding starts.
  bool blankedAtLogStart = false;
  // For the channel that tells which satellite sent the frame: the name for each value.
  std::vector<StateText> satelliteNames;
  ChannelLimits limits;
  // Without one, every frame carries the channel.
  std::optional<Presence> onlyWhen;
};

struct SatelliteInfo {
  std::string name;
  std::vector<std::string> callsigns;
  int noradId = 0;
};

struct Profile {
  std::string file;  // where it was read from, for messages
  std::string family;
  std::string source;  // where the layout comes from
  // The caption of a channel without a name, as files that list channels by caption carry it.
  std::string unnamedCaption;
  std::vector<SatelliteInfo> satellites;
  // The frame positions a record keeps; every rule reads inside them.
  int firstPosition = 1;
  int lastPosition = 1;
  std::vector<ProfileChannel> channels;
  std::vector<Rule> rules;
  std::vector<ExpressionNode> nodes;

  int ByteCount() const { return lastPosition - firstPosition + 1; }
  // The value of a rule from the record's bytes (`bytes[0]` is position firstPosition).
  double Evaluate(const Rule& rule, const std::uint8_t* bytes) const;
  // A channel's value; NaN, which every view and file shows as empty, when the frame does not
  // carry the channel.
  double ChannelValue(int channel, const std::uint8_t* bytes) const {
    const ProfileChannel& c = channels[static_cast<std::size_t>(channel)];
    if (c.onlyWhen &&
        (bytes[c.onlyWhen->position - firstPosition] & c.onlyWhen->mask) != c.onlyWhen->equals) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return Evaluate(rules[static_cast<std::size_t>(c.rule)], bytes);
  }
  int ChannelCount() const { return static_cast<int>(channels.size()); }
  // The positions a rule reads, in ascending order, without repeats.
  std::vector<int> PositionsRead(const Rule& rule) const;

 private:
  double EvaluateNode(int node, double x) const;
};

// A profile, or what is wrong with it.
struct ProfileLoad {
  std::optional<Profile> profile;
  ProfileProblem problem;
};

ProfileLoad LoadProfileText(std::string_view text, std::string_view fileName);
ProfileLoad LoadProfileFile(const std::filesystem::path& path);

// The XW-2E/F profile compiled into the program.
std::string_view BuiltInXw2ProfileText();
inline constexpr std::string_view kXw2ProfileFileName = "xw2.toml";

// The XW-2E/F profile the program uses: an installed copy, the first of `folders` that holds
// kXw2ProfileFileName and loads, wins over the compiled-in one; a copy that does not load is named
// in `problems` and passed over.
Profile ChooseXw2Profile(const std::vector<std::filesystem::path>& folders,
                         std::vector<ProfileProblem>& problems);

// Where the profiles installed with the program lie: share/orvanel/profiles beside the program's
// bin folder on Linux, the profiles folder beside the .exe on Windows.
std::vector<std::filesystem::path> InstalledProfileFolders(
    const std::filesystem::path& programFolder);

// The XW-2E/F profile in use: the one given to UseXw2Profile, else the compiled-in one.
const Profile& Xw2Profile();
// Chooses the profile at start-up; false, and nothing changes, once Xw2Profile() has been read.
bool UseXw2Profile(Profile profile);

}  // namespace orvanel
