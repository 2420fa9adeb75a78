// The main window: the channel grid, the chart frame and the status row. It shows the
// session's state and passes the user's actions on; the rules live in the session.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/recent_logs.h"
#include "app/settings_keys.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QScrollBar;
class QTimer;

namespace orvanel {

class ChartView;
class LimitNotifier;
class LimitsWindow;
class StationLogWindow;
class LiveConnection;
class InfluxLink;
class SatnogsDialog;
class Session;
struct TncAddress;
struct TncChoice;

// Where the open command gets its logs from: the file dialog, or a test.
class LogChooser {
 public:
  virtual ~LogChooser() = default;
  // The chosen paths, or nullopt when the user cancelled; the dialog opens in `folder` (the
  // folder of the log shown, empty for the working folder).
  virtual std::optional<QStringList> Choose(QWidget* parent, const QString& folder) = 0;
};

std::unique_ptr<LogChooser> MakeDialogLogChooser();

// Where a command that writes a file asks for its path: the save dialog, or a test.
class SavePathChooser {
 public:
  virtual ~SavePathChooser() = default;
  // The chosen path, or nullopt when the user cancelled.
  virtual std::optional<QString> Choose(QWidget* parent, const QString& title,
                                        const QString& suggestedName, const QString& filter) = 0;
};

std::unique_ptr<SavePathChooser> MakeDialogSavePathChooser();

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(Session& session, std::unique_ptr<LogChooser> chooser, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Decodes these logs as if they had been chosen in the file dialog.
  void OpenLogs(const QStringList& paths);
  // The same for names as the file system spells them (bytes).
  void OpenLogFiles(std::vector<std::string> paths);
  // Where File > Recent Logs is kept between runs (an INI file); without it the list lasts for
  // this run only. The list is read from it at once.
  void SetRecentLogsFile(const QString& path);
  // Where File > Settings... reads and writes conf.ini (without it, the user's configuration
  // folder under the home folder).
  void SetSettingsSource(SettingsSource source) { settingsSource_ = std::move(source); }
  const SettingsSource& settingsSource() const { return settingsSource_; }
  // What Exit does after stopping the run: quits the application unless a test says otherwise.
  void SetExitHandler(std::function<void()> handler) { exitHandler_ = std::move(handler); }
  // The snapshot takes the whole designed client area, also where a small screen shows only part
  // of it.
  QSize SnapshotSize() const { return snapshotSize_; }
  // How the snapshot starts the outside image converter (tests look at the arguments instead).
  // It returns false when the program cannot be started; the window then writes the PNG itself.
  using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
  void SetProgramStarter(ProgramStarter starter) { startProgram_ = std::move(starter); }
  // Where "Export CSV for Plotting..." asks for its file (the save dialog unless a test says
  // otherwise).
  void SetSavePathChooser(std::unique_ptr<SavePathChooser> chooser) {
    saveChooser_ = std::move(chooser);
  }
  // How much decoding runs between two turns of the event loop (tests make it one block).
  void SetSliceLength(std::chrono::microseconds length) { sliceLength_ = length; }
  // The longest time the decoding kept the event loop waiting, for the benchmark.
  std::int64_t LongestSliceMicroseconds() const { return longestSliceUs_; }

  // Live input, as File > Connect to TNC..., Follow Log... and Disconnect do after their dialogs.
  void ConnectToTnc(const QString& host, quint16 port);
  void ConnectToTnc(const TncAddress& address);
  // Connects to the TNC chosen last when "Reconnect at start" was checked with it; false when not.
  bool ConnectAtStart();
  void FollowLog(const QString& path);
  void Disconnect();
  // View > Station Log...: the log of the station's events, following it as it grows.
  void ShowStationLog();
  LiveConnection& liveConnection() { return *live_; }
  // The Limits window (made on first use), as the Limits menu shows it.
  LimitsWindow& limitsWindow();
  // Where Connect to TNC... gets host and port from: the dialog, or a test.
  using TncAsker = std::function<std::optional<TncChoice>(QWidget* parent)>;
  void SetTncAsker(TncAsker asker) { askForTnc_ = std::move(asker); }
  // File > Download from SatNOGS DB...: shows the dialog (made at the first call) and returns it.
  SatnogsDialog* ShowSatnogsDialog();
  // Where Go to Record... gets its text from: an input dialog, or a test (nullopt: cancelled).
  using GoToAsker = std::function<std::optional<QString>(QWidget* parent)>;
  void SetGoToAsker(GoToAsker asker) { askForGoTo_ = std::move(asker); }
  // The chart on a dark background of its own, whatever the desktop's palette (View > Dark
  // Chart); remembered in the recent logs' file.
  void SetDarkChart(bool on);

 signals:
  void runFinished();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Ctrl+click on a selector adds its channel to the chart or takes it off.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void BuildViewMenu();
  // A window larger than the screen's free area shows its designed layout in a scroll area.
  void FitToScreen();
  void GoToRecord();
  // Whether B applies (one channel on the chart), shown on the check box and its key.
  void ShowBarsApplicable();
  void BuildGrid(QWidget* client);
  void BuildChartFrame(QWidget* client);
  void BuildBottomRow(QWidget* client);
  void Open();
  void Exit();
  void WriteCsvFile();
  void WritePlotCsvFile();
  void WriteTlmFile();
  void Snapshot();
  void ShowInfo();
  void Reload();
  void StartDecoding(std::optional<std::vector<std::string>> chosen);
  void ShowRecentLogs();
  void SaveRecentLogs();
  void RunSlice();
  void Refresh();
  // Sets the position text's font so that `widest` fits its box.
  void FitPositionText(const QString& widest);
  void AskAndConnect();
  void AskAndFollow();
  void ShowLimits();
  void RefreshLimits();
  // File > Send Records to InfluxDB, on or off.
  void SendToInflux(bool on);
  void ShowSettings();
  // Writes the dialog's changes into conf.ini and puts the settings in force at once; what
  // happened, for the status line ("" when nothing changed).
  std::string SaveSettingsChanges(const std::vector<SettingChange>& changes);

  Session& session_;
  std::unique_ptr<LogChooser> chooser_;
  std::unique_ptr<SavePathChooser> saveChooser_;
  std::function<void()> exitHandler_;
  ProgramStarter startProgram_;
  RecentLogs recentLogs_;
  SettingsSource settingsSource_;
  QString recentLogsFile_;

  std::array<QRadioButton*, 92> selectors_{};
  std::array<QLineEdit*, 92> values_{};
  std::array<QLabel*, 92> units_{};
  QButtonGroup* selectorGroup_ = nullptr;
  QLabel* timeText_ = nullptr;
  QGroupBox* chartFrame_ = nullptr;
  ChartView* chart_ = nullptr;
  QCheckBox* barsCheck_ = nullptr;
  QCheckBox* timeCheck_ = nullptr;
  QPushButton* snapshotButton_ = nullptr;
  QLineEdit* statusText_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* satelliteText_ = nullptr;
  QLineEdit* positionText_ = nullptr;
  QScrollBar* recordScroll_ = nullptr;
  QAction* openAction_ = nullptr;
  QAction* reloadAction_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  QAction* csvAction_ = nullptr;
  QAction* plotCsvAction_ = nullptr;
  QAction* tlmAction_ = nullptr;
  QTimer* runTimer_ = nullptr;
  LiveConnection* live_ = nullptr;
  QAction* influxAction_ = nullptr;
  InfluxLink* influx_ = nullptr;
  TncAsker askForTnc_;
  GoToAsker askForGoTo_;
  QWidget* client_ = nullptr;
  QScrollArea* clientScroll_ = nullptr;
  QAction* timeAxisAction_ = nullptr;
  QAction* barsAction_ = nullptr;
  QAction* darkChartAction_ = nullptr;
  QAction* goToAction_ = nullptr;
  bool darkChart_ = false;
  bool liftedOntoScreen_ = false;  // once, when first shown
  // The satellite label changes at most this often during a run (it follows every frame).
  static constexpr qint64 kLabelPauseMs = 250;
  QElapsedTimer labelClock_;
  QAction* connectAction_ = nullptr;
  QAction* followAction_ = nullptr;
  QAction* disconnectAction_ = nullptr;
  QAction* satnogsAction_ = nullptr;
  SatnogsDialog* satnogsDialog_ = nullptr;

  LimitsWindow* limitsWindow_ = nullptr;
  QLabel* receptionCounts_ = nullptr;
  StationLogWindow* stationLogWindow_ = nullptr;  // made when first asked for
  std::unique_ptr<LimitNotifier> notifier_;
  std::uint64_t shownLimitRevision_ = ~std::uint64_t{0};
  std::uint64_t shownGridRevision_ = ~std::uint64_t{0};
  std::uint64_t shownChartRevision_ = ~std::uint64_t{0};
  std::vector<int> shownHighlights_{-2};
  int shownChecked_ = -2;
  QSize snapshotSize_;
  std::int64_t longestSliceUs_ = 0;
  // The decoder gives the event loop a turn after at most this much work.
  std::chrono::microseconds sliceLength_{8000};
  // Progress shows in the status line once a run has taken this long.
  static constexpr qint64 kQuietRunMs = 500;
  static constexpr qint64 kChartPauseMs = 500;
  QElapsedTimer runClock_;
  QElapsedTimer chartClock_;
  int fittedMaximum_ = -1;
};

}  // namespace orvanel
