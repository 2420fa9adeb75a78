// Reads a profile file (TOML, by toml++) into a Profile and checks it: every key known, every
// rule reading only bytes the record keeps and giving a finite value for every input, states
// naming values the rule gives and covering all of them, names and callsigns unique. The first
// fault found is reported with its line.
#include <toml++/toml.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <span>
#include <sstream>

#include "telemetry/profile.h"

namespace orvanel {
namespace {

constexpr int kFormatVersion = 1;
// A frame has at most this many positions (the KISS reader's buffer).
constexpr int kLastFramePosition = 512;

// The keys of a rule, in a channel or a branch of a selection.
constexpr std::string_view kRuleKeyList[] = {
    "byte",  "bytes",      "mask",     "masks",  "weights",  "little_endian", "signed",
    "value", "polynomial", "constant", "select", "when_set", "when_clear"};
constexpr std::span<const std::string_view> kRuleKeys = kRuleKeyList;

struct Fault {
  int line;
  std::string reason;
};

int LineOf(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

[[noreturn]] void Fail(const toml::node& node, std::string reason) {
  throw Fault{LineOf(node), std::move(reason)};
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// The keys a table may hold; any other is a fault, since a misspelt key would otherwise be
// ignored without a word.
void CheckKeys(const toml::table& table, std::span<const std::string_view> known,
               std::string_view what) {
  for (auto&& [key, node] : table) {
    if (std::find(known.begin(), known.end(), key.str()) == known.end())
      Fail(node, "unknown key " + Quoted(key.str()) + " in " + std::string(what));
  }
}

void CheckKeys(const toml::table& table, std::initializer_list<std::string_view> known,
               std::string_view what) {
  CheckKeys(table, std::span<const std::string_view>(known.begin(), known.size()), what);
}

const toml::node* Find(const toml::table& table, std::string_view key) {
  return table.get(key);
}

std::string String(const toml::node& node, std::string_view key) {
  if (!node.is_string()) Fail(node, std::string(key) + " must be a text in quotes");
  return std::string(*node.value<std::string_view>());
}

std::string RequiredString(const toml::table& table, std::string_view key, int line) {
  const toml::node* node = Find(table, key);
  if (!node) throw Fault{line, "missing " + std::string(key)};
  return String(*node, key);
}

std::int64_t Integer(const toml::node& node, std::string_view key, std::int64_t low,
                     std::int64_t high) {
  if (!node.is_integer()) Fail(node, std::string(key) + " must be a whole number");
  const std::int64_t value = *node.value<std::int64_t>();
  if (value < low || value > high) {
    Fail(node, std::string(key) + " " + std::to_string(value) + " is outside " +
                   std::to_string(low) + ".." + std::to_string(high));
  }
  return value;
}

bool Boolean(const toml::node& node, std::string_view key) {
  if (!node.is_boolean()) Fail(node, std::string(key) + " must be true or false");
  return *node.value<bool>();
}

// Expressions over doubles: + - * / and parentheses, decimal numbers (the double nearest),
// hexadecimal floats (0x1.8p+3) and x, the rule's input. Operations run one at a time in the
// grouping written, left to right, as C++ would run them.
class ExpressionParser {
 public:
  ExpressionParser(std::string_view text, std::vector<ExpressionNode>& nodes, int line)
      : text_(text), nodes_(nodes), line_(line) {}

  int Parse() {
    const int root = Sum();
    Skip();
    if (at_ != text_.size()) Error("unexpected " + Quoted(text_.substr(at_, 1)));
    return root;
  }

 private:
  [[noreturn]] void Error(const std::string& what) const {
    throw Fault{line_,
                "in " + Quoted(text_) + " at character " + std::to_string(at_ + 1) + ": " + what};
  }
  void Skip() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t'))
      ++at_;
  }
  bool Take(char c) {
    Skip();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  int Add(ExpressionNode node) {
    nodes_.push_back(node);
    return static_cast<int>(nodes_.size() - 1);
  }
  int Binary(ExpressionNode::Op op, int left, int right) { return Add({op, 0, left, right}); }
  int Sum() {
    int left = Product();
    for (;;) {
      if (Take('+')) {
        left = Binary(ExpressionNode::Op::Add, left, Product());
      } else if (Take('-')) {
        left = Binary(ExpressionNode::Op::Subtract, left, Product());
      } else {
        return left;
      }
    }
  }
  int Product() {
    int left = Factor();
    for (;;) {
      if (Take('*')) {
        left = Binary(ExpressionNode::Op::Multiply, left, Factor());
      } else if (Take('/')) {
        left = Binary(ExpressionNode::Op::Divide, left, Factor());
      } else {
        return left;
      }
    }
  }
  int Factor() {
    if (Take('(')) {
      const int inner = Sum();
      if (!Take(')')) Error("a ')' is missing");
      return inner;
    }
    if (Take('-')) return Add({ExpressionNode::Op::Negate, 0, Factor(), -1});
    Skip();
    if (at_ < text_.size() && text_[at_] == 'x') {
      ++at_;
      return Add({ExpressionNode::Op::X, 0, -1, -1});
    }
    return Add({ExpressionNode::Op::Constant, Number(), -1, -1});
  }
  double Number() {
    const char* first = text_.data() + at_;
    const char* last = text_.data() + text_.size();
    double value = 0;
    std::from_chars_result result{};
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
      result = std::from_chars(first + 2, last, value, std::chars_format::hex);
      if (result.ec == std::errc() && result.ptr == first + 2)
        result.ec = std::errc::invalid_argument;
    } else {
      result = std::from_chars(first, last, value, std::chars_format::fixed);
      // "1e3" is not a TOML-like number the profile needs; fixed notation keeps every number
      // readable as the satellite's documents write it.
    }
    if (result.ec != std::errc() || result.ptr == first) Error("a number or x is expected");
    at_ = static_cast<std::size_t>(result.ptr - text_.data());
    return value;
  }

  std::string_view text_;
  std::vector<ExpressionNode>& nodes_;
  int line_;
  std::size_t at_ = 0;
};

bool HasX(const std::vector<ExpressionNode>& nodes, int node) {
  if (node < 0) return false;
  const ExpressionNode& n = nodes[static_cast<std::size_t>(node)];
  return n.op == ExpressionNode::Op::X || HasX(nodes, n.left) || HasX(nodes, n.right);
}

// Folds the parts without x into constants, computed in the order written, as a C++ compiler
// folds today's constant expressions.
double Fold(std::vector<ExpressionNode>& nodes, int node) {
  ExpressionNode& n = nodes[static_cast<std::size_t>(node)];
  using Op = ExpressionNode::Op;
  double value = 0;
  switch (n.op) {
    case Op::Constant:
      return n.constant;
    case Op::X:
      return 0;
    case Op::Negate:
      value = -Fold(nodes, n.left);
      break;
    default: {
      const double left = Fold(nodes, n.left);
      const double right = Fold(nodes, n.right);
      value = n.op == Op::Add        ? left + right
              : n.op == Op::Subtract ? left - right
              : n.op == Op::Multiply ? left * right
                                     : left / right;
    }
  }
  ExpressionNode& again = nodes[static_cast<std::size_t>(node)];
  again = {Op::Constant, value, -1, -1};
  return value;
}

void FoldConstants(std::vector<ExpressionNode>& nodes, int node) {
  if (node < 0) return;
  if (!HasX(nodes, node)) {
    Fold(nodes, node);
    return;
  }
  FoldConstants(nodes, nodes[static_cast<std::size_t>(node)].left);
  FoldConstants(nodes, nodes[static_cast<std::size_t>(node)].right);
}

// Fits an expression in which x appears once into the affine form, if the steps from x outwards
// come in its order: multiply, add, multiply, add, divide. A step the form has no use for is one
// that changes no double (times 1, plus -0, divided by 1), so the value is bit for bit the same.
bool FitAffine(const std::vector<ExpressionNode>& nodes, int root, Rule& rule) {
  using Op = ExpressionNode::Op;
  // The steps from the root down to x.
  struct Step {
    Op op;
    double constant;
    bool constantLeft;
  };
  std::vector<Step> steps;
  int node = root;
  for (;;) {
    const ExpressionNode& n = nodes[static_cast<std::size_t>(node)];
    if (n.op == Op::X) break;
    if (n.op == Op::Constant) return false;
    if (n.op == Op::Negate) {
      steps.push_back({Op::Multiply, -1, true});
      node = n.left;
      continue;
    }
    const ExpressionNode& left = nodes[static_cast<std::size_t>(n.left)];
    const ExpressionNode& right = nodes[static_cast<std::size_t>(n.right)];
    if (left.op == Op::Constant) {
      steps.push_back({n.op, left.constant, true});
      node = n.right;
    } else if (right.op == Op::Constant) {
      steps.push_back({n.op, right.constant, false});
      node = n.left;
    } else {
      return false;
    }
  }
  std::reverse(steps.begin(), steps.end());
  // Slots: 0 m1, 1 a1, 2 m2, 3 a2, 4 d.
  int next = 0;
  const auto place = [&](std::initializer_list<int> slots, double value) {
    for (const int slot : slots) {
      if (slot < next) continue;
      double* target[] = {&rule.m1, &rule.a1, &rule.m2, &rule.a2, &rule.d};
      *target[slot] = value;
      next = slot + 1;
      return true;
    }
    return false;
  };
  for (const Step& step : steps) {
    switch (step.op) {
      case Op::Multiply:
        if (!place({0, 2}, step.constant)) return false;
        break;
      case Op::Add:
        if (!place({1, 3}, step.constant)) return false;
        break;
      case Op::Subtract:
        // x - c is x + (-c) in IEEE arithmetic; c - x is c + (-x).
        if (step.constantLeft) {
          if (!place({0, 2}, -1.0) || !place({1, 3}, step.constant)) return false;
        } else if (!place({1, 3}, -step.constant)) {
          return false;
        }
        break;
      case Op::Divide:
        if (step.constantLeft || !place({4}, step.constant)) return false;
        break;
      default:
        return false;
    }
  }
  rule.kind = RuleKind::Affine;
  return true;
}

class Loader {
 public:
  explicit Loader(Profile& profile) : profile_(profile) {}

  void Load(const toml::table& root) {
    CheckKeys(
        root,
        {"profile", "family", "source", "unnamed_caption", "satellite", "telemetry", "channel"},
        "the profile");
    const toml::node* version = Find(root, "profile");
    if (!version) throw Fault{1, "missing profile = " + std::to_string(kFormatVersion)};
    if (Integer(*version, "profile", 1, 1000) != kFormatVersion)
      Fail(*version, "this program reads profile = " + std::to_string(kFormatVersion));
    profile_.family = RequiredString(root, "family", 1);
    if (profile_.family.empty()) Fail(*Find(root, "family"), "family is empty");
    if (const toml::node* source = Find(root, "source"))
      profile_.source = String(*source, "source");
    if (const toml::node* caption = Find(root, "unnamed_caption"))
      profile_.unnamedCaption = String(*caption, "unnamed_caption");

    LoadSatellites(root);
    LoadTelemetry(root);
    LoadChannels(root);
  }

 private:
  const toml::array& ArrayOfTables(const toml::table& root, std::string_view key) {
    const toml::node* node = Find(root, key);
    if (!node) throw Fault{1, "no [[" + std::string(key) + "]]"};
    const toml::array* array = node->as_array();
    if (!array || !array->is_array_of_tables())
      Fail(*node, std::string(key) + " must be written as [[" + std::string(key) + "]] tables");
    return *array;
  }

  void LoadSatellites(const toml::table& root) {
    std::set<std::string> names;
    std::set<std::string> callsigns;
    for (const toml::node& node : ArrayOfTables(root, "satellite")) {
      const toml::table& table = *node.as_table();
      const int line = LineOf(node);
      CheckKeys(table, {"name", "callsigns", "norad"}, "a satellite");
      SatelliteInfo satellite;
      satellite.name = RequiredString(table, "name", line);
      if (satellite.name.empty() || !names.insert(satellite.name).second)
        throw Fault{line, "satellite name " + Quoted(satellite.name) + " is empty or repeated"};
      const toml::node* list = Find(table, "callsigns");
      if (!list || !list->is_array() || list->as_array()->empty())
        throw Fault{line, "satellite " + Quoted(satellite.name) + " needs callsigns = [\"...\"]"};
      for (const toml::node& item : *list->as_array()) {
        std::string callsign = String(item, "a callsign");
        const bool valid = !callsign.empty() && callsign.size() <= 9 &&
                           std::all_of(callsign.begin(), callsign.end(), [](char c) {
                             return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
                           });
        if (!valid)
          Fail(item,
               "callsign " + Quoted(callsign) + " is not an AX.25 callsign (A-Z, 0-9, -SSID)");
        if (!callsigns.insert(callsign).second)
          Fail(item, "callsign " + Quoted(callsign) + " belongs to two satellites");
        satellite.callsigns.push_back(std::move(callsign));
      }
      if (const toml::node* norad = Find(table, "norad"))
        satellite.noradId = static_cast<int>(Integer(*norad, "norad", 1, 999999999));
      profile_.satellites.push_back(std::move(satellite));
    }
  }

  void LoadTelemetry(const toml::table& root) {
    const toml::node* node = Find(root, "telemetry");
    if (!node || !node->is_table()) throw Fault{1, "no [telemetry] table"};
    const toml::table& table = *node->as_table();
    CheckKeys(table, {"first_position", "last_position"}, "[telemetry]");
    const toml::node* first = Find(table, "first_position");
    const toml::node* last = Find(table, "last_position");
    if (!first || !last) Fail(*node, "[telemetry] needs first_position and last_position");
    profile_.firstPosition =
        static_cast<int>(Integer(*first, "first_position", 1, kLastFramePosition));
    profile_.lastPosition = static_cast<int>(
        Integer(*last, "last_position", profile_.firstPosition, kLastFramePosition));
  }

  BitSource Source(const toml::node& positionNode, const toml::node* maskNode,
                   std::string_view what) {
    BitSource source;
    source.position = static_cast<int>(
        Integer(positionNode, what, profile_.firstPosition, profile_.lastPosition));
    if (maskNode) source.mask = static_cast<std::uint8_t>(Integer(*maskNode, "mask", 1, 0xFF));
    source.shift = static_cast<std::uint8_t>(std::countr_zero(unsigned{source.mask}));
    return source;
  }

  double ConstantExpression(const toml::node& node, std::string_view key) {
    if (node.is_integer()) return static_cast<double>(*node.value<std::int64_t>());
    if (node.is_floating_point()) return *node.value<double>();
    const std::string text = String(node, key);
    std::vector<ExpressionNode> nodes;
    const int root = ExpressionParser(text, nodes, LineOf(node)).Parse();
    if (HasX(nodes, root)) Fail(node, std::string(key) + " may not depend on x");
    return Fold(nodes, root);
  }

  // Reads a rule from the keys of `table` (a channel, or a branch of a selection) into
  // profile_.rules and returns its index.
  int LoadRule(const toml::table& table, int line) {
    Rule rule;
    const toml::node* byte = Find(table, "byte");
    const toml::node* bytes = Find(table, "bytes");
    const toml::node* mask = Find(table, "mask");
    const toml::node* masks = Find(table, "masks");
    const toml::node* weights = Find(table, "weights");
    const toml::node* littleEndian = Find(table, "little_endian");
    const toml::node* isSigned = Find(table, "signed");
    const toml::node* value = Find(table, "value");
    const toml::node* polynomial = Find(table, "polynomial");
    const toml::node* constant = Find(table, "constant");
    const toml::node* select = Find(table, "select");
    const toml::node* whenSet = Find(table, "when_set");
    const toml::node* whenClear = Find(table, "when_clear");

    if (select) {
      for (const toml::node* other : {byte, bytes, mask, masks, weights, littleEndian, isSigned,
                                      value, polynomial, constant}) {
        if (other) Fail(*other, "a rule with select takes its bytes in when_set and when_clear");
      }
      const toml::table* selectTable = select->as_table();
      if (!selectTable) Fail(*select, "select must be { byte = N, mask = M }");
      CheckKeys(*selectTable, {"byte", "mask"}, "select");
      const toml::node* selectByte = Find(*selectTable, "byte");
      if (!selectByte) Fail(*select, "select needs byte");
      rule.selector = Source(*selectByte, Find(*selectTable, "mask"), "byte");
      if (!whenSet || !whenClear || !whenSet->is_table() || !whenClear->is_table())
        Fail(*select, "select needs when_set = { ... } and when_clear = { ... }");
      rule.kind = RuleKind::Select;
      CheckKeys(*whenSet->as_table(), kRuleKeys, "when_set");
      CheckKeys(*whenClear->as_table(), kRuleKeys, "when_clear");
      rule.whenSet = LoadRule(*whenSet->as_table(), LineOf(*whenSet));
      rule.whenClear = LoadRule(*whenClear->as_table(), LineOf(*whenClear));
      return Push(rule);
    }
    if (whenSet || whenClear) Fail(whenSet ? *whenSet : *whenClear, "when_set without select");

    if (constant) {
      for (const toml::node* other :
           {byte, bytes, mask, masks, weights, littleEndian, isSigned, value, polynomial}) {
        if (other) Fail(*other, "a constant reads no byte and has no value formula");
      }
      rule.kind = RuleKind::Constant;
      rule.constant = ConstantExpression(*constant, "constant");
      if (!std::isfinite(rule.constant)) Fail(*constant, "the constant is not a finite number");
      return Push(rule);
    }

    if (!byte && !bytes) {
      for (const toml::node* other :
           {mask, masks, weights, littleEndian, isSigned, value, polynomial}) {
        if (other) Fail(*other, "this rule reads no byte: give byte = N or bytes = [N, N]");
      }
      return Push(rule);  // a slot without a quantity
    }
    if (byte && bytes) Fail(*bytes, "give byte or bytes, not both");
    if (byte) {
      if (masks || weights || littleEndian)
        Fail(*byte, "masks, weights and little_endian need bytes");
      rule.sources[0] = Source(*byte, mask, "byte");
      rule.sourceCount = 1;
    } else {
      if (mask) Fail(*mask, "with bytes, give masks = [M, M]");
      const toml::array* list = bytes->as_array();
      if (!list || list->size() != 2)
        Fail(*bytes, "bytes must list two positions, the high byte first");
      const toml::array* maskList = masks ? masks->as_array() : nullptr;
      if (masks && (!maskList || maskList->size() != 2))
        Fail(*masks, "masks must list one mask per byte");
      for (std::size_t i = 0; i < 2; ++i) {
        rule.sources[i] =
            Source(*list->get(i), maskList ? maskList->get(i) : nullptr, "a byte position");
      }
      rule.sourceCount = 2;
      if (littleEndian && Boolean(*littleEndian, "little_endian"))
        std::swap(rule.sources[0], rule.sources[1]);
      if (rule.sources[0].position == rule.sources[1].position)
        Fail(*bytes, "the two bytes are one position");
      if (std::abs(rule.sources[0].position - rule.sources[1].position) != 1)
        Fail(*bytes, "a rule reads two neighbouring bytes at most");
      // By default the bits of the two bytes join into one number, the high byte's above.
      rule.sources[0].weight = std::ldexp(1.0, std::popcount(unsigned{rule.sources[1].mask}));
      if (weights) {
        const toml::array* weightList = weights->as_array();
        if (!weightList || weightList->size() != 2)
          Fail(*weights, "weights must list one weight per byte, the high byte's first");
        for (std::size_t i = 0; i < 2; ++i) {
          rule.sources[i].weight = ConstantExpression(*weightList->get(i), "a weight");
          if (!(rule.sources[i].weight > 0) || !std::isfinite(rule.sources[i].weight))
            Fail(*weightList->get(i), "a weight must be a positive number");
        }
        if (littleEndian && Boolean(*littleEndian, "little_endian"))
          std::swap(rule.sources[0].weight, rule.sources[1].weight);
      }
    }
    if (isSigned && Boolean(*isSigned, "signed")) {
      if (weights)
        Fail(*isSigned, "a signed number takes the bytes' bits as they join, no weights");
      int width = 0;
      for (std::size_t i = 0; i < rule.sourceCount; ++i)
        width += std::popcount(unsigned{rule.sources[i].mask});
      rule.isSigned = true;
      rule.signSpan = std::ldexp(1.0, width);
    }

    if (value && polynomial) Fail(*polynomial, "give value or polynomial, not both");
    std::vector<ExpressionNode>& nodes = profile_.nodes;
    int root = -1;
    if (value) {
      const std::string text = String(*value, "value");
      root = ExpressionParser(text, nodes, LineOf(*value)).Parse();
      if (!HasX(nodes, root)) Fail(*value, "the value formula does not use x, the bytes read");
    } else if (polynomial) {
      // c0 + c1 x + c2 x^2 ... by Horner's rule: ((c2 * x) + c1) * x + c0.
      const toml::array* list = polynomial->as_array();
      if (!list || list->size() < 2)
        Fail(*polynomial, "polynomial lists the coefficients c0, c1, ... (two at least)");
      for (std::size_t i = list->size(); i-- > 0;) {
        const double c = ConstantExpression(*list->get(i), "a coefficient");
        nodes.push_back({ExpressionNode::Op::Constant, c, -1, -1});
        const int coefficient = static_cast<int>(nodes.size() - 1);
        if (root < 0) {
          root = coefficient;
          continue;
        }
        nodes.push_back({ExpressionNode::Op::X, 0, -1, -1});
        const int x = static_cast<int>(nodes.size() - 1);
        nodes.push_back({ExpressionNode::Op::Multiply, 0, root, x});
        nodes.push_back(
            {ExpressionNode::Op::Add, 0, static_cast<int>(nodes.size() - 1), coefficient});
        root = static_cast<int>(nodes.size() - 1);
      }
    }
    if (root < 0) {
      rule.kind = RuleKind::Affine;  // the bytes' number itself
    } else {
      FoldConstants(nodes, root);
      if (!FitAffine(nodes, root, rule)) {
        rule.kind = RuleKind::Expression;
        rule.expression = root;
      }
    }
    (void)line;
    return Push(rule);
  }

  int Push(const Rule& rule) {
    profile_.rules.push_back(rule);
    return static_cast<int>(profile_.rules.size() - 1);
  }

  // Every value the rule gives, by input number (the bytes it reads, the first high).
  std::vector<double> Values(const Rule& rule) {
    const std::vector<int> positions = profile_.PositionsRead(rule);
    const unsigned count = positions.empty() ? 1u : 1u << (8 * positions.size());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(profile_.ByteCount()));
    std::vector<double> values;
    values.reserve(count);
    for (unsigned input = 0; input < count; ++input) {
      for (std::size_t i = 0; i < positions.size(); ++i) {
        bytes[static_cast<std::size_t>(positions[i] - profile_.firstPosition)] =
            static_cast<std::uint8_t>(input >> (8 * (positions.size() - 1 - i)));
      }
      values.push_back(profile_.Evaluate(rule, bytes.data()));
    }
    return values;
  }

  std::vector<StateText> States(const toml::node& node, std::string_view key,
                                const std::set<double>& possible) {
    const toml::table* table = node.as_table();
    if (!table) Fail(node, std::string(key) + " must be { 0 = \"text\", 1 = \"text\" }");
    std::vector<StateText> states;
    for (auto&& [name, text] : *table) {
      std::int64_t number = 0;
      const std::string_view digits = name.str();
      const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (result.ec != std::errc() || result.ptr != digits.data() + digits.size())
        Fail(text, "state " + Quoted(digits) + " is not a whole number");
      const auto value = static_cast<double>(number);
      if (!possible.contains(value))
        Fail(text, "state " + std::to_string(number) + " is no value the rule gives");
      states.push_back({value, String(text, "a state's text")});
    }
    std::sort(states.begin(), states.end(),
              [](const StateText& a, const StateText& b) { return a.value < b.value; });
    return states;
  }

  void LoadChannels(const toml::table& root) {
    std::set<std::string> names;
    for (const toml::node& node : ArrayOfTables(root, "channel")) {
      const toml::table& table = *node.as_table();
      const int line = LineOf(node);
      ProfileChannel channel;
      channel.number = static_cast<int>(profile_.channels.size());
      channel.line = line;
      for (auto&& [key, item] : table) {
        const std::string_view k = key.str();
        const bool known = std::find(kRuleKeys.begin(), kRuleKeys.end(), k) != kRuleKeys.end() ||
                           k == "number" || k == "name" || k == "unit" || k == "display" ||
                           k == "states" || k == "other_state" || k == "plot_prefix" ||
                           k == "blank_at_log_start" || k == "satellite_names" || k == "limits" ||
                           k == "only_when";
        if (!known) Fail(item, "unknown key " + Quoted(k) + " in a channel");
      }
      if (const toml::node* number = Find(table, "number")) {
        if (Integer(*number, "number", 0, 100000) != channel.number)
          Fail(*number, "this is channel " + std::to_string(channel.number) +
                            " (channels are numbered in order from 0)");
      }
      if (const toml::node* name = Find(table, "name")) channel.name = String(*name, "name");
      if (!channel.name.empty() && !names.insert(channel.name).second)
        throw Fault{line, "channel name " + Quoted(channel.name) + " is used twice"};
      if (const toml::node* unit = Find(table, "unit")) channel.unit = String(*unit, "unit");
      if (const toml::node* blank = Find(table, "blank_at_log_start"))
        channel.blankedAtLogStart = Boolean(*blank, "blank_at_log_start");

      channel.rule = LoadRule(table, line);
      const Rule& rule = profile_.rules[static_cast<std::size_t>(channel.rule)];
      if (!channel.name.empty() && rule.kind == RuleKind::None)
        throw Fault{line, "channel " + Quoted(channel.name) + " has no rule"};
      if (channel.name.empty() && rule.kind != RuleKind::None)
        throw Fault{line, "a channel with a rule needs a name"};

      const std::vector<int> positions = profile_.PositionsRead(rule);
      if (positions.size() > 2 || (positions.size() == 2 && positions[1] != positions[0] + 1))
        throw Fault{line, "a rule reads two neighbouring bytes at most"};
      const std::vector<double> values = Values(rule);
      for (std::size_t input = 0; input < values.size(); ++input) {
        if (!std::isfinite(values[input])) {
          throw Fault{line, "channel " + std::to_string(channel.number) +
                                " is not a finite number for input " + std::to_string(input)};
        }
      }
      // The values the rule can give, for the checks of states and limits (sorting the values
      // of every two-byte channel would slow each start of the program).
      std::set<double> possible;
      if (Find(table, "states") || Find(table, "satellite_names") || Find(table, "limits"))
        possible.insert(values.begin(), values.end());

      LoadDisplay(table, line, channel, possible);
      LoadLimits(table, channel, possible);
      LoadPresence(table, channel);
      profile_.channels.push_back(std::move(channel));
    }
  }

  void LoadDisplay(const toml::table& table, int line, ProfileChannel& channel,
                   const std::set<double>& possible) {
    const toml::node* display = Find(table, "display");
    const std::string kind = display ? String(*display, "display") : "whole number";
    static constexpr std::pair<std::string_view, DisplayClass> kClasses[] = {
        {"two decimals", DisplayClass::TwoDecimals},
        {"whole number", DisplayClass::WholeNumber},
        {"hexadecimal", DisplayClass::Hexadecimal},
        {"number", DisplayClass::Number},
        {"states", DisplayClass::States},
    };
    const auto found = std::find_if(std::begin(kClasses), std::end(kClasses),
                                    [&](const auto& entry) { return entry.first == kind; });
    if (found == std::end(kClasses)) {
      Fail(*display, "display " + Quoted(kind) +
                         " is none of: two decimals, whole number, hexadecimal, number, states");
    }
    channel.display = found->second;
    const toml::node* states = Find(table, "states");
    const toml::node* other = Find(table, "other_state");
    const toml::node* prefix = Find(table, "plot_prefix");
    if (channel.display != DisplayClass::States) {
      for (const toml::node* node : {states, other, prefix}) {
        if (node) Fail(*node, "states, other_state and plot_prefix need display = \"states\"");
      }
    } else {
      if (!states) throw Fault{line, "display = \"states\" needs states = { ... }"};
      channel.states = States(*states, "states", possible);
      if (other) channel.otherState = String(*other, "other_state");
      if (prefix) channel.plotPrefix = String(*prefix, "plot_prefix");
      // A value no state names either has the other text or leaves the box's text as it is;
      // the plot CSV, which has no box, then needs a prefix to write the number with.
      if (!channel.otherState && !channel.plotPrefix && channel.states.size() < possible.size())
        Fail(*states, "the states do not cover every value: add other_state or plot_prefix");
    }
    if (const toml::node* names = Find(table, "satellite_names"))
      channel.satelliteNames = States(*names, "satellite_names", possible);
  }

  void LoadPresence(const toml::table& table, ProfileChannel& channel) {
    const toml::node* node = Find(table, "only_when");
    if (!node) return;
    const toml::table* when = node->as_table();
    if (!when) Fail(*node, "only_when must be { byte = N, mask = M, equals = K }");
    CheckKeys(*when, {"byte", "mask", "equals"}, "only_when");
    const toml::node* byte = Find(*when, "byte");
    const toml::node* equals = Find(*when, "equals");
    if (!byte || !equals) Fail(*node, "only_when needs byte and equals");
    Presence presence;
    presence.position =
        static_cast<int>(Integer(*byte, "byte", profile_.firstPosition, profile_.lastPosition));
    if (const toml::node* mask = Find(*when, "mask"))
      presence.mask = static_cast<std::uint8_t>(Integer(*mask, "mask", 1, 0xFF));
    presence.equals = static_cast<std::uint8_t>(Integer(*equals, "equals", 0, 0xFF));
    if ((presence.equals & ~presence.mask) != 0)
      Fail(*equals, "equals has bits outside the mask: the channel would never be carried");
    if (channel.name.empty()) Fail(*node, "only_when needs a channel with a name");
    channel.onlyWhen = presence;
  }

  std::optional<double> Limit(const toml::table& table, std::string_view key) {
    const toml::node* node = Find(table, key);
    if (!node) return std::nullopt;
    if (!node->is_number()) Fail(*node, std::string(key) + " must be a number");
    return *node->value<double>();
  }

  void LoadLimits(const toml::table& table, ProfileChannel& channel,
                  const std::set<double>& possible) {
    const toml::node* node = Find(table, "limits");
    if (!node) return;
    const toml::table* limits = node->as_table();
    if (!limits) Fail(*node, "limits must be { red_low = N, yellow_low = N, ... }");
    CheckKeys(*limits,
              {"red_low", "yellow_low", "yellow_high", "red_high", "persistence", "red_states",
               "yellow_states"},
              "limits");
    ChannelLimits& l = channel.limits;
    l.redLow = Limit(*limits, "red_low");
    l.yellowLow = Limit(*limits, "yellow_low");
    l.yellowHigh = Limit(*limits, "yellow_high");
    l.redHigh = Limit(*limits, "red_high");
    const std::optional<double> order[] = {l.redLow, l.yellowLow, l.yellowHigh, l.redHigh};
    std::optional<double> below;
    for (const auto& limit : order) {
      if (!limit) continue;
      if (below && *limit < *below)
        Fail(*node, "limits must rise: red_low <= yellow_low <= yellow_high <= red_high");
      below = limit;
    }
    if (const toml::node* persistence = Find(*limits, "persistence"))
      l.persistence = static_cast<int>(Integer(*persistence, "persistence", 1, 1000000));
    for (const auto& [key, list] :
         {std::pair{"red_states", &l.redStates}, std::pair{"yellow_states", &l.yellowStates}}) {
      const toml::node* states = Find(*limits, key);
      if (!states) continue;
      if (!states->is_array()) Fail(*states, std::string(key) + " must list values");
      for (const toml::node& item : *states->as_array()) {
        const auto value = static_cast<double>(Integer(item, key, -(1LL << 53), 1LL << 53));
        if (!possible.contains(value))
          Fail(item, "state " + std::to_string(static_cast<long long>(value)) +
                         " is no value the rule gives");
        list->push_back(value);
      }
    }
  }

  Profile& profile_;
};

}  // namespace

std::string ProfileProblem::Text() const {
  return line > 0 ? file + ":" + std::to_string(line) + ": " + reason : file + ": " + reason;
}

ProfileLoad LoadProfileText(std::string_view text, std::string_view fileName) {
  ProfileLoad load;
  load.problem.file = fileName;
  Profile profile;
  profile.file = fileName;
  try {
    const toml::table root = toml::parse(text, fileName);
    Loader(profile).Load(root);
    if (profile.channels.empty()) throw Fault{1, "no channel"};
  } catch (const toml::parse_error& error) {
    load.problem.line = static_cast<int>(error.source().begin.line);
    load.problem.reason = std::string(error.description());
    return load;
  } catch (const Fault& fault) {
    load.problem.line = fault.line;
    load.problem.reason = fault.reason;
    return load;
  }
  load.profile = std::move(profile);
  return load;
}

ProfileLoad LoadProfileFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ProfileLoad load;
    load.problem = {path.string(), 0, "cannot be read"};
    return load;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return LoadProfileText(text.str(), path.string());
}

}  // namespace orvanel
