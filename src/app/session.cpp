#include "app/session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/go_to_record.h"
#include "decoder/time_text.h"
#include "output/csv_writer.h"
#include "output/file_names.h"
#include "output/file_output.h"
#include "output/plot_csv.h"
#include "output/tlm_report.h"
#include "platform/files.h"
#include "telemetry/channel_table.h"
#include "telemetry/number_text.h"
#include "telemetry/profile_set.h"
#include "telemetry/value_text.h"

namespace orvanel {
namespace {

// Above this many rows the chart labels only every n-th row.
constexpr int kRowsLabelledOneByOne = 100;
constexpr int kLabelsAlongTheAxis = 50;

constexpr std::string_view kNoTelemetry = " holds no telemetry frame of XW-2E or XW-2F";

std::string PositionText(int value, int count) {
  std::string text = "#";
  text += std::to_string(value);
  text += " / ";
  text += std::to_string(count);
  return text;
}

}  // namespace

Session::Session(char decimalMark) : decimalMark_(decimalMark) {
  // Box 0 comes last: the report, which lists boxes 1 to 91, then shows a family's first channels.
  for (int box = 1; box <= kChannelCount; ++box)
    familyGrid_.push_back({box % kChannelCount, true});
}

void Session::InitChannelCaptions() {
  // Selectors without a channel name keep their default caption; units are set for channels 1..91
  // (channel 0's unit label is never written and stays empty).
  screen_.channelNames = SelectorCaptions();
  screen_.unitTexts = UnitCaptions();
}

void Session::ApplySettings(const Settings& settings) {
  imagePath_ = settings.imagePath;
  createImageFolder_ = settings.createImageFolder;
  liveSettings_ = settings.live;
  influxTarget_ = settings.influx;
  screen_.snapshotVisible = settings.snapshotButtonVisible;
  dedupe_ = settings.dedupe;
  store_.SetMaxRecords(settings.maxRecords);
  std::string problem = settings.problem;
  // A file that cannot be used is named and leaves the profile's limits alone; no file (LIMITS=
  // taken out in Settings) takes away what an earlier file set.
  std::optional<ParsedLimits> userLimits;
  if (!settings.limitsPath.empty()) {
    std::string error;
    userLimits = ReadLimitsFile(settings.limitsPath, error);
    if (!error.empty()) {
      problem += (problem.empty() ? "" : "; ") + error;
      userLimits.reset();
    }
  }
  SetLimits(LimitsInForce(userLimits ? &userLimits->limits : nullptr));
  if (!problem.empty()) SetStatus({}, problem);
}

void Session::BeginOpen() {
  if (!CommandsAllowed()) return;
  if (liveLogOpen_) EndLiveLog();
  store_.StartRun();
  limits_.Reset();
  ++screen_.limitRevision;
}

void Session::FinishOpen(std::optional<std::vector<std::string>> chosen) {
  if (!CommandsAllowed()) return;
  if (chosen) {
    selectedLogs_ = std::move(*chosen);
    SortPathsIgnoringCase(selectedLogs_);
  }
  std::vector<std::string> logs;
  for (const std::string& path : selectedLogs_) {
    if (path.empty()) {
      SetStatus({}, {});  // an empty entry is shown and skipped
    } else {
      logs.push_back(path);
    }
  }
  outcomes_.clear();
  // Room for every log's outcome now: growing the list by copying it, at 10,000 logs, would hold
  // up one step of the run.
  outcomes_.reserve(logs.size());
  duplicates_.Clear();
  decoder_.SetDuplicateFilter(dedupe_ ? &duplicates_ : nullptr);
  decoder_.SetTimeSpan(timeSpan_);
  if (logs.empty()) return;
  run_ = std::make_unique<DecodeRun>(decoder_, std::move(logs));
}

bool Session::RunSlice(std::chrono::steady_clock::time_point deadline) {
  while (run_) {
    switch (run_->Step(deadline)) {
      case DecodeRun::Event::LogStarting:
        StartLog();
        break;
      case DecodeRun::Event::Working:
        ShowCallsign();
        return true;
      case DecodeRun::Event::LogFinished:
        EndLog();
        break;
      case DecodeRun::Event::RunFinished:
        EndRun();
        return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return true;
  }
  return false;
}

void Session::RunToEnd() {
  while (RunSlice(std::chrono::steady_clock::time_point::max())) {
  }
}

void Session::AbortRun() {
  run_.reset();
  screen_.busy = false;
}

void Session::StartLog() {
  currentFile_ = run_->CurrentFile();
  SetStatus(currentFile_, {});
  for (const Channel& channel : ChannelTable()) {
    if (channel.blankedAtLogStart) SetValueText(channel.number, {});
  }
  screen_.recordPartial = true;
  screen_.busy = true;
  framesShown_ = 0;
}

void Session::ShowCallsign() {
  // The satellite label follows the frames as they are read.
  const std::uint64_t frames = decoder_.Counts().frames;
  if (frames != framesShown_) {
    framesShown_ = frames;
    screen_.satelliteText = decoder_.LastSourceCallsign();
  }
}

void Session::EndLog() {
  const LogOutcome& outcome = run_->LastOutcome();
  outcomes_.push_back(outcome);
  ShowCallsign();
  screen_.busy = false;
  if (!outcome.read) {
    SetStatus(outcome.path, " could not be read: " + outcome.error);
  } else if (outcome.counts.recordsStored + outcome.counts.notStored == 0) {
    SetStatus(outcome.path, kNoTelemetry);
  }

  // The records so far, from the first: the thumb, the position text and the record shown agree,
  // and an empty run shows nothing rather than an earlier run's record.
  const int count = store_.RecordCount();
  screen_.scrollEnabled = true;
  screen_.scrollMaximum = count;
  screen_.scrollValue = count > 0 ? 1 : 0;
  screen_.positionText = PositionText(screen_.scrollValue, count);
  if (count > 0) {
    ShowRecord(1);
  } else {
    ClearRecordDisplay();
  }
  SelectAndPlotChannel(1);
}

void Session::EndRun() {
  run_.reset();
  screen_.busy = false;
  limits_.DropAlerts();
  ++screen_.limitRevision;

  // The first log that could not be read, else the first without telemetry, names the run's
  // trouble; how many more there were follows.
  const LogOutcome* named = nullptr;
  std::string rest;
  int failed = 0;
  int empty = 0;
  for (const LogOutcome& outcome : outcomes_) {
    if (!outcome.read) {
      if (failed++ == 0) {
        named = &outcome;
        rest = " could not be read: " + outcome.error;
      }
    } else if (outcome.counts.recordsStored + outcome.counts.notStored == 0) {
      if (empty++ == 0 && failed == 0) {
        named = &outcome;
        rest = kNoTelemetry;
      }
    }
  }
  const int more = (failed > 0 ? failed : empty) - 1;
  if (more > 0) rest += " (and " + std::to_string(more) + " more logs)";
  if (store_.NotStored() > 0) {
    rest += named != nullptr ? "; " : "";
    rest += std::to_string(store_.NotStored()) + " telemetry frames beyond the " +
            std::to_string(store_.MaxRecords()) + "th were not stored";
  }
  const std::string archive = ArchiveSummary();
  if (!archive.empty()) {
    rest += named != nullptr || !rest.empty() ? "; " : "";
    rest += archive;
  }
  if (named != nullptr || !rest.empty()) SetStatus(named != nullptr ? named->path : "", rest);
}

std::uint64_t Session::MergedDuplicates() const {
  std::uint64_t merged = 0;
  for (const LogOutcome& outcome : outcomes_)
    merged += outcome.counts.mergedDuplicates;
  return merged;
}

std::uint64_t Session::NotComparedForDuplicates() const {
  std::uint64_t notCompared = 0;
  for (const LogOutcome& outcome : outcomes_)
    notCompared += outcome.counts.notComparedForDuplicates;
  return notCompared;
}

std::uint64_t Session::OutsideTimeSpan() const {
  std::uint64_t outside = 0;
  for (const LogOutcome& outcome : outcomes_)
    outside += outcome.counts.outsideSpan;
  return outside;
}

std::uint64_t Session::WithoutTimeInSpan() const {
  std::uint64_t withoutTime = 0;
  for (const LogOutcome& outcome : outcomes_)
    withoutTime += outcome.counts.withoutTime;
  return withoutTime;
}

std::string Session::ArchiveSummary() const {
  std::string summary;
  std::uint64_t badLines = 0;
  for (const LogOutcome& outcome : outcomes_) {
    if (outcome.badLines == 0) continue;
    if (badLines == 0) {
      summary = outcome.path + ": line " + std::to_string(outcome.firstBadLine) +
                " holds no frame (" + outcome.firstBadLineError + ")";
    }
    badLines += outcome.badLines;
  }
  if (badLines > 0) summary += ", " + std::to_string(badLines) + " bad lines skipped in all";
  if (const std::uint64_t merged = MergedDuplicates(); merged > 0) {
    if (!summary.empty()) summary += "; ";
    summary += std::to_string(merged) + " duplicate telemetry frames merged";
  }
  if (const std::uint64_t notCompared = NotComparedForDuplicates(); notCompared > 0) {
    if (!summary.empty()) summary += "; ";
    summary += std::to_string(notCompared) +
               " telemetry frames not compared for duplicates (over " +
               std::to_string(DuplicateFilter::kMaxRemembered) + " within a minute)";
  }
  return summary;
}

void Session::BeginLiveRun() {
  AbortRun();
  if (liveLogOpen_) EndLiveLog();
  store_.StartRun();
  limits_.Reset(RunLimits::RunKind::Live);
  ++screen_.limitRevision;
  outcomes_.clear();
  // A live run is a run of its own: it merges no frame into one of the run before.
  duplicates_.Clear();
  decoder_.SetDuplicateFilter(dedupe_ ? &duplicates_ : nullptr);
  decoder_.SetTimeSpan(timeSpan_);
  screen_.scrollEnabled = true;
  screen_.scrollMaximum = 0;
  screen_.scrollValue = 0;
  screen_.positionText = PositionText(0, 0);
  ClearRecordDisplay();
  SelectAndPlotChannel(selectedChannel_ > 0 ? selectedChannel_ : 1);
}

void Session::BeginLiveLog(const std::string& currentFile, bool frameExport) {
  if (liveLogOpen_) EndLiveLog();
  currentFile_ = currentFile;
  decoder_.BeginLog();
  liveExport_ = frameExport;
  if (frameExport) liveExportReader_.BeginLog();
  liveLogOpen_ = true;
  framesShown_ = 0;
}

void Session::FeedLive(std::span<const std::uint8_t> bytes) {
  if (!liveLogOpen_) return;
  if (liveExport_) {
    liveExportReader_.Feed(bytes, decoder_);
  } else {
    decoder_.Feed(bytes);
  }
  ShowCallsign();
  ShowNewRecords();
  ShowLimitAlerts();
}

void Session::EndLiveLog() {
  if (!liveLogOpen_) return;
  if (liveExport_) liveExportReader_.EndLog(decoder_);
  decoder_.EndLog();
  liveLogOpen_ = false;
  LogOutcome outcome;
  outcome.path = currentFile_;
  outcome.read = true;
  outcome.counts = decoder_.Counts();
  if (liveExport_) {
    outcome.frameExport = true;
    outcome.badLines = liveExportReader_.BadLines();
    outcome.firstBadLine = liveExportReader_.FirstBadLine();
    outcome.firstBadLineError = liveExportReader_.FirstBadLineError();
  }
  outcomes_.push_back(std::move(outcome));
  ShowCallsign();
  ShowNewRecords();
  ShowLimitAlerts();
}

void Session::ShowNewRecords() {
  const int count = store_.RecordCount();
  if (count == screen_.scrollMaximum) return;
  // The view follows the newest record while it stands at the end (or on no record at all).
  const bool following = screen_.scrollValue >= screen_.scrollMaximum || screen_.scrollValue <= 0;
  screen_.scrollEnabled = true;
  screen_.scrollMaximum = count;
  if (following && count > 0) {
    screen_.scrollValue = count;
    ShowRecord(count);
  }
  screen_.positionText = PositionText(screen_.scrollValue, count);
  PlotChannel(selectedChannel_);
}

void Session::ScrollTo(int value) {
  screen_.scrollValue = value;
  screen_.positionText = PositionText(value, store_.RecordCount());
  if (value <= 0) return;
  // Records above the count belong to an earlier run.
  if (value <= store_.RecordCount()) {
    ShowRecord(value);
  } else {
    ClearRecordDisplay();
  }
}

std::string Session::GoToRecord(std::string_view text) {
  const int count = store_.RecordCount();
  if (count == 0 || !screen_.scrollEnabled) return "there is no record to go to";
  const GoToRequest request = ParseGoTo(text);
  if (!request.problem.empty()) return request.problem;
  int record = request.record;
  if (request.seconds) {
    const std::optional<int> found = RecordAtOrAfter(store_, *request.seconds);
    if (!found) return "no record is from " + UtcTimeText(*request.seconds) + " UTC or later";
    record = *found;
  }
  if (record > count || !store_.Holds(record)) {
    return "the run holds records 1 to " + std::to_string(count);
  }
  ScrollTo(record);
  return {};
}

void Session::ShowFamilyCaptions(std::size_t family) {
  shownFamily_ = family;
  if (family == 0) {
    InitChannelCaptions();
    return;
  }
  // An added profile's channels take the grid's boxes in order, each with its name and unit;
  // the boxes beyond them stay empty.
  if (familyChannels_.size() <= family) familyChannels_.resize(family + 1);
  if (familyChannels_[family].empty())
    familyChannels_[family] = ChannelsOfProfile(ProfileAt(family));
  const std::vector<Channel>& channels = familyChannels_[family];
  for (std::size_t c = 0; c < screen_.channelNames.size(); ++c) {
    screen_.channelNames[c].clear();
    screen_.unitTexts[c].clear();
  }
  for (std::size_t i = 0; i < channels.size() && i < familyGrid_.size(); ++i) {
    const auto box = static_cast<std::size_t>(familyGrid_[i].box);
    std::string name(channels[i].name);
    std::string unit(channels[i].unit);
    if (!familyGrid_[i].hasUnit && !unit.empty()) name += " (" + unit + ")";
    screen_.channelNames[box] = std::move(name);
    if (familyGrid_[i].hasUnit) screen_.unitTexts[box] = std::move(unit);
  }
}

void Session::SetFamilyGrid(std::vector<FamilyGridBox> boxes) {
  familyGrid_ = std::move(boxes);
}

void Session::ShowRecord(int n) {
  const TelemetryRecord& record = store_.Record(n);
  const std::size_t family = SatelliteAt(record.satellite).profile;
  if (family != shownFamily_) ShowFamilyCaptions(family);
  if (family != 0) {
    const std::vector<Channel>& channels = familyChannels_[family];
    for (int c = 0; c < kChannelCount; ++c)
      SetValueText(c, {});
    for (std::size_t i = 0; i < channels.size() && i < familyGrid_.size(); ++i) {
      std::optional<std::string> text = DisplayText(channels[i], record.values[i], decimalMark_);
      SetValueText(familyGrid_[i].box, text ? std::move(*text) : std::string());
    }
    screen_.satelliteText = SatelliteNameOf(record.satellite);
    screen_.timeText = SingleLineText(record.timeText);
    ShowLimitLevels(n, record);
    screen_.recordPartial = false;
    return;
  }
  for (int c = 0; c < kChannelCount; ++c) {
    const double value = record.values[static_cast<std::size_t>(c)];
    if (ChannelAt(c).NamesSatellite()) {
      if (auto name = SatelliteName(value)) screen_.satelliteText = std::move(*name);
    }
    if (auto text = ValueText(c, value, decimalMark_)) SetValueText(c, std::move(*text));
  }
  screen_.timeText = SingleLineText(record.timeText);
  ShowLimitLevels(n, record);
  screen_.recordPartial = false;
}

void Session::ClearRecordDisplay() {
  if (shownFamily_ != 0) ShowFamilyCaptions(0);
  for (int c = 0; c < kChannelCount; ++c)
    SetValueText(c, {});
  screen_.timeText.clear();
  screen_.valueLevels.fill(LimitLevel::Ok);
  for (std::string& tip : screen_.limitTips)
    tip.clear();
  screen_.recordPartial = false;
}

void Session::SetRecordSink(RecordSink* sink, int keptRecords) {
  outputSink_ = sink;
  keptRecords_ = keptRecords;
  limits_.SetNext(sink);
  const bool checking = limits_.checker() != nullptr;
  store_.SetSink(checking ? &limits_ : sink, keptRecords);
}

void Session::SetLimits(const LimitSet& limits) {
  limits_.SetLimits(limits);
  SetRecordSink(outputSink_, keptRecords_);
  ++screen_.limitRevision;
}

void Session::ShowLimitLevels(int n, const TelemetryRecord& record) {
  std::array<LimitLevel, kChannelCount> levels{};
  std::array<std::string, kChannelCount> tips;
  if (IsBuiltInSatellite(record.satellite))
    limits_.LevelsOf(n, record.satellite, record.values, levels, tips);
  if (levels != screen_.valueLevels || tips != screen_.limitTips) {
    screen_.valueLevels = levels;
    screen_.limitTips = std::move(tips);
    ++screen_.gridRevision;
  }
}

void Session::ShowLimitAlerts() {
  RunLimits::Alerts alerts = limits_.TakeAlerts();
  if (!limits_.checker()) return;
  ++screen_.limitRevision;
  if (!alerts.status.empty()) SetStatus({}, alerts.status);
  for (std::string& text : alerts.notifications)
    screen_.limitNotifications.push_back(std::move(text));
}

std::vector<std::string> Session::TakeLimitNotifications() {
  std::vector<std::string> taken;
  taken.swap(screen_.limitNotifications);
  return taken;
}

void Session::SetValueText(int channel, std::string text) {
  std::string& box = screen_.valueTexts[static_cast<std::size_t>(channel)];
  if (box != text) {
    box = std::move(text);
    ++screen_.gridRevision;
  }
}

void Session::ChooseChannel(int channel) {
  screen_.checkedSelector = channel;
  SelectAndPlotChannel(channel);
}

void Session::SelectAndPlotChannel(int channel) {
  selectedChannel_ = channel;
  chartChannels_ = {channel};
  screen_.chartCaption = ShownCaption();
  if (screen_.checkedSelector != channel) screen_.checkedSelector = -1;
  screen_.highlightedChannel = channel;
  PlotChannel(channel);
}

void Session::ToggleChartChannel(int channel) {
  if (chartChannels_.empty()) {
    SelectAndPlotChannel(channel);
    return;
  }
  const auto it = std::find(chartChannels_.begin(), chartChannels_.end(), channel);
  if (it == chartChannels_.end()) {
    chartChannels_.push_back(channel);
  } else if (chartChannels_.size() > 1) {
    chartChannels_.erase(it);
  } else {
    return;  // the chart always shows a channel
  }
  selectedChannel_ = chartChannels_.front();
  screen_.chartCaption = ShownCaption();
  screen_.highlightedChannel = selectedChannel_;
  PlotChannel(selectedChannel_);
}

void Session::SetBars(bool checked) {
  screen_.showBars = checked;
  PlotChannel(selectedChannel_);
}

void Session::SetTimeAxis(bool on) {
  screen_.timeAxis = on;
  PlotChannel(selectedChannel_);
}

void Session::SetSatelliteFilter(SatelliteFilter filter) {
  screen_.satelliteFilter = filter;
  PlotChannel(selectedChannel_);
  if (!screen_.chartCaption.empty()) screen_.chartCaption = ShownCaption();
}

std::string Session::ShownCaption() const {
  std::string caption = ChartCaption(chartChannels_);
  // The chart of one satellite says which.
  if (screen_.satelliteFilter == SatelliteFilter::Xw2E) caption += " - XW-2E only";
  if (screen_.satelliteFilter == SatelliteFilter::Xw2F) caption += " - XW-2F only";
  return caption;
}

void Session::PlotChannel(int channel) {
  if (chartChannels_.empty() || chartChannels_.front() != channel) chartChannels_ = {channel};
  screen_.chartChannels = chartChannels_;
  chart_.channel = channel;
  chart_.channels = chartChannels_;
  chart_.unit = ChannelAt(channel).unit;
  chart_.bars = screen_.showBars && chartChannels_.size() == 1;
  chart_.decimalMark = decimalMark_;
  chartPending_ = true;
  ++chart_.revision;
}

const ChartData& Session::chart() const {
  if (!chartPending_) return chart_;
  chartPending_ = false;
  const int rows = store_.RecordCount();
  // Above 100 rows a label every RecordCount / 50 rows (half to even); at 100 or fewer every row
  // is labelled again, whatever an earlier run set.
  chart_.labelEvery =
      rows > kRowsLabelledOneByOne
          ? static_cast<int>(std::nearbyint(static_cast<double>(rows) / kLabelsAlongTheAxis))
          : 1;
  // The labels follow the records alone: a run that has not changed keeps them.
  const bool sameRows = chart_.labels && chart_.labels->size() == static_cast<std::size_t>(rows) &&
                        chartLabelsRun_ == store_.RunNumber();
  if (!sameRows) {
    chart_.labels = std::make_shared<const ChartRowLabels>(RowLabels(store_));
    chartLabelsRun_ = store_.RunNumber();
  }
  const ChartRequest request{chartChannels_, screen_.timeAxis, screen_.satelliteFilter};
  // Other channels over the same records, axis and satellites: the points stay, only the values
  // are read.
  const ChartPlan& earlier = *chart_.plan;
  if (sameRows && (earlier.points[0] || earlier.points[1]) &&
      earlier.timeAxis == request.timeAxis && earlier.satellites == request.satellites) {
    chart_.plan = std::make_shared<const ChartPlan>(PlanOverPoints(earlier, request, store_));
  } else {
    chart_.plan = std::make_shared<const ChartPlan>(PlanChart(store_, *chart_.labels, request));
  }
  return chart_;
}

std::string Session::ProgressText() const {
  if (!run_) return {};
  const std::uint64_t size = run_->CurrentSize();
  const std::uint64_t percent =
      size > 0 ? std::min<std::uint64_t>(100, run_->BytesDone() * 100 / size) : 0;
  return "log " + std::to_string(run_->LogIndex() + 1) + " of " + std::to_string(run_->LogCount()) +
         ", " + std::to_string(percent) + " %";
}

void Session::WriteCsvFile() {
  if (!CommandsAllowed()) return;
  const std::string name(kCsvFileName);
  // The records of the family shown in the grid.
  const std::string error = orvanel::WriteCsvFile(name, store_, decimalMark_, shownFamily_);
  // The whole path: the current folder is not always where the user thinks it is.
  SetStatus(AbsolutePath(name),
            error.empty() ? " has been written" : " could not be written: " + error);
}

void Session::WritePlotCsvFile(const std::string& path) {
  if (!CommandsAllowed()) return;
  const LimitChecker* checker = limits_.checker();
  const std::string error = orvanel::WritePlotCsvFile(
      path, store_, checker != nullptr ? &checker->limits() : nullptr, shownFamily_);
  SetStatus(AbsolutePath(path),
            error.empty() ? " has been written" : " could not be written: " + error);
}

std::string Session::ReportText() const {
  return orvanel::ReportText({screen_.satelliteText, screen_.timeText, screen_.channelNames,
                              screen_.valueTexts, screen_.unitTexts});
}

void Session::WriteTlmFile() {
  if (!CommandsAllowed()) return;
  if (currentFile_.empty()) {
    SetStatus({}, "no input file");
    return;
  }
  const std::string path = ReportPath(currentFile_);
  const std::string error = WriteFileBytes(path, ReportText());
  if (!error.empty()) {
    SetStatus(path, " could not be written: " + error);
    return;
  }
  tlmPath_ = path;
  SetStatus(path, " has been written");
}

std::string Session::SnapshotPath() const {
  return orvanel::SnapshotPath(imagePath_, currentFile_);
}

std::optional<std::vector<std::string>> Session::WriteSnapshot(
    const std::optional<std::string_view>& bitmap) {
  if (!CommandsAllowed()) return std::nullopt;
  const std::string path = SnapshotPath();
  std::string error;
  if (createImageFolder_) {
    // The default folder in the user's pictures folder is made by the first snapshot.
    std::error_code made;
    std::filesystem::create_directories(platform::FsPath(imagePath_), made);
    if (made) error = imagePath_ + " could not be created: " + made.message();
  }
  if (error.empty()) {
    error = bitmap ? WriteFileBytes(path, *bitmap) : std::string("the picture could not be made");
  }
  if (!error.empty()) {
    SetStatus(AbsolutePath(path), " could not be written: " + error);
    return std::nullopt;
  }
  SetStatus(AbsolutePath(path), " saved");
  return SnapshotConverterCommand(path);
}

void Session::WriteSnapshotPng(const std::optional<std::string_view>& png) {
  const std::string bitmapPath = SnapshotPath();
  const std::string path = PngPath(bitmapPath);
  const std::string error =
      png ? WriteFileBytes(path, *png) : std::string("the picture could not be made");
  if (!error.empty()) {
    SetStatus(AbsolutePath(path), " could not be written: " + error);
    return;
  }
  std::error_code ignored;  // a bitmap left behind is no loss
  std::filesystem::remove(platform::FsPath(bitmapPath), ignored);
  SetStatus(AbsolutePath(path), " saved");
}

void Session::ShowStatus(const std::string& text) {
  SetStatus({}, text);
}

void Session::SetStatus(std::string path, std::string_view rest) {
  screen_.statusPathLength = path.size();
  screen_.statusText = std::move(path);
  screen_.statusText += rest;
}

}  // namespace orvanel
