// The limits in the window: the look of a value box beyond a limit, the Limits window listing the
// run's excursions, and the desktop notification of a new red excursion while receiving live.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <vector>

#include "telemetry/limits.h"

class QLineEdit;
class QSystemTrayIcon;
class QTableWidget;

namespace orvanel {

// A yellow box with a dashed dark frame, or a red one with a thick frame and bold text, so that
// the level shows without telling colours apart; the tooltip names the limit crossed. The boxes
// keep their light palette in a dark desktop theme too, so these colours stay readable.
void ShowLimitLevel(QLineEdit* box, LimitLevel level, const QString& tip);

// Every excursion of the run, sorted by time: time, satellite, channel, level, first and last
// record and the extreme value. Choosing a row (a click, or Enter) asks for its first record.
class LimitsWindow : public QDialog {
  Q_OBJECT

 public:
  explicit LimitsWindow(QWidget* parent);
  // Shows these excursions (of a run of `records` records), sorted by time.
  void Show(const std::vector<Excursion>& excursions, int records, bool limitsLoaded);
  QTableWidget* table() const { return table_; }

 signals:
  void recordChosen(int record);

 private:
  QTableWidget* table_ = nullptr;
  std::vector<int> firstRecords_;  // per row
};

// Shows each text as a desktop notification where the desktop offers them (Qt's system tray);
// elsewhere does nothing, as the status line says it anyway.
class LimitNotifier {
 public:
  explicit LimitNotifier(QWidget* window) : window_(window) {}
  void Notify(const std::vector<std::string>& texts);

 private:
  QWidget* window_;
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace orvanel
