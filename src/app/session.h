// The run as the window shows it, without the window: the store, the selection of logs, the
// current file and every text and state on screen. Widgets show this state and pass the user's
// actions on; the command-line decoder uses it too, so the two never disagree.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/chart_model.h"
#include "app/run_limits.h"
#include "app/settings.h"
#include "decoder/decode_run.h"
#include "decoder/duplicate_filter.h"
#include "decoder/log_decoder.h"
#include "telemetry/channel_table.h"
#include "telemetry/record_store.h"

namespace orvanel {

// Everything the main window shows. Texts are bytes as read or made (time texts and callsigns may
// hold any byte; the window reads them as Latin-1).
struct Screen {
  std::array<std::string, kChannelCount> channelNames;  // selector captions
  std::array<std::string, kChannelCount> valueTexts;    // the value boxes of the grid
  std::array<std::string, kChannelCount> unitTexts;     // unit captions
  int checkedSelector = -1;                             // the selector that is on, or -1
  int highlightedChannel = -1;                          // value box shown light yellow, or -1
  std::string timeText;                                 // time text of the shown record
  std::string satelliteText;                            // satellite name or source callsign
  std::string positionText;                             // "#n / N"
  std::string statusText;                               // the status line
  // How many bytes at the start of the status text name a file: a narrow status line shortens
  // them in the middle and keeps what happened to the file in view.
  std::size_t statusPathLength = 0;
  std::string chartCaption;        // caption of the chart's frame
  bool showBars = true;            // bars (checked) or line
  std::vector<int> chartChannels;  // channels on the chart, highlighted too
  bool timeAxis = false;           // the chart over UTC time
  SatelliteFilter satelliteFilter = SatelliteFilter::Both;
  bool scrollEnabled = false;
  int scrollMaximum = 1;  // the minimum is 1, or 0 while the run holds no record
  int scrollValue = 1;
  bool busy = false;               // hourglass pointer
  bool snapshotVisible = true;     // the "S" button
  std::uint64_t gridRevision = 0;  // grows whenever a value text changes
  // The limit level of each value box, and what its tooltip says of the limit crossed.
  std::array<LimitLevel, kChannelCount> valueLevels{};
  std::array<std::string, kChannelCount> limitTips;
  std::uint64_t limitRevision = 0;  // grows when the run's excursions may have changed
  // Live: red excursions for a desktop notification (at most one per channel and pass), taken by
  // the window.
  std::vector<std::string> limitNotifications;
  // Some value boxes were blanked at the start of a log and the log's record is not shown yet:
  // the boxes hold part of a record.
  bool recordPartial = false;
};

// What the history chart shows: one row per record of the run (its label), and the series drawn.
struct ChartData {
  int channel = 0;
  std::string unit;  // the unit label's caption, for reading values off the chart
  bool bars = true;
  // Each record's row label; shared with the chart widget, not copied.
  std::shared_ptr<const ChartRowLabels> labels = std::make_shared<ChartRowLabels>();
  int labelEvery = 1;          // a tick and a label every n-th row
  std::uint64_t revision = 0;  // grows with every plot
  std::vector<int> channels;   // every channel shown, `channel` first
  char decimalMark = '.';      // for the hover text and copied values
  std::shared_ptr<const ChartPlan> plan = std::make_shared<ChartPlan>();  // series, axes, breaks
};

// A box of the grid that shows a channel of another family than XW-2E/F, in reading order.
struct FamilyGridBox {
  int box = 0;           // the grid's box (the XW-2E/F channel number it shows)
  bool hasUnit = false;  // it has a unit label; else the unit goes into the caption
};

class Session {
 public:
  explicit Session(char decimalMark = '.');

  // Start-up: names and units into the grid, then the settings.
  void InitChannelCaptions();
  // The snapshot settings, and the record limit; a setting that could not be read is named in the
  // status line.
  void ApplySettings(const Settings& settings);
  const std::string& imagePath() const { return imagePath_; }
  // The most records a run keeps (kAllRecords: no limit); the next run follows it.
  void SetMaxRecords(int maxRecords) { store_.SetMaxRecords(maxRecords); }
  // Every record goes to `sink` as it is decoded, and only the first `keptRecords` stay in memory
  // (enough for the record display and a report): a run of any size in constant memory.
  void SetRecordSink(RecordSink* sink, int keptRecords);
  // The limits every record of the next run is checked against (an empty set: none).
  void SetLimits(const LimitSet& limits);
  // The checker of the current run; nullptr without limits.
  const LimitChecker* limitChecker() const { return limits_.checker(); }
  // Where live alerts take the time from.
  void SetLimitClock(std::function<RunLimits::Clock::time_point()> clock) {
    limits_.SetClock(std::move(clock));
  }
  // Hands the notifications of red excursions to the window.
  std::vector<std::string> TakeLimitNotifications();
  // Recordings and forwarding of live connections.
  const LiveSettings& liveSettings() const { return liveSettings_; }
  // INFLUX_* of conf.ini: where File > Send Records to InfluxDB sends them.
  const InfluxTarget& influxTarget() const { return influxTarget_; }

  // "Open Kiss File" comes in two halves around the file dialog: BeginOpen starts a new run (the
  // count goes back to 0), FinishOpen takes the dialog's choice (nullopt when it was cancelled,
  // which decodes the previous selection again) and starts decoding the selected logs in their
  // order. While a run is in progress the commands (open, CSV, report, snapshot) are refused: they
  // return without changing anything, whoever calls them.
  void BeginOpen();
  void FinishOpen(std::optional<std::vector<std::string>> chosen);
  bool CommandsAllowed() const { return !Running(); }

  // Live input: a run whose logs arrive piece by piece (a connection to a TNC, a log still being
  // written). It is not a decode run in progress, so the commands work on what has arrived. Each
  // log is read with the same reader and frame step as a log file; records are shown as they come,
  // following the newest unless the user has moved away from the end.
  void BeginLiveRun();
  // `currentFile` names the log for the report and the snapshot (the recording of a connection).
  // A `frameExport` log brings the lines of a frame export rather than KISS bytes (frames
  // downloaded from a database).
  void BeginLiveLog(const std::string& currentFile, bool frameExport = false);
  void FeedLive(std::span<const std::uint8_t> bytes);
  // The log has ended: a frame cut off is a cut-off frame, as at the end of a file.
  void EndLiveLog();
  bool LiveLogOpen() const { return liveLogOpen_; }

  bool Running() const { return run_ != nullptr; }
  // Decodes until `deadline`, running the start and end steps of each log on the way; returns
  // true while the run goes on.
  bool RunSlice(std::chrono::steady_clock::time_point deadline);
  void RunToEnd();
  // Abandons the run at once (the program is ending): the log is closed, nothing more is read.
  void AbortRun();
  // How far the log being decoded is, as bytes done of its size.
  std::uint64_t BytesDone() const { return run_ ? run_->BytesDone() : 0; }
  std::uint64_t CurrentSize() const { return run_ ? run_->CurrentSize() : 0; }
  // "log n of m, p %" while a run is in progress (p of the current log's bytes), else empty.
  std::string ProgressText() const;

  // Change of the scroll bar.
  void ScrollTo(int value);
  // Go to Record...: shows the record `text` names, a record number or the first record at or
  // after a UTC time (ParseGoTo); empty on success, else why not, and nothing changes.
  std::string GoToRecord(std::string_view text);
  // Writes the texts of record n into the value boxes, the satellite label and the time text.
  void ShowRecord(int n);
  // The boxes an added profile's channels take, in order (the window's columns read down); by
  // default the boxes in their own order, each with its unit label.
  void SetFamilyGrid(std::vector<FamilyGridBox> boxes);
  // The user chose a channel by its selector: that selector is on, every other one off, and the
  // channel is selected and plotted.
  void ChooseChannel(int channel);
  // Selects, highlights and plots a channel and switches every other selector off, without
  // switching this channel's selector on (as the end of each log does for channel 1).
  void SelectAndPlotChannel(int channel);
  // Ctrl+click on a selector: adds the channel to the chart, or takes it off while others remain.
  // The selectors and the record display stay as they are.
  void ToggleChartChannel(int channel);
  // Click of "B": bars for one channel (several channels are always lines).
  void SetBars(bool checked);
  // The chart over record numbers (as at start) or over UTC time.
  void SetTimeAxis(bool on);
  // Which satellites the chart shows; the grid and the scroll bar still go over every record.
  void SetSatelliteFilter(SatelliteFilter filter);
  void PlotChannel(int channel);

  // "Write CSV File": every record of the run to all_orvanel.csv in the current folder.
  void WriteCsvFile();
  // "Export CSV for Plotting...": every record of the run as the plotting CSV, to `path`.
  void WritePlotCsvFile(const std::string& path);

  // Merging of duplicate telemetry frames (conf.ini's DEDUPE, the command line's --dedupe); takes
  // effect with the next run.
  void SetDedupe(bool on) { dedupe_ = on; }
  // Keeps only the frames received within `span` (the command line's --from and --to; nullopt:
  // every frame), from the next run on: every output sees the run as if its logs held only those
  // frames, numbered from 1. Frames of no known time are left out too.
  void SetTimeSpan(std::optional<TimeSpan> span) { timeSpan_ = span; }
  // Telemetry frames of the current (or last) run left out by the time span: received outside
  // it, and of no known time.
  std::uint64_t OutsideTimeSpan() const;
  std::uint64_t WithoutTimeInSpan() const;
  // Telemetry frames of the current (or last) run merged into an identical earlier one.
  std::uint64_t MergedDuplicates() const;
  // Telemetry frames of the current (or last) run stored without being compared for duplicates,
  // because more than DuplicateFilter::kMaxRemembered frames fell within a minute or two.
  std::uint64_t NotComparedForDuplicates() const;
  // Every frame the runs take goes to `tap` as well (nullptr: to nobody).
  void SetFrameTap(FrameTap* tap) { decoder_.SetFrameTap(tap); }
  // Every frame heard, before duplicates are merged (see LogDecoder::SetHeardFrameTap).
  void SetHeardFrameTap(FrameTap* tap) { decoder_.SetHeardFrameTap(tap); }
  // What the status line says of the run's frame exports and merged duplicates; empty when there
  // is nothing to say.
  std::string ArchiveSummary() const;
  // "Write TLM File": the record on screen as a report beside the log.
  void WriteTlmFile();
  // The report of what the screen shows now.
  std::string ReportText() const;
  const std::string& TlmPath() const { return tlmPath_; }
  // Where the snapshot goes.
  std::string SnapshotPath() const;
  // "S": writes the window's picture (BMP bytes made by the window, or nullopt when it could not
  // make one) to SnapshotPath() and says so in the status line. Returns the converter's command
  // line to start once the bitmap is written; nullopt when nothing was written or a run is in
  // progress.
  std::optional<std::vector<std::string>> WriteSnapshot(
      const std::optional<std::string_view>& bitmap);
  // The converter could not be started (it is rarely installed on Linux): the same picture as PNG
  // (made by the window, or nullopt) goes to PngPath() of the bitmap, which is then removed, as
  // the converter would have done. The bitmap stays when the PNG cannot be written.
  void WriteSnapshotPng(const std::optional<std::string_view>& png);
  // A message of the window's own (the chart saved as a picture, or why it was not) for the status
  // line.
  void ShowStatus(const std::string& text);

  const Screen& screen() const { return screen_; }
  // What the chart shows. A plot only notes what is to be shown; the rows are computed here, on
  // the first call after it, so a run of many logs or a program without a chart never pays for
  // them.
  const ChartData& chart() const;
  // Grows with every plot, without computing it: a window redraws when this changed.
  std::uint64_t ChartRevision() const { return chart_.revision; }
  const RecordStore& store() const { return store_; }
  const LogDecoder& decoder() const { return decoder_; }
  const std::vector<std::string>& selectedLogs() const { return selectedLogs_; }
  const std::string& CurrentFile() const { return currentFile_; }
  int SelectedChannel() const { return selectedChannel_; }
  char decimalMark() const { return decimalMark_; }
  // Outcome of every log of the current (or last) run, in order.
  const std::vector<LogOutcome>& outcomes() const { return outcomes_; }

 private:
  void StartLog();
  void EndLog();
  void EndRun();
  void ShowCallsign();
  void SetValueText(int channel, std::string text);
  void ClearRecordDisplay();
  void SetStatus(std::string path, std::string_view rest);
  void ShowNewRecords();
  void ShowLimitAlerts();
  void ShowLimitLevels(int n, const TelemetryRecord& record);
  // The chart frame's caption: the channels, and the satellite when only one is shown.
  std::string ShownCaption() const;

  char decimalMark_;
  // The family whose captions the grid carries (an index of ProfileAt), and the channels of the
  // families shown so far.
  std::size_t shownFamily_ = 0;
  std::vector<std::vector<Channel>> familyChannels_;
  void ShowFamilyCaptions(std::size_t family);
  std::vector<FamilyGridBox> familyGrid_;
  RecordStore store_;
  LogDecoder decoder_{store_};
  DuplicateFilter duplicates_;
  bool dedupe_ = false;
  std::optional<TimeSpan> timeSpan_;
  std::unique_ptr<DecodeRun> run_;
  std::vector<std::string> selectedLogs_;
  std::string currentFile_;
  std::string imagePath_;
  bool createImageFolder_ = false;
  LiveSettings liveSettings_;
  InfluxTarget influxTarget_;
  std::string tlmPath_;
  int selectedChannel_ = 0;
  std::uint64_t framesShown_ = 0;
  std::vector<LogOutcome> outcomes_;
  Screen screen_;
  mutable ChartData chart_;
  mutable std::uint64_t chartLabelsRun_ = 0;  // the run chart_.labels were made from
  mutable bool chartPending_ = false;
  std::vector<int> chartChannels_;
  bool liveLogOpen_ = false;
  RunLimits limits_;
  RecordSink* outputSink_ = nullptr;
  int keptRecords_ = kAllRecords;
  bool liveExport_ = false;
  FrameExportReader liveExportReader_;
};

}  // namespace orvanel
