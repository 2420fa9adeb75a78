// Limits of channel values and the excursions of a run beyond them, as mission-control systems
// keep them: per channel red-low, yellow-low, yellow-high and red-high bounds (each may be unset)
// or, for channels that show states, the states that are yellow or red; and a persistence count.
//
// A LimitSet belongs to a family of satellites (XW-2E and XW-2F share one today). It is filled
// from a limits file, which a user writes in any editor; a satellite profile may fill one too and
// let the user's file override it channel by channel (OverrideWith).
//
// The limits file, one line per channel, "#" starting a comment:
//   CHANNEL = RED_LOW YELLOW_LOW YELLOW_HIGH RED_HIGH [persistence N]
//   CHANNEL = red TEXT[,TEXT...] [yellow TEXT[,TEXT...]] [persistence N]
// CHANNEL is the channel's number (0..91) or its name as the CSV header writes it, without the
// unit, in any case. A bound is a number with "." as the decimal mark, or "-" for none; a line with
// every bound "-" takes the channel's limits away. TEXT is a state as the grid shows it (ON, OFF,
// OK, FAIL, DEPLOYED, NO DEPLOYED, Mode 1..Mode 9), in any case.
//
// A value is red below RED_LOW or above RED_HIGH, else yellow below YELLOW_LOW or above
// YELLOW_HIGH, else ok: a value equal to a bound is on the good side. With persistence N a level
// counts only from the N-th record in a row at that level or worse, counted per satellite in the
// order the records were received.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/record_store.h"

namespace orvanel {

struct Profile;

enum class LimitLevel : std::uint8_t { Ok, Yellow, Red };

// "ok", "yellow", "red".
std::string_view LevelName(LimitLevel level);

// What one channel's line says.
struct ChannelLimit {
  int channel = 0;
  // Bounds in the channel's unit; nullopt where the line has "-".
  std::optional<double> redLow;
  std::optional<double> yellowLow;
  std::optional<double> yellowHigh;
  std::optional<double> redHigh;
  // For channels that show states: the state texts (as written in the file) of each level.
  std::vector<std::string> redStates;
  std::vector<std::string> yellowStates;
  int persistence = 1;
  int line = 0;  // where it was written, for messages

  bool HasStates() const { return !redStates.empty() || !yellowStates.empty(); }
  bool Empty() const { return !HasStates() && !redLow && !yellowLow && !yellowHigh && !redHigh; }
};

// The level of `value` on `limit`'s channel before persistence is taken into account.
LimitLevel ValueLevel(const ChannelLimit& limit, double value);
// Which limit `value` crosses, for a tooltip: "below red low 3.5 V", "OFF is a red state"; empty
// when it is ok.
std::string CrossedLimitText(const ChannelLimit& limit, double value);

class LimitSet {
 public:
  // Replaces the channel's limits (an Empty() limit takes them away).
  void Set(ChannelLimit limit);
  // Takes the channel's limits away, here and, through OverrideWith, from the set this overrides
  // (a line with every bound "-").
  void Clear(int channel);
  // Every line of `user` replaces this set's limits of that channel: a profile's limits, then the
  // user's file.
  void OverrideWith(const LimitSet& user);
  // nullptr when the channel has no limits.
  const ChannelLimit* For(int channel) const;
  // Those with limits, by channel number.
  const std::vector<ChannelLimit>& Limits() const { return limits_; }
  bool Empty() const { return limits_.empty(); }

 private:
  std::vector<ChannelLimit> limits_;
  std::vector<int> cleared_;
};

// The limits `profile` gives its channels, in the form a limits file gives them (states by the
// texts the grid shows), so that a user's file can override them channel by channel.
LimitSet LimitsOfProfile(const Profile& profile);

// The limits in force: those of the XW-2 profile in use, with every channel that `user` (a
// limits file, or nullptr) names replaced by its line.
LimitSet LimitsInForce(const LimitSet* user);

// A fault in a limits file: its line (from 1) and why it is refused.
struct LimitsProblem {
  int line = 0;
  std::string reason;
};

// The limits of a limits file's text; a file with a fault is refused as a whole, the first fault
// named.
struct ParsedLimits {
  LimitSet limits;
  std::optional<LimitsProblem> problem;
};
ParsedLimits ParseLimits(std::string_view text);

// The same from the file at `path`; `error` (empty on success) says why it could not be read or
// names the faulty line: "limits.txt: line 4: ...".
ParsedLimits ReadLimitsFile(const std::string& path, std::string& error);

// A run of a satellite's records in which a channel's level (with persistence) was not ok.
struct Excursion {
  int channel = 0;
  Satellite satellite = Satellite::Xw2E;
  LimitLevel level = LimitLevel::Yellow;  // the worst reached
  int firstRecord = 0;
  int lastRecord = 0;
  std::string timeText;     // of the first record
  double extremeValue = 0;  // the value farthest beyond the limits (for states: the worst state)
  int extremeRecord = 0;
  bool open = true;  // the latest records of that satellite are still in it
};

// Checks records in the order they were received, keeping the persistence counts per satellite,
// each record's levels, and the excursions of the run.
class LimitChecker {
 public:
  // Output written record by record needs only the last record's levels: such a checker keeps no
  // excursions and no levels of earlier records.
  enum class Keeps : std::uint8_t { Everything, LastLevels };

  explicit LimitChecker(LimitSet limits, Keeps keeps = Keeps::Everything);

  const LimitSet& limits() const { return limits_; }

  // Record n (positions 20..88 in `telemetry`). Numbers grow within a run; a number that does
  // not start a new run.
  void Check(int n, std::string_view timeText, Satellite satellite, const std::uint8_t* telemetry);
  void Reset();

  // The last record's levels, one per entry of limits().Limits().
  std::span<const LimitLevel> Levels() const {
    return levels_[static_cast<std::size_t>(lastSatellite_)];
  }
  // The level of `channel` in record n of `satellite` (Ok for a channel without limits or a
  // record not checked yet).
  LimitLevel LevelAt(int n, Satellite satellite, int channel) const;
  int CheckedRecords() const { return lastRecord_; }

  // Every excursion of the run, in the order they started. They are made when asked for (a run of
  // random bytes has millions, and most runs are never listed): those added or still open since
  // the last call are made again, so a live window may ask after every batch of records.
  const std::vector<Excursion>& Excursions() const;
  std::size_t ExcursionCount() const { return held_.size(); }
  // One of them, without making the others.
  Excursion ExcursionAt(std::size_t index) const;
  bool AnyRed() const { return anyRed_; }
  // Indices into Excursions() that became red since the last call.
  std::vector<std::size_t> TakeNewRed();

 private:
  // What a record's loop reads of a column: two bytes from `offset`, shifted right by `shift` and
  // masked by `bits`, give the input, whatever the channel reads (0, 1 or 2 bytes).
  struct Column {
    const std::uint16_t* ranks = nullptr;  // of its inputs, in inputRanks_
    std::uint16_t bits = 0;
    std::uint8_t offset = 0;
    std::uint8_t shift = 0;
  };
  struct ColumnRule {
    int channel = 0;
    std::uint32_t persistence = 1;
    std::uint32_t firstInput = 0;  // in rawLevels_ and inputRanks_
    // Where the ranks of ok, yellow and red inputs start, and where they end.
    std::array<std::uint32_t, 4> rankStart{};
  };
  // The ranks of inputs that leave a channel's track as it is (low, low + 1, ... below
  // low + width): ok while it is settled at ok, or the level it has settled at and not past the
  // extreme of its excursion. Most records cost a look-up per channel and nothing more.
  struct Window {
    std::uint32_t low = 0;
    std::uint32_t width = 0;
  };
  // An excursion as it is kept while records are checked, in 16 bytes (a run of random bytes
  // has millions): its time text is found by its first record, its value by its input, and while
  // it is open its last record is the satellite's last.
  struct HeldExcursion {
    int firstRecord = 0;
    int lastRecord = 0;
    int extremeRecord = 0;
    std::uint16_t extremeInput = 0;
    std::uint8_t track = 0;  // column * 2 + satellite
    LimitLevel level = LimitLevel::Ok;
  };
  struct Track {
    std::uint32_t yellowRun = 0;
    std::uint32_t redRun = 0;
    std::uint32_t extremeRank = 0;  // of its open excursion's extreme
    std::int64_t excursion = -1;    // the open one, or -1
    HeldExcursion* open = nullptr;  // the same (a deque keeps its elements in place)
  };
  // From `record` on, the satellite's records have `level`.
  struct LevelChange {
    int record;
    LimitLevel level;
  };

  void Update(std::size_t column, unsigned input, int n, std::string_view timeText,
              Satellite satellite);
  void KeepTimeText(int n, std::string_view timeText);
  std::string_view TimeTextOf(int firstRecord) const;

  LimitSet limits_;
  Keeps keeps_;
  std::vector<Column> columns_;
  std::vector<ColumnRule> rules_;
  std::vector<std::uint8_t> rawLevels_;  // the LimitLevel of each input of each column
  // Orders each column's inputs by level, then (numbers only) by how far beyond the good range
  // they are: an excursion's extreme is the input of the highest rank.
  std::vector<std::uint16_t> inputRanks_;
  std::array<int, kChannelCount> columnOf_{};
  std::array<std::vector<Track>, 2> tracks_;
  std::array<std::vector<Window>, 2> windows_;
  std::array<std::vector<LimitLevel>, 2> levels_;  // each satellite's last levels
  std::array<std::vector<std::deque<LevelChange>>, 2> changes_;
  // Deques: a long run's millions of excursions are never moved to grow.
  std::deque<HeldExcursion> held_;
  // The time texts excursions start at, one after another, each with the first record it was
  // kept for: the excursions that start at the records of one timestamp share its text.
  std::string timeTexts_;
  std::vector<std::size_t> timeTextEnds_;
  std::vector<int> timeTextRecords_;
  std::vector<std::size_t> newRed_;
  int lastRecord_ = 0;
  std::array<int, 2> lastRecordOf_{};  // of each satellite
  Satellite lastSatellite_ = Satellite::Xw2E;
  bool anyRed_ = false;
  // Excursions() as last made, and which of them were open then.
  mutable std::vector<Excursion> made_;
  mutable std::vector<std::size_t> madeOpen_;
};

// The text of an excursion's extreme value: the number with "." (no unit), or the state.
std::string ExtremeText(const Excursion& excursion);

}  // namespace orvanel
