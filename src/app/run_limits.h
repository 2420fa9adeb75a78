// The limits of the session's run: every record is checked as it is stored, in the order it was
// received, and what the screen and the live alerts need is kept here, apart from the session.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "telemetry/limits.h"
#include "telemetry/record_store.h"

namespace orvanel {

// Whether a new red excursion may be announced by a desktop notification: at most one per channel
// per pass of a satellite, and a pass ends when the satellite has sent no record for kPassGap.
class LimitAlertGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kPassGap{5};

  // A record of `satellite` arrived at `now`.
  void OnRecord(Satellite satellite, Clock::time_point now);
  // True the first time in the satellite's pass that `channel` asks.
  bool MayNotify(Satellite satellite, int channel);
  void Reset();

 private:
  std::array<std::optional<Clock::time_point>, 2> lastRecord_{};
  std::array<std::set<int>, 2> notified_{};
};

// Passes every record to the limit checker, then on to the output that takes the run's records.
class RunLimits final : public RecordSink {
 public:
  using Clock = LimitAlertGate::Clock;

  // No limits (an empty set) checks nothing.
  void SetLimits(const LimitSet& limits);
  const LimitChecker* checker() const { return checker_.get(); }
  void SetNext(RecordSink* next) { next_ = next; }
  // Where live alerts take the time from (tests set their own).
  void SetClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

  void OnRecord(int n, std::string_view timeText, Satellite satellite,
                const std::uint8_t* telemetry) override;

  // Only a live run announces its red excursions as they come (TakeAlerts), and only its records
  // are timed for the passes of the alert gate: the records of logs come faster than a clock is
  // worth reading.
  enum class RunKind : std::uint8_t { Logs, Live };
  // A new run.
  void Reset(RunKind kind = RunKind::Logs);
  // The level and tooltip of each channel in record n of `satellite`.
  // Levels and tips of an XW-2E/F record (those of other families have none).
  void LevelsOf(int n, Satellite satellite, const std::vector<double>& values,
                std::array<LimitLevel, kChannelCount>& levels,
                std::array<std::string, kChannelCount>& tips) const;

  // Live: the status text of each red excursion since the last call (empty when none), and the
  // notifications among them that the gate lets through.
  struct Alerts {
    std::string status;
    std::vector<std::string> notifications;
  };
  Alerts TakeAlerts();
  // Forgets the red excursions found so far without announcing them (a run of files).
  void DropAlerts();

 private:
  std::unique_ptr<LimitChecker> checker_;
  RecordSink* next_ = nullptr;
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
  LimitAlertGate gate_;
  RunKind kind_ = RunKind::Logs;
};

// "red limit: Battery Voltage of XW-2F, 3.41 V (record 12, 2016-03-01 08:14:22)".
std::string ExcursionAlertText(const Excursion& excursion);

}  // namespace orvanel
