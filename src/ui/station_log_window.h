// View > Station Log...: the station log as the core writes it, newest last, following it as it
// grows (a timer reads what was appended; the receive path never waits for the view).
#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace orvanel {

class StationLogReader;

class StationLogWindow : public QDialog {
  Q_OBJECT

 public:
  // Shows the log at `path` (StationLogPath() in the program).
  StationLogWindow(const std::string& path, QWidget* parent);
  ~StationLogWindow() override;
  // Reads what was appended now rather than at the next tick.
  void Refresh();
  QPlainTextEdit* text() const { return text_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::unique_ptr<StationLogReader> reader_;
  QPlainTextEdit* text_ = nullptr;
  QLabel* where_ = nullptr;
  QTimer* timer_ = nullptr;
  QString path_;
};

}  // namespace orvanel
