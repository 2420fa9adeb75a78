/*
 * Reads channel limits from text, lays them over the profile's own limits, and checks records
 * against them. After '#' comments are cut, each nonblank line names one channel and gives either
 * four numeric bounds or red and yellow state lists, optionally ending in "persistence N".
 * LineParser checks each line against the channel table, and the first bad or repeated line voids
 * the whole file. LimitSet keeps limits sorted by channel. LimitChecker precomputes a level and a
 * rank for each input of a limited channel. It then follows each satellite's records, counting
 * runs for persistence, keeping level changes and excursions, and skipping records whose rank
 * cannot change anything.
 */
#include "telemetry/limits.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/files.h"
#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/profile.h"
#include "telemetry/value_text.h"

namespace orvanel {
namespace {

// Larger limits files are refused: no real one comes near (a line per channel).
constexpr std::uint64_t kMostLimitsFileBytes = 1 << 20;
// The run counters in LimitChecker::Update stop growing at the persistence, which this caps.
constexpr int kMostPersistence = 1000000;

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 valid arguments for tolower.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// Lower case with every run of blanks one space, so that names and states match as a reader
// would expect.
std::string Normal(std::string_view text) {
  // For example, "  Battery   Voltage " becomes "battery voltage".
  std::string out;
  bool blank = false;
  for (const char c : Trim(text)) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::vector<std::string_view> Words(std::string_view text) {
  // Splits on any whitespace; no empty word is ever produced.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool ShowsStates(const Channel& channel) {
  return channel.display == DisplayClass::States;
}

// The state texts of a value: as the grid shows it and, for a channel whose texts the plotting CSV
// replaces by a prefix and the number (the operation mode, whose texts hold commas), that one too.
std::vector<std::string> StateTexts(int channel, double value) {
  // Each text appears at most once. The list is empty when DisplayText gives none and the channel
  // has no plot prefix.
  std::vector<std::string> texts;
  const Channel& row = ChannelAt(channel);
  if (auto text = DisplayText(row, value, '.')) texts.push_back(*text);
  if (row.profile->plotPrefix) {
    std::string plotText = *row.profile->plotPrefix + GeneralNumberText(value, '.');
    if (std::find(texts.begin(), texts.end(), plotText) == texts.end())
      texts.push_back(std::move(plotText));
  }
  return texts;
}

// Every state the channel can show, in the order of its inputs.
std::vector<std::string> ChannelStates(int channel) {
  // Only inputs whose bits all lie within input.bits are visited; for example, bits 0x05 visit 0,
  // 1, 4 and 5. A text shared by several inputs is listed once, at its first input.
  std::vector<std::string> states;
  const ChannelInput input = InputOf(channel);
  for (unsigned i = 0; i <= input.bits; ++i) {
    if ((i & input.bits) != i) continue;
    for (std::string& text : StateTexts(channel, ChannelValueOfInput(channel, i))) {
      if (std::find(states.begin(), states.end(), text) == states.end())
        states.push_back(std::move(text));
    }
  }
  return states;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

std::string ChannelLabel(int channel) {
  return "channel " + std::to_string(channel) + " (" + std::string(ChannelAt(channel).name) + ")";
}

bool StateMatches(const std::vector<std::string>& states, const std::vector<std::string>& texts) {
  // Matches regardless of case and runs of blanks, through Normal. The result is false when either
  // list is empty.
  for (const std::string& state : states) {
    for (const std::string& text : texts) {
      if (Normal(state) == Normal(text)) return true;
    }
  }
  return false;
}

// Half-open parse of one line; the reason on a fault.
class LineParser {
 public:
  // Fills limit from one trimmed line with comments removed. On any fault it sets reason and
  // returns false, possibly leaving limit partly filled.
  LineParser(std::string_view line, int number, ChannelLimit& limit, std::string& reason)
      : line_(line), limit_(limit), reason_(reason) {
    limit_.line = number;
  }

  bool Parse() {
    // Steps run in order: channel, then a trailing persistence, then the form chosen by the first
    // word and the channel's display. For example, "Battery voltage = 6.5 7 8.4 - persistence 3"
    // finds the channel by name, sets persistence 3 and reads four bounds, the last one unset.
    const std::size_t equals = line_.find('=');
    if (equals == std::string_view::npos) {
      return Fail("no '=' between the channel and its limits");
    }
    if (!ParseChannel(Trim(line_.substr(0, equals)))) return false;
    std::vector<std::string_view> words = Words(line_.substr(equals + 1));
    // "persistence N" may end either form.
    if (words.size() >= 2 && Lower(words[words.size() - 2]) == "persistence") {
      if (!ParsePersistence(words.back())) return false;
      words.resize(words.size() - 2);
    }
    if (words.empty()) return Fail("no limits after '='");
    const std::string first = Lower(words.front());
    const Channel& channel = ChannelAt(limit_.channel);
    // Red and yellow state lists are accepted only for channels that show states.
    if (first == "red" || first == "yellow") {
      if (!ShowsStates(channel)) {
        return Fail(ChannelLabel(limit_.channel) +
                    " shows numbers: give RED_LOW YELLOW_LOW YELLOW_HIGH RED_HIGH, not states");
      }
      return ParseStates(words);
    }
    if (ShowsStates(channel)) {
      return Fail(ChannelLabel(limit_.channel) + " shows states (" +
                  Joined(ChannelStates(limit_.channel)) +
                  "): give 'red TEXT[,TEXT...]' and/or 'yellow TEXT[,TEXT...]', not bounds");
    }
    return ParseBounds(words);
  }

 private:
  bool Fail(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }

  bool ParseChannel(std::string_view text) {
    // All digits means a number, so "07" is channel 7, and a number too large for int fails
    // from_chars. Anything else is matched by name after Normal, and the first named channel that
    // matches wins. A channel with an empty name can be limited in neither way.
    if (text.empty()) return Fail("no channel before '='");
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
      int number = -1;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (error != std::errc() || end != text.data() + text.size() || number < 0 ||
          number >= kChannelCount) {
        return Fail("there is no channel " + std::string(text) + " (channels are 0.." +
                    std::to_string(kChannelCount - 1) + ")");
      }
      if (ChannelAt(number).name.empty()) {
        return Fail("channel " + std::to_string(number) + " carries no value to limit");
      }
      limit_.channel = number;
      return true;
    }
    const std::string wanted = Normal(text);
    for (const Channel& channel : ChannelTable()) {
      if (!channel.name.empty() && Normal(channel.name) == wanted) {
        limit_.channel = channel.number;
        return true;
      }
    }
    return Fail("'" + std::string(text) +
                "' is neither a channel number nor a channel name as the CSV header writes it "
                "(without the unit)");
  }

  bool ParsePersistence(std::string_view text) {
    // from_chars takes no leading '+'; an int too large fails with an error.
    int count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size() || count < 1 ||
        count > kMostPersistence) {
      return Fail("persistence needs a whole number from 1 to " + std::to_string(kMostPersistence) +
                  ", not '" + std::string(text) + "'");
    }
    limit_.persistence = count;
    return true;
  }

  bool ParseBound(std::string_view text, std::optional<double>& bound) {
    // "-" leaves the bound unset. The leading '+' is dropped because from_chars does not accept
    // one. chars_format::fixed refuses exponents such as "1e3". isfinite refuses "inf" and "nan",
    // which from_chars accepts.
    if (text == "-") return true;
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::fixed);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        !std::isfinite(value)) {
      return Fail("'" + std::string(text) + "' is not a number (write '.' as the decimal mark, " +
                  "or '-' for a bound not set)");
    }
    bound = value;
    return true;
  }

  bool ParseBounds(const std::vector<std::string_view>& words) {
    // Set bounds must not fall in the order RED_LOW, YELLOW_LOW, YELLOW_HIGH, RED_HIGH, and equal
    // bounds are allowed. Unset bounds are skipped, so "1 - - 0" fails but "1 - - 2" passes.
    if (words.size() != 4) {
      std::string reason =
          "4 bounds are needed (RED_LOW YELLOW_LOW YELLOW_HIGH RED_HIGH, '-' for "
          "a bound not set";
      // Extra words cannot be a persistence here, since a persistence at the end was already
      // removed.
      if (words.size() > 4) reason += ", then only 'persistence N'";
      return Fail(reason + "), not " + std::to_string(words.size()) + " words");
    }
    std::array<std::optional<double>*, 4> bounds = {&limit_.redLow, &limit_.yellowLow,
                                                    &limit_.yellowHigh, &limit_.redHigh};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!ParseBound(words[i], *bounds[i])) return false;
    }
    constexpr std::array<std::string_view, 4> kNames = {"RED_LOW", "YELLOW_LOW", "YELLOW_HIGH",
                                                        "RED_HIGH"};
    for (std::size_t i = 0; i < 4; ++i) {
      for (std::size_t j = i + 1; j < 4; ++j) {
        if (*bounds[i] && *bounds[j] && **bounds[j] < **bounds[i]) {
          return Fail(std::string(kNames[j]) + " " + std::string(words[j]) + " is below " +
                      std::string(kNames[i]) + " " + std::string(words[i]) +
                      ": the bounds rise from RED_LOW to RED_HIGH");
        }
      }
    }
    return true;
  }

  bool ParseStates(const std::vector<std::string_view>& words) {
    // Words after "red" or "yellow" gather in pending until the next level word or the end. close
    // then splits pending on commas and checks each text against the channel's states. For
    // example, "red Safe mode, Off yellow Idle" gives red states "Safe mode" and "Off" and yellow
    // state "Idle". Parse made sure the first word is a level word, so list is set before any text
    // word.
    const std::vector<std::string> known = ChannelStates(limit_.channel);
    std::vector<std::string>* list = nullptr;
    std::string pending;
    bool seenRed = false;
    bool seenYellow = false;
    // The words of a list, up to the next level word, are its texts separated by commas.
    const auto close = [&]() {
      if (list == nullptr) return true;
      const char* level = list == &limit_.redStates ? "red" : "yellow";
      std::size_t start = 0;
      // Looping while start <= size means a trailing comma gives an empty text and fails. A level
      // with no words, as in "red yellow Idle", fails in the same way.
      while (start <= pending.size()) {
        std::size_t comma = pending.find(',', start);
        if (comma == std::string::npos) comma = pending.size();
        const std::string text(Trim(std::string_view(pending).substr(start, comma - start)));
        start = comma + 1;
        if (text.empty()) {
          return Fail(std::string("an empty state in the list after '") + level + "'");
        }
        if (!StateMatches({text}, known)) {
          return Fail("'" + text + "' is not a state of " + ChannelLabel(limit_.channel) +
                      " (its states: " + Joined(known) + ")");
        }
        // The text is kept as the line writes it; later matches normalise it again.
        list->push_back(text);
      }
      pending.clear();
      return true;
    };
    for (const std::string_view word : words) {
      const std::string lower = Lower(word);
      if (lower == "red" || lower == "yellow") {
        if (!close()) return false;
        bool& seen = lower == "red" ? seenRed : seenYellow;
        if (seen) return Fail("'" + lower + "' is given twice");
        seen = true;
        list = lower == "red" ? &limit_.redStates : &limit_.yellowStates;
        continue;
      }
      if (!pending.empty() && pending.back() != ',' && word.front() != ',') pending += ' ';
      pending += word;
    }
    if (!close()) return false;
    // No state may be both red and yellow, compared after Normal.
    for (const std::string& red : limit_.redStates) {
      if (StateMatches({red}, limit_.yellowStates)) {
        return Fail("'" + red + "' is both red and yellow");
      }
    }
    return true;
  }

  std::string_view line_;
  ChannelLimit& limit_;
  std::string& reason_;
};

}  // namespace

std::string_view LevelName(LimitLevel level) {
  switch (level) {
    case LimitLevel::Ok:
      return "ok";
    case LimitLevel::Yellow:
      return "yellow";
    case LimitLevel::Red:
      return "red";
  }
  return "ok";
}

// Red is tested before yellow, and a value equal to a bound is inside it. For example, redLow 5
// and yellowLow 6 make 4.9 red, 5.5 yellow and 6 ok. A NaN compares false with every bound, so it
// is Ok.
LimitLevel ValueLevel(const ChannelLimit& limit, double value) {
  if (limit.HasStates()) {
    const std::vector<std::string> texts = StateTexts(limit.channel, value);
    if (StateMatches(limit.redStates, texts)) return LimitLevel::Red;
    if (StateMatches(limit.yellowStates, texts)) return LimitLevel::Yellow;
    return LimitLevel::Ok;
  }
  if ((limit.redLow && value < *limit.redLow) || (limit.redHigh && value > *limit.redHigh))
    return LimitLevel::Red;
  if ((limit.yellowLow && value < *limit.yellowLow) ||
      (limit.yellowHigh && value > *limit.yellowHigh))
    return LimitLevel::Yellow;
  return LimitLevel::Ok;
}

// Names the crossed bound in the same order that ValueLevel tests them, for example "below red low
// 5 V". When the level is red and redLow is not crossed, redHigh must be the crossed bound. For
// states, the first state text is named, as in "Off is a red state".
std::string CrossedLimitText(const ChannelLimit& limit, double value) {
  const LimitLevel level = ValueLevel(limit, value);
  if (level == LimitLevel::Ok) return {};
  std::string text;
  if (limit.HasStates()) {
    const std::vector<std::string> texts = StateTexts(limit.channel, value);
    return text + (texts.empty() ? std::string() : texts.front()) + " is a " +
           std::string(LevelName(level)) + " state";
  }
  const std::string unit(ChannelAt(limit.channel).unit);
  const auto bound = [&](const char* name, double at) {
    return text + name + " " + GeneralNumberText(at, '.') + (unit.empty() ? "" : " " + unit);
  };
  if (level == LimitLevel::Red) {
    if (limit.redLow && value < *limit.redLow) return bound("below red low", *limit.redLow);
    return bound("above red high", *limit.redHigh);
  }
  if (limit.yellowLow && value < *limit.yellowLow)
    return bound("below yellow low", *limit.yellowLow);
  return bound("above yellow high", *limit.yellowHigh);
}

void LimitSet::Set(ChannelLimit limit) {
  // Keeps limits sorted by channel with at most one limit each; an empty limit removes the
  // channel's entry.
  const auto at = std::lower_bound(
      limits_.begin(), limits_.end(), limit.channel,
      [](const ChannelLimit& held, int channel) { return held.channel < channel; });
  const bool held = at != limits_.end() && at->channel == limit.channel;
  if (limit.Empty()) {
    if (held) limits_.erase(at);
  } else if (held) {
    *at = std::move(limit);
  } else {
    limits_.insert(at, std::move(limit));
  }
}

void LimitSet::OverrideWith(const LimitSet& user) {
  // A user limit replaces the whole entry for its channel, with no merging of fields. Channels the
  // user cleared then lose the profile's limit and are recorded in this set's cleared_ too.
  for (const ChannelLimit& limit : user.limits_)
    Set(limit);
  for (const int channel : user.cleared_)
    Clear(channel);
}

const ChannelLimit* LimitSet::For(int channel) const {
  for (const ChannelLimit& limit : limits_) {
    if (limit.channel == channel) return &limit;
  }
  return nullptr;
}

// Lines are counted from 1 and include blank and comment lines. On the first fault the set is
// emptied and problem holds that line. A line whose limit is Empty() clears the channel instead of
// setting it, so a user file can drop a profile limit.
ParsedLimits ParseLimits(std::string_view text) {
  ParsedLimits parsed;
  // 0 means "not yet seen"; that value is free because line numbers start at 1.
  std::array<int, kChannelCount> lineOf{};
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A final line without a newline is still read, and a trailing newline adds no empty line. A
    // '\r' from CRLF endings is removed by Trim.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    ChannelLimit limit;
    std::string reason;
    if (!LineParser(line, number, limit, reason).Parse()) {
      parsed.problem = LimitsProblem{number, reason};
      parsed.limits = LimitSet{};
      return parsed;
    }
    int& first = lineOf[static_cast<std::size_t>(limit.channel)];
    if (first != 0) {
      parsed.problem = LimitsProblem{number, ChannelLabel(limit.channel) + " has limits on line " +
                                                 std::to_string(first) + " already"};
      parsed.limits = LimitSet{};
      return parsed;
    }
    first = number;
    if (limit.Empty()) {
      parsed.limits.Clear(limit.channel);
    } else {
      parsed.limits.Set(std::move(limit));
    }
  }
  return parsed;
}

LimitSet LimitsOfProfile(const Profile& profile) {
  LimitSet set;
  for (const ProfileChannel& channel : profile.channels) {
    const ChannelLimits& from = channel.limits;
    if (from.Empty()) continue;
    // Profile states are numbers; each becomes its text from the channel's states, or otherState
    // when none matches (empty when that is unset), so it is matched like a user's text.
    const auto stateText = [&channel](double value) {
      for (const StateText& state : channel.states) {
        if (state.value == value) return state.text;
      }
      return channel.otherState.value_or(std::string());
    };
    ChannelLimit limit;
    limit.channel = channel.number;
    limit.redLow = from.redLow;
    limit.yellowLow = from.yellowLow;
    limit.yellowHigh = from.yellowHigh;
    limit.redHigh = from.redHigh;
    limit.persistence = from.persistence;
    for (const double value : from.redStates)
      limit.redStates.push_back(stateText(value));
    for (const double value : from.yellowStates)
      limit.yellowStates.push_back(stateText(value));
    limit.line = channel.line;
    set.Set(std::move(limit));
  }
  return set;
}

LimitSet LimitsInForce(const LimitSet* user) {
  // The profile's limits come first, and the user's are laid over them.
  LimitSet limits = LimitsOfProfile(Xw2Profile());
  if (user != nullptr) limits.OverrideWith(*user);
  return limits;
}

void LimitSet::Clear(int channel) {
  ChannelLimit none;
  none.channel = channel;
  Set(std::move(none));
  // Each channel is recorded once, so that OverrideWith can pass the clearing on to another set.
  if (std::find(cleared_.begin(), cleared_.end(), channel) == cleared_.end())
    cleared_.push_back(channel);
}

// Returns an empty ParsedLimits with error set when the file cannot be opened, is over 1 MiB, or
// fails to read. A parse fault returns the parsed result, whose limits are empty, and also sets
// error. Reading fewer bytes than size is accepted through the resize.
ParsedLimits ReadLimitsFile(const std::string& path, std::string& error) {
  error.clear();
  std::uint64_t size = 0;
  std::string why;
  std::FILE* file = platform::OpenRegularFileForReading(path, size, why);
  if (file == nullptr) {
    error = path + " cannot be read: " + why;
    return {};
  }
  if (size > kMostLimitsFileBytes) {
    std::fclose(file);
    error = path + " is larger than a limits file can be (1 MiB); it was not read";
    return {};
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error = path + " cannot be read: " + std::strerror(EIO);
    return {};
  }
  text.resize(got);
  ParsedLimits parsed = ParseLimits(text);
  if (parsed.problem) {
    error = path + ": line " + std::to_string(parsed.problem->line) + ": " +
            parsed.problem->reason + "; no limit of the file is used";
  }
  return parsed;
}

namespace {

// How far beyond the good range a number is, to find the extreme of an excursion.
double BeyondGoodRange(const ChannelLimit& limit, double value) {
  // The good range is bounded by the yellow bounds, or by the red ones where a yellow bound is
  // unset; for example, yellowHigh 8 and value 9.5 give 1.5. Inside the range the result is 0.
  const std::optional<double> low = limit.yellowLow ? limit.yellowLow : limit.redLow;
  const std::optional<double> high = limit.yellowHigh ? limit.yellowHigh : limit.redHigh;
  if (low && value < *low) return *low - value;
  if (high && value > *high) return value - *high;
  return 0.0;
}

constexpr std::uint8_t LevelByte(LimitLevel level) {
  return static_cast<std::uint8_t>(level);
}

}  // namespace

// Each input gets a key (level, distance beyond the good range); the sorted, deduplicated keys
// give ranks, with worse inputs ranking higher. rankStart[l] is the first rank whose level is at
// least l. For example, inputs that are ok, yellow at 0.5, yellow at 1 and red at 3 give ranks 0,
// 1, 2 and 3 and rankStart {0, 1, 3, 4}.
LimitChecker::LimitChecker(LimitSet limits, Keeps keeps)
    : limits_(std::move(limits)), keeps_(keeps) {
  columnOf_.fill(-1);
  // The inputs of every column, made once: a record costs a look-up per limited channel.
  for (const ChannelLimit& limit : limits_.Limits()) {
    const ChannelInput input = InputOf(limit.channel);
    ColumnRule rule;
    rule.channel = limit.channel;
    rule.persistence = static_cast<std::uint32_t>(limit.persistence);
    rule.firstInput = static_cast<std::uint32_t>(rawLevels_.size());
    // With bits + 1 entries, read & bits indexes directly. For example, bits 0xF0 make 241
    // entries, of which only the 16 subsets of the bits are ever reached.
    const std::size_t inputs = std::size_t{input.bits} + 1;
    rawLevels_.resize(rawLevels_.size() + inputs, LevelByte(LimitLevel::Ok));
    // The extreme is the worst level and, of numbers, the farthest beyond the good range.
    std::vector<std::pair<LimitLevel, double>> keys(inputs, {LimitLevel::Ok, 0.0});
    for (unsigned i = 0; i <= input.bits; ++i) {
      if ((i & input.bits) != i) continue;
      const double value = ChannelValueOfInput(limit.channel, i);
      const LimitLevel level = ValueLevel(limit, value);
      rawLevels_[rule.firstInput + i] = LevelByte(level);
      keys[i] = {level, limit.HasStates() ? 0.0 : BeyondGoodRange(limit, value)};
    }
    std::vector<std::pair<LimitLevel, double>> order = keys;
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    for (const auto& key : keys) {
      inputRanks_.push_back(static_cast<std::uint16_t>(
          std::lower_bound(order.begin(), order.end(), key) - order.begin()));
    }
    for (std::size_t level = 0; level < rule.rankStart.size(); ++level) {
      const auto start =
          std::lower_bound(order.begin(), order.end(), static_cast<LimitLevel>(level),
                           [](const std::pair<LimitLevel, double>& key, LimitLevel wanted) {
                             return key.first < wanted;
                           });
      rule.rankStart[level] = static_cast<std::uint32_t>(start - order.begin());
    }
    Column column;
    column.bits = static_cast<std::uint16_t>(input.bits);
    // Every column reads two bytes; a single byte is the high one, or, at the record's end, the
    // low one of the two before it.
    constexpr int kLastOffset = static_cast<int>(kTelemetryByteCount) - 1;
    const bool lastByte = input.bytes == 1 && input.offset == kLastOffset;
    // For example, a byte at offset 10 reads t[10] << 8 | t[11] and shifts right by 8. At the last
    // offset k, the column reads t[k - 1] << 8 | t[k] unshifted, and the bits keep only t[k].
    column.offset = static_cast<std::uint8_t>(input.bytes == 0 ? 0
                                              : lastByte       ? input.offset - 1
                                                               : input.offset);
    column.shift = input.bytes == 1 && !lastByte ? 8 : 0;
    columnOf_[static_cast<std::size_t>(limit.channel)] = static_cast<int>(columns_.size());
    columns_.push_back(column);
    rules_.push_back(rule);
  }
  // The pointers are set only after every column exists, since inputRanks_ may reallocate as it
  // grows.
  for (std::size_t c = 0; c < columns_.size(); ++c)
    columns_[c].ranks = inputRanks_.data() + rules_[c].firstInput;
  Reset();
}

// Sizes each satellite's tracks, windows, levels and change lists to the columns. Windows start at
// the ok ranks, so records of ok inputs are skipped without calling Update.
void LimitChecker::Reset() {
  for (std::size_t s = 0; s < tracks_.size(); ++s) {
    tracks_[s].assign(columns_.size(), Track{});
    windows_[s].resize(columns_.size());
    for (std::size_t c = 0; c < columns_.size(); ++c)
      windows_[s][c] = {0, rules_[c].rankStart[1]};  // settled at ok
    levels_[s].assign(columns_.size(), LimitLevel::Ok);
    changes_[s].resize(columns_.size());
    for (std::deque<LevelChange>& changes : changes_[s])
      changes.clear();
  }
  held_.clear();
  timeTexts_.clear();
  timeTextEnds_.clear();
  timeTextRecords_.clear();
  newRed_.clear();
  made_.clear();
  madeOpen_.clear();
  lastRecord_ = 0;
  lastRecordOf_ = {};
  lastSatellite_ = Satellite::Xw2E;
  anyRed_ = false;
}

void LimitChecker::Check(int n, std::string_view timeText, Satellite satellite,
                         const std::uint8_t* telemetry) {
  // A record number not above the last one starts over with empty state.
  if (n <= lastRecord_) Reset();
  lastRecord_ = n;
  lastSatellite_ = satellite;
  const auto s = static_cast<std::size_t>(satellite);
  const Column* const columns = columns_.data();
  const Window* const windows = windows_[s].data();
  const std::size_t count = columns_.size();
  for (std::size_t c = 0; c < count; ++c) {
    const Column& column = columns[c];
    const unsigned read =
        ((unsigned{telemetry[column.offset]} << 8) | telemetry[column.offset + 1]) >> column.shift;
    const unsigned input = read & column.bits;
    // A single unsigned test: rank - low wraps to a large number for ranks below low, so only
    // ranks in [low, low + width) skip Update. A width of 0 sends every record to Update.
    if (std::uint32_t{column.ranks[input]} - windows[c].low >= windows[c].width)
      Update(c, input, n, timeText, satellite);
  }
  lastRecordOf_[s] = n;
}

void LimitChecker::Update(std::size_t c, unsigned input, int n, std::string_view timeText,
                          Satellite satellite) {
  const auto s = static_cast<std::size_t>(satellite);
  const ColumnRule& rule = rules_[c];
  Track& track = tracks_[s][c];
  const std::uint32_t persistence = rule.persistence;
  const auto raw = static_cast<LimitLevel>(rawLevels_[rule.firstInput + input]);
  const std::uint32_t rank = inputRanks_[rule.firstInput + input];
  // Red inputs count towards yellow too, and both counters stop at the persistence. For example,
  // persistence 3 with raw levels yellow, red, red, red gives ok, ok, yellow, red.
  track.yellowRun = raw >= LimitLevel::Yellow ? std::min(track.yellowRun + 1, persistence) : 0;
  track.redRun = raw == LimitLevel::Red ? std::min(track.redRun + 1, persistence) : 0;
  const LimitLevel level = track.redRun >= persistence      ? LimitLevel::Red
                           : track.yellowRun >= persistence ? LimitLevel::Yellow
                                                            : LimitLevel::Ok;
  LimitLevel& lastLevel = levels_[s][c];
  const bool everything = keeps_ == Keeps::Everything;
  // Changes are kept in record order, which LevelAt's binary search needs.
  if (level != lastLevel && everything) changes_[s][c].push_back({n, level});
  lastLevel = level;
  if (level == LimitLevel::Red) anyRed_ = true;
  if (everything) {
    if (level == LimitLevel::Ok) {
      // The excursion ends at the satellite's previous record, its last record that was not ok.
      if (track.open != nullptr) track.open->lastRecord = lastRecordOf_[s];
      track.excursion = -1;
      track.open = nullptr;
    } else if (track.open == nullptr) {
      KeepTimeText(n, timeText);
      HeldExcursion& opened = held_.emplace_back();
      opened.firstRecord = n;
      opened.lastRecord = n;
      opened.extremeRecord = n;
      opened.extremeInput = static_cast<std::uint16_t>(input);
      // Packs column and satellite as c * 2 + s; ExcursionAt splits it with / 2 and % 2.
      opened.track = static_cast<std::uint8_t>(c * 2 + s);
      track.excursion = static_cast<std::int64_t>(held_.size() - 1);
      track.open = &opened;
      track.extremeRank = rank;
    } else if (rank > track.extremeRank) {
      track.extremeRank = rank;
      track.open->extremeInput = static_cast<std::uint16_t>(input);
      track.open->extremeRecord = n;
    }
    if (track.open != nullptr && level > track.open->level) {
      track.open->level = level;
      // An excursion's index goes to newRed_ once, when its level first becomes red.
      if (level == LimitLevel::Red) newRed_.push_back(static_cast<std::size_t>(track.excursion));
    }
  }
  // Which inputs the next record of the satellite may have without changing a thing: none while
  // a count is still growing.
  const std::array<std::uint32_t, 4>& start = rule.rankStart;
  Window& window = windows_[s][c];
  // When settled, the window ends at the extreme rank, so that a worse input still reaches Update
  // and becomes the new extreme. In the settled yellow case, the min with start[2] keeps red
  // inputs out of the window. In the settled red case, yellow inputs fall below start[2] and reset
  // the red count.
  if (track.yellowRun == 0) {
    window = {start[0], start[1] - start[0]};
  } else if (track.yellowRun == persistence && track.redRun == 0) {
    const std::uint32_t end = everything ? std::min(track.extremeRank + 1, start[2]) : start[2];
    window = {start[1], end - start[1]};
  } else if (track.redRun == persistence) {
    const std::uint32_t end = everything ? track.extremeRank + 1 : start[3];
    window = {start[2], end - start[2]};
  } else {
    window = {0, 0};
  }
}

void LimitChecker::KeepTimeText(int n, std::string_view timeText) {
  // The texts are stored back to back, with end offsets and record numbers kept in parallel.
  // Skipping a text equal to the last one kept is harmless, because TimeTextOf returns the last
  // text kept at or before a record.
  if (!timeTextRecords_.empty()) {
    // Kept for another excursion of this record, or the same text as the last one kept.
    if (timeTextRecords_.back() == n) return;
    const std::size_t count = timeTextEnds_.size();
    const std::size_t start = count < 2 ? 0 : timeTextEnds_[count - 2];
    if (std::string_view(timeTexts_).substr(start) == timeText) return;
  }
  timeTexts_.append(timeText);
  timeTextEnds_.push_back(timeTexts_.size());
  timeTextRecords_.push_back(n);
}

// The search needs the kept record numbers in rising order, which Check's ordering gives until
// Reset. The result is empty before any text is kept.
std::string_view LimitChecker::TimeTextOf(int firstRecord) const {
  // The last text kept at or before the record.
  const auto after =
      std::upper_bound(timeTextRecords_.begin(), timeTextRecords_.end(), firstRecord);
  if (after == timeTextRecords_.begin()) return {};
  const auto index = static_cast<std::size_t>(after - timeTextRecords_.begin() - 1);
  const std::size_t start = index == 0 ? 0 : timeTextEnds_[index - 1];
  return std::string_view(timeTexts_).substr(start, timeTextEnds_[index] - start);
}

Excursion LimitChecker::ExcursionAt(std::size_t index) const {
  const HeldExcursion& held = held_[index];
  const std::size_t column = held.track / 2u;
  const std::size_t satellite = held.track % 2u;
  Excursion excursion;
  excursion.channel = rules_[column].channel;
  excursion.satellite = static_cast<Satellite>(satellite);
  excursion.level = held.level;
  excursion.firstRecord = held.firstRecord;
  // The excursion is open while its track still points at it; its last record is then the
  // satellite's latest record.
  excursion.open = tracks_[satellite][column].excursion == static_cast<std::int64_t>(index);
  excursion.lastRecord = excursion.open ? lastRecordOf_[satellite] : held.lastRecord;
  excursion.timeText.assign(TimeTextOf(held.firstRecord));
  excursion.extremeValue = ChannelValueOfInput(excursion.channel, held.extremeInput);
  excursion.extremeRecord = held.extremeRecord;
  return excursion;
}

const std::vector<Excursion>& LimitChecker::Excursions() const {
  // made_ is a cache. Excursions that were open last time are rebuilt, new ones are appended, and
  // closed ones stay as made.
  for (const std::size_t index : madeOpen_)
    made_[index] = ExcursionAt(index);
  for (std::size_t index = made_.size(); index < held_.size(); ++index)
    made_.push_back(ExcursionAt(index));
  // Only these can still change.
  madeOpen_.clear();
  for (const std::vector<Track>& tracks : tracks_) {
    for (const Track& track : tracks) {
      if (track.excursion >= 0) madeOpen_.push_back(static_cast<std::size_t>(track.excursion));
    }
  }
  return made_;
}

// The level is the one from the last change at or before n. It is Ok before any change, for
// channels without a limit, and always when changes are not kept, since only Keeps::Everything
// records them.
LimitLevel LimitChecker::LevelAt(int n, Satellite satellite, int channel) const {
  if (channel < 0 || channel >= kChannelCount || n < 1 || n > lastRecord_) return LimitLevel::Ok;
  const int column = columnOf_[static_cast<std::size_t>(channel)];
  if (column < 0) return LimitLevel::Ok;
  const std::deque<LevelChange>& changes =
      changes_[static_cast<std::size_t>(satellite)][static_cast<std::size_t>(column)];
  const auto after = std::upper_bound(
      changes.begin(), changes.end(), n,
      [](int record, const LevelChange& change) { return record < change.record; });
  return after == changes.begin() ? LimitLevel::Ok : std::prev(after)->level;
}

std::vector<std::size_t> LimitChecker::TakeNewRed() {
  // The list is swapped out, so each red excursion is returned once.
  std::vector<std::size_t> taken;
  taken.swap(newRed_);
  return taken;
}

std::string ExtremeText(const Excursion& excursion) {
  const Channel& channel = ChannelAt(excursion.channel);
  if (ShowsStates(channel)) {
    const std::vector<std::string> texts = StateTexts(excursion.channel, excursion.extremeValue);
    // Takes the last text, which is the plot-prefix form when the channel has a distinct one;
    // falls back to the number when there is no text.
    return texts.empty() ? GeneralNumberText(excursion.extremeValue, '.') : texts.back();
  }
  return GeneralNumberText(excursion.extremeValue, '.');
}

}  // namespace orvanel
