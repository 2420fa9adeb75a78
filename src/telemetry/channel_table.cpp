/*
 * Turns the profile's channel rules into a fixed table that decodes telemetry bytes quickly. On
 * first use, Data() checks the profile's layout and builds three things for each channel: its
 * Channel row, a CompiledRule and the ChannelInput, which is the one or two bytes and the bits the
 * rule reads. DecodeChannels and ChannelValue run the compiled rules by shape and fall back to the
 * profile's own evaluation for every other rule. ChannelValueOfInput runs a rule on a zeroed
 * record that holds only its input bytes. ChannelsAlike tells which channels give equal results
 * for equal inputs, so that callers can share lookup tables.
 */
#include "telemetry/channel_table.h"

#include <bit>
#include <stdexcept>

namespace orvanel {
namespace {

// The rules as DecodeChannels runs them: the common shapes (a byte or two bytes as a number, or
// that number scaled) without a call or a branch on the rule's parts, the rest through the
// profile. Each shape leaves out only steps that change no double.
struct CompiledRule {
  // Skip leaves the value untouched. Constant returns the rule's constant. Byte and Word return
  // one masked, shifted byte or a weighted sum of two. ByteLinear and WordLinear then apply (x *
  // m1 + a1) / d. General hands the rule to Profile::Evaluate.
  enum class Shape : std::uint8_t { Skip, Constant, Byte, ByteLinear, Word, WordLinear, General };
  Shape shape = Shape::Skip;
  // Each offset is the byte's index in the telemetry array, taken as position -
  // profile.firstPosition.
  std::uint8_t offset0 = 0, mask0 = 0, shift0 = 0;
  std::uint8_t offset1 = 0, mask1 = 0, shift1 = 0;
  double weight0 = 1, weight1 = 1;
  // These defaults are identities of x * m1 + a1, then / d. Adding -0.0 leaves every double
  // unchanged, including -0.0 itself, whereas adding +0.0 would turn -0.0 into +0.0.
  double m1 = 1, a1 = -0.0, d = 1;
  double constant = 0;
  const Rule* rule = nullptr;
};

// Compares the bits, because -0.0 == 0.0 is true as a double comparison and the two must be told
// apart here.
bool IsMinusZero(double value) {
  return std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(-0.0);
}

// Picks the fastest shape that still yields the same double as the profile's rule. Every Select,
// Expression or signed rule stays General, as does every affine rule whose second stage (m2, a2)
// is not the identity. A single source with a weight other than 1 also stays General, even though
// its fields are filled in.
CompiledRule Compile(const Profile& profile, const Rule& rule) {
  CompiledRule compiled;
  compiled.rule = &rule;
  if (rule.kind == RuleKind::None) return compiled;
  if (rule.kind == RuleKind::Constant) {
    compiled.shape = CompiledRule::Shape::Constant;
    compiled.constant = rule.constant;
    return compiled;
  }
  compiled.shape = CompiledRule::Shape::General;
  // Only unsigned Affine rules go on to a fast shape.
  if (rule.kind != RuleKind::Affine || rule.isSigned) return compiled;
  // ((((x * m1) + a1) * m2) + a2) / d: times 1 and plus -0 change nothing.
  if (rule.m2 != 1 || !IsMinusZero(rule.a2)) return compiled;
  // When integer is true the value is the raw number. For example, m1 = 1, a1 = -0 and d = 1 give
  // Byte, while m1 = 0.5 gives ByteLinear, which computes (x * 0.5 + a1) / d.
  const bool integer = rule.m1 == 1 && IsMinusZero(rule.a1) && rule.d == 1;
  // Position 20 maps to offset 0 when firstPosition is 20. The cast needs every position read to
  // lie at or after firstPosition.
  const auto at = [&](const BitSource& source) {
    return static_cast<std::uint8_t>(source.position - profile.firstPosition);
  };
  compiled.offset0 = at(rule.sources[0]);
  compiled.mask0 = rule.sources[0].mask;
  compiled.shift0 = rule.sources[0].shift;
  compiled.weight0 = rule.sources[0].weight;
  compiled.m1 = rule.m1;
  compiled.a1 = rule.a1;
  compiled.d = rule.d;
  if (rule.sourceCount == 1) {
    // A weighted single byte is not one of the fast shapes, so it is left General.
    if (rule.sources[0].weight != 1) return compiled;
    compiled.shape = integer ? CompiledRule::Shape::Byte : CompiledRule::Shape::ByteLinear;
  } else {
    compiled.offset1 = at(rule.sources[1]);
    compiled.mask1 = rule.sources[1].mask;
    compiled.shift1 = rule.sources[1].shift;
    compiled.weight1 = rule.sources[1].weight;
    // Both shapes take the weighted sum of two sources; for example, weight0 = 256 and weight1 = 1
    // read the two bytes as a big-endian word.
    compiled.shape = integer ? CompiledRule::Shape::Word : CompiledRule::Shape::WordLinear;
  }
  return compiled;
}

// Indexed by a channel's place in profile.channels. Data() builds it once.
struct ChannelData {
  std::array<Channel, kChannelCount> channels{};
  std::array<CompiledRule, kChannelCount> rules{};
  std::array<ChannelInput, kChannelCount> inputs{};
};

// The bits of each position a rule reads.
void AddBitsRead(const Profile& profile, const Rule& rule, std::uint8_t (&bits)[2], int first) {
  // ORs each source's mask into bits[position - first]. Both branches of a Select are included, so
  // the result covers every bit that can affect the value. bits has two entries only: one for the
  // first position and one for the position after it.
  const auto add = [&](const BitSource& source) {
    bits[source.position - first] =
        static_cast<std::uint8_t>(bits[source.position - first] | source.mask);
  };
  if (rule.kind == RuleKind::Select) {
    add(rule.selector);
    AddBitsRead(profile, profile.rules[static_cast<std::size_t>(rule.whenSet)], bits, first);
    AddBitsRead(profile, profile.rules[static_cast<std::size_t>(rule.whenClear)], bits, first);
  } else if (rule.kind == RuleKind::Affine || rule.kind == RuleKind::Expression) {
    for (std::size_t i = 0; i < rule.sourceCount; ++i)
      add(rule.sources[i]);
  }
}

// For example, a rule that reads mask 0x0F of position 30 gives offset 10, bytes 1 and bits 0x0F.
// Masks 0x03 and 0xFF of positions 40 and 41 give offset 20, bytes 2 and bits 0x03FF. A rule that
// reads no position returns the default, with bytes 0.
ChannelInput InputOfRule(const Profile& profile, const Rule& rule) {
  const std::vector<int> positions = profile.PositionsRead(rule);
  if (positions.empty()) return {};
  std::uint8_t bits[2] = {0, 0};
  AddBitsRead(profile, rule, bits, positions[0]);
  ChannelInput input;
  input.offset = positions[0] - kTelemetryFirstPosition;
  input.bytes = static_cast<int>(positions.size());
  input.bits = input.bytes == 1 ? bits[0] : (unsigned{bits[0]} << 8) | bits[1];
  return input;
}

// Built on the first call and shared after that. Initialisation of a function-local static is
// thread-safe, and it is tried again on the next call if the lambda throws.
const ChannelData& Data() {
  static const ChannelData data = [] {
    const Profile& profile = Xw2Profile();
    // Records and the views are still sized for the XW-2 layout; ChooseXw2Profile refuses any
    // other, so this holds for every profile that gets here.
    if (profile.channels.size() != std::size_t{kChannelCount} ||
        profile.firstPosition != kTelemetryFirstPosition ||
        profile.lastPosition != kTelemetryLastPosition) {
      throw std::logic_error("the XW-2 profile does not have the XW-2 layout");
    }
    ChannelData made;
    for (std::size_t c = 0; c < made.channels.size(); ++c) {
      const ProfileChannel& channel = profile.channels[c];
      const Rule& rule = profile.rules[static_cast<std::size_t>(channel.rule)];
      // The row keeps pointers into the profile's rules and channels, so the profile that
      // Xw2Profile() returns must outlive the table.
      made.channels[c] = {channel.number, channel.name,    channel.unit,
                          &rule,          channel.display, channel.blankedAtLogStart,
                          &channel};
      made.rules[c] = Compile(profile, rule);
      made.inputs[c] = InputOfRule(profile, rule);
    }
    return made;
  }();
  return data;
}

// Each fast case computes exactly what the profile's rule would: mask, then shift, then convert,
// with the first stage in the same order, (x * m1 + a1) / d.
inline double Run(const CompiledRule& rule, const std::uint8_t* telemetry) {
  using Shape = CompiledRule::Shape;
  switch (rule.shape) {
    case Shape::Skip:
      return 0;
    case Shape::Constant:
      return rule.constant;
    case Shape::Byte:
      return static_cast<double>((telemetry[rule.offset0] & rule.mask0) >> rule.shift0);
    case Shape::ByteLinear: {
      const auto x = static_cast<double>((telemetry[rule.offset0] & rule.mask0) >> rule.shift0);
      return ((x * rule.m1) + rule.a1) / rule.d;
    }
    case Shape::Word:
    case Shape::WordLinear: {
      const double x =
          static_cast<double>((telemetry[rule.offset0] & rule.mask0) >> rule.shift0) *
              rule.weight0 +
          static_cast<double>((telemetry[rule.offset1] & rule.mask1) >> rule.shift1) * rule.weight1;
      // Word skips the first stage because m1, a1 and d are identities there.
      if (rule.shape == Shape::Word) return x;
      return ((x * rule.m1) + rule.a1) / rule.d;
    }
    case Shape::General:
      // The slow path evaluates the full rule through the profile on every call.
      return Xw2Profile().Evaluate(*rule.rule, telemetry);
  }
  return 0;
}

}  // namespace

std::string_view Channel::Caption() const {
  // Every unnamed channel gets the profile's one shared caption.
  return name.empty() ? std::string_view(Xw2Profile().unnamedCaption) : name;
}

const std::array<Channel, kChannelCount>& ChannelTable() {
  return Data().channels;
}

// Builds the same rows as Data() but for any profile, without compiled rules. The rows point into
// profile, which must outlive them.
std::vector<Channel> ChannelsOfProfile(const Profile& profile) {
  std::vector<Channel> channels;
  for (const ProfileChannel& channel : profile.channels) {
    channels.push_back({channel.number, channel.name, channel.unit,
                        &profile.rules[static_cast<std::size_t>(channel.rule)], channel.display,
                        channel.blankedAtLogStart, &channel});
  }
  return channels;
}

std::array<std::string, kChannelCount> SelectorCaptions() {
  std::array<std::string, kChannelCount> captions;
  for (const Channel& channel : ChannelTable()) {
    // Indexed by channel number rather than table position, so every channel.number must be below
    // kChannelCount.
    captions[static_cast<std::size_t>(channel.number)] = channel.Caption();
  }
  return captions;
}

std::array<std::string, kChannelCount> UnitCaptions() {
  std::array<std::string, kChannelCount> captions;
  for (const Channel& channel : ChannelTable()) {
    captions[static_cast<std::size_t>(channel.number)] = channel.unit;
  }
  return captions;
}

void DecodeChannels(const std::array<std::uint8_t, 512>& frame, TelemetryRecord& record) {
  // frame[0] is position 1, so position kTelemetryFirstPosition is at index
  // kTelemetryFirstPosition - 1.
  DecodeChannels(frame.data() + (kTelemetryFirstPosition - 1), record.values);
}

void DecodeChannels(const std::uint8_t* telemetry, std::array<double, kChannelCount>& values) {
  const ChannelData& data = Data();
  for (std::size_t c = 0; c < data.rules.size(); ++c) {
    // Skip channels keep whatever value was there before.
    if (data.rules[c].shape != CompiledRule::Shape::Skip) values[c] = Run(data.rules[c], telemetry);
  }
}

void DecodeChannels(const std::uint8_t* telemetry, std::vector<double>& values) {
  // Resizing first makes every index below kChannelCount valid. Entries added by the resize start
  // at 0.0, and Skip channels keep that value.
  values.resize(kChannelCount);
  const ChannelData& data = Data();
  for (std::size_t c = 0; c < data.rules.size(); ++c) {
    if (data.rules[c].shape != CompiledRule::Shape::Skip) values[c] = Run(data.rules[c], telemetry);
  }
}

double ChannelValue(int channel, const std::uint8_t* telemetry) {
  // channel is used as an index without a bounds check.
  return Run(Data().rules[static_cast<std::size_t>(channel)], telemetry);
}

ChannelInput InputOf(int channel) {
  return Data().inputs[static_cast<std::size_t>(channel)];
}

// Bits that the rule does not read are masked away, so the zero filler changes nothing. For
// example, offset 20, bytes 2 and input 0x0312 put 0x03 at telemetry[20] and 0x12 at
// telemetry[21]. A channel that reads no byte gets its constant.
double ChannelValueOfInput(int channel, unsigned input) {
  // The rule itself, on a record that holds just these bytes.
  std::array<std::uint8_t, kTelemetryByteCount> telemetry{};
  const ChannelInput at = InputOf(channel);
  const auto offset = static_cast<std::size_t>(at.offset);
  if (at.bytes == 1) telemetry[offset] = static_cast<std::uint8_t>(input);
  if (at.bytes == 2) {
    telemetry[offset] = static_cast<std::uint8_t>(input >> 8);
    telemetry[offset + 1] = static_cast<std::uint8_t>(input);
  }
  return ChannelValue(channel, telemetry.data());
}

// Errs towards "different". Two channels are alike only when their display and state details match
// and, in addition, either they share the very same Expression or Select rule, or all numeric
// fields of their rules are bitwise equal and their sources have equal masks and weights at the
// same place relative to the first input byte.
bool ChannelsAlike(const Channel& a, const Channel& b) {
  if (a.display != b.display || a.profile->states.size() != b.profile->states.size() ||
      a.profile->otherState != b.profile->otherState ||
      a.profile->plotPrefix != b.profile->plotPrefix) {
    return false;
  }
  for (std::size_t i = 0; i < a.profile->states.size(); ++i) {
    if (a.profile->states[i].value != b.profile->states[i].value ||
        a.profile->states[i].text != b.profile->states[i].text) {
      return false;
    }
  }
  const Rule& x = *a.rule;
  const Rule& y = *b.rule;
  // Rules of these kinds are not compared field by field; only the identical rule object counts.
  if (x.kind != y.kind || x.kind == RuleKind::Expression || x.kind == RuleKind::Select) {
    return x.kind == y.kind && &x == &y;
  }
  // A bitwise comparison, so 0.0 and -0.0 count as different.
  const auto same = [](double p, double q) {
    return std::bit_cast<std::uint64_t>(p) == std::bit_cast<std::uint64_t>(q);
  };
  if (x.sourceCount != y.sourceCount || x.isSigned != y.isSigned || !same(x.constant, y.constant) ||
      !same(x.m1, y.m1) || !same(x.a1, y.a1) || !same(x.m2, y.m2) || !same(x.a2, y.a2) ||
      !same(x.d, y.d)) {
    return false;
  }
  for (std::size_t i = 0; i < x.sourceCount; ++i) {
    const BitSource& p = x.sources[i];
    const BitSource& q = y.sources[i];
    // The same bytes in the same order from the input's first byte.
    if (p.mask != q.mask || !same(p.weight, q.weight) ||
        p.position - InputOf(a.number).offset != q.position - InputOf(b.number).offset) {
      return false;
    }
  }
  return true;
}

}  // namespace orvanel
