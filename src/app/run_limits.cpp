#include "app/run_limits.h"

#include "output/limits_report.h"
#include "telemetry/channel_table.h"
#include "telemetry/profile_set.h"
#include "telemetry/value_text.h"

namespace orvanel {

void LimitAlertGate::OnRecord(Satellite satellite, Clock::time_point now) {
  const auto s = static_cast<std::size_t>(satellite);
  if (!lastRecord_[s] || now - *lastRecord_[s] > kPassGap) notified_[s].clear();
  lastRecord_[s] = now;
}

bool LimitAlertGate::MayNotify(Satellite satellite, int channel) {
  return notified_[static_cast<std::size_t>(satellite)].insert(channel).second;
}

void LimitAlertGate::Reset() {
  lastRecord_ = {};
  for (std::set<int>& channels : notified_)
    channels.clear();
}

void RunLimits::SetLimits(const LimitSet& limits) {
  if (limits.Empty()) {
    checker_.reset();
  } else {
    checker_ = std::make_unique<LimitChecker>(limits);
  }
}

void RunLimits::OnRecord(int n, std::string_view timeText, Satellite satellite,
                         const std::uint8_t* telemetry) {
  // The limits are of the XW-2E/F channels; records of an added profile's family pass unchecked.
  if (checker_ && IsBuiltInSatellite(satellite)) {
    checker_->Check(n, timeText, satellite, telemetry);
    if (kind_ == RunKind::Live) gate_.OnRecord(satellite, clock_());
  }
  if (next_ != nullptr) next_->OnRecord(n, timeText, satellite, telemetry);
}

void RunLimits::Reset(RunKind kind) {
  if (checker_) checker_->Reset();
  gate_.Reset();
  kind_ = kind;
}

void RunLimits::LevelsOf(int n, Satellite satellite, const std::vector<double>& values,
                         std::array<LimitLevel, kChannelCount>& levels,
                         std::array<std::string, kChannelCount>& tips) const {
  levels.fill(LimitLevel::Ok);
  for (std::string& tip : tips)
    tip.clear();
  if (!checker_) return;
  for (const ChannelLimit& limit : checker_->limits().Limits()) {
    const auto c = static_cast<std::size_t>(limit.channel);
    const LimitLevel level = checker_->LevelAt(n, satellite, limit.channel);
    levels[c] = level;
    if (level == LimitLevel::Ok) continue;
    std::string& tip = tips[c];
    tip = std::string(LevelName(level)) + " limit: " + CrossedLimitText(limit, values[c]);
    if (ValueLevel(limit, values[c]) > level) {
      tip += " (counts as " + std::string(LevelName(ValueLevel(limit, values[c]))) + " after " +
             std::to_string(limit.persistence) + " records in a row)";
    }
  }
}

RunLimits::Alerts RunLimits::TakeAlerts() {
  Alerts alerts;
  if (!checker_) return alerts;
  for (const std::size_t index : checker_->TakeNewRed()) {
    const Excursion excursion = checker_->ExcursionAt(index);
    alerts.status = ExcursionAlertText(excursion);
    if (gate_.MayNotify(excursion.satellite, excursion.channel))
      alerts.notifications.push_back(alerts.status);
  }
  return alerts;
}

void RunLimits::DropAlerts() {
  if (checker_) checker_->TakeNewRed();
}

std::string ExcursionAlertText(const Excursion& excursion) {
  const Channel& channel = ChannelAt(excursion.channel);
  std::string text = std::string(LevelName(excursion.level)) +
                     " limit: " + std::string(channel.name) + " of " +
                     SatelliteShortName(excursion.satellite) + ", " + ExtremeText(excursion);
  if (!channel.unit.empty()) text += " " + std::string(channel.unit);
  text += " (record " + std::to_string(excursion.firstRecord);
  const std::string time = SingleLineText(excursion.timeText);
  if (!time.empty()) text += ", " + time;
  return text + ")";
}

}  // namespace orvanel
