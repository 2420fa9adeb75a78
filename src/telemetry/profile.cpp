#include "telemetry/profile.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "telemetry/record_store.h"

namespace orvanel {
namespace {

double SourceValue(const BitSource& source, const std::uint8_t* bytes, int firstPosition) {
  const unsigned byte = bytes[source.position - firstPosition];
  return static_cast<double>((byte & source.mask) >> source.shift) * source.weight;
}

std::unique_ptr<Profile>& InstalledXw2Profile() {
  static std::unique_ptr<Profile> profile;
  return profile;
}
// Set once the profile has been read: the channel table keeps views of its texts from then on.
bool& Xw2ProfileRead() {
  static bool read = false;
  return read;
}

}  // namespace

double Profile::Evaluate(const Rule& rule, const std::uint8_t* bytes) const {
  switch (rule.kind) {
    case RuleKind::None:
      return 0;
    case RuleKind::Constant:
      return rule.constant;
    case RuleKind::Select: {
      const unsigned byte = bytes[rule.selector.position - firstPosition];
      const int branch = (byte & rule.selector.mask) != 0 ? rule.whenSet : rule.whenClear;
      return Evaluate(rules[static_cast<std::size_t>(branch)], bytes);
    }
    case RuleKind::Affine:
    case RuleKind::Expression:
      break;
  }
  double x = SourceValue(rule.sources[0], bytes, firstPosition);
  if (rule.sourceCount == 2) x += SourceValue(rule.sources[1], bytes, firstPosition);
  if (rule.isSigned && x >= rule.signSpan / 2) x -= rule.signSpan;
  if (rule.kind == RuleKind::Expression) return EvaluateNode(rule.expression, x);
  return ((((x * rule.m1) + rule.a1) * rule.m2) + rule.a2) / rule.d;
}

double Profile::EvaluateNode(int node, double x) const {
  const ExpressionNode& n = nodes[static_cast<std::size_t>(node)];
  using Op = ExpressionNode::Op;
  switch (n.op) {
    case Op::Constant:
      return n.constant;
    case Op::X:
      return x;
    case Op::Negate:
      return -EvaluateNode(n.left, x);
    case Op::Add:
      return EvaluateNode(n.left, x) + EvaluateNode(n.right, x);
    case Op::Subtract:
      return EvaluateNode(n.left, x) - EvaluateNode(n.right, x);
    case Op::Multiply:
      return EvaluateNode(n.left, x) * EvaluateNode(n.right, x);
    case Op::Divide:
      return EvaluateNode(n.left, x) / EvaluateNode(n.right, x);
  }
  return 0;
}

std::vector<int> Profile::PositionsRead(const Rule& rule) const {
  std::vector<int> positions;
  if (rule.kind == RuleKind::Select) {
    positions.push_back(rule.selector.position);
    for (const int branch : {rule.whenSet, rule.whenClear}) {
      const std::vector<int> more = PositionsRead(rules[static_cast<std::size_t>(branch)]);
      positions.insert(positions.end(), more.begin(), more.end());
    }
  } else if (rule.kind == RuleKind::Affine || rule.kind == RuleKind::Expression) {
    for (std::size_t i = 0; i < rule.sourceCount; ++i)
      positions.push_back(rule.sources[i].position);
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

Profile ChooseXw2Profile(const std::vector<std::filesystem::path>& folders,
                         std::vector<ProfileProblem>& problems) {
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path path = folder / kXw2ProfileFileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    ProfileLoad load = LoadProfileFile(path);
    // Records and views are sized for the XW-2 layout, so a copy must keep it.
    // Its rules are compiled for every frame carrying every channel.
    const bool everyFrameCarriesAll =
        load.profile &&
        std::none_of(load.profile->channels.begin(), load.profile->channels.end(),
                     [](const ProfileChannel& c) { return c.onlyWhen.has_value(); });
    if (load.profile && (load.profile->channels.size() != std::size_t{kChannelCount} ||
                         load.profile->firstPosition != kTelemetryFirstPosition ||
                         load.profile->lastPosition != kTelemetryLastPosition ||
                         load.profile->satellites.size() != 2 || !everyFrameCarriesAll)) {
      load.problem.reason =
          "the XW-2 profile must keep its two satellites, its " + std::to_string(kChannelCount) +
          " channels and positions " + std::to_string(kTelemetryFirstPosition) + ".." +
          std::to_string(kTelemetryLastPosition) + ", each carried by every frame";
      load.profile.reset();
    }
    if (load.profile) return std::move(*load.profile);
    load.problem.reason += "; the built-in XW-2 profile serves instead";
    problems.push_back(std::move(load.problem));
    break;
  }
  ProfileLoad builtIn = LoadProfileText(BuiltInXw2ProfileText(), "built-in xw2.toml");
  if (!builtIn.profile) throw std::logic_error(builtIn.problem.Text());
  return std::move(*builtIn.profile);
}

std::vector<std::filesystem::path> InstalledProfileFolders(
    const std::filesystem::path& programFolder) {
  if (programFolder.empty()) return {};
#if defined(_WIN32)
  return {programFolder / "profiles"};
#else
  return {programFolder.parent_path() / "share" / "orvanel" / "profiles"};
#endif
}

const Profile& Xw2Profile() {
  Xw2ProfileRead() = true;
  std::unique_ptr<Profile>& installed = InstalledXw2Profile();
  if (!installed) {
    // The built-in text is checked by the tests, so this fails only in a broken build.
    ProfileLoad builtIn = LoadProfileText(BuiltInXw2ProfileText(), "built-in xw2.toml");
    if (!builtIn.profile) throw std::logic_error(builtIn.problem.Text());
    installed = std::make_unique<Profile>(std::move(*builtIn.profile));
  }
  return *installed;
}

bool UseXw2Profile(Profile profile) {
  if (Xw2ProfileRead()) return false;
  InstalledXw2Profile() = std::make_unique<Profile>(std::move(profile));
  return true;
}

}  // namespace orvanel
