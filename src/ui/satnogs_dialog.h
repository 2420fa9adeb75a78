// File > Download from SatNOGS DB...: the satellites and dates to fetch, then the download's
// progress (pages, frames, the window being asked for) with Cancel. The frames go into a new run
// of the session as an opened frame export would, oldest first, as each date window completes.
// The rules are the core's (live/satnogs_db.h); this dialog is its transport on Qt's network
// access and its display.
#pragma once

#include <QDate>
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "app/settings.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace orvanel {

class Session;
namespace satnogs {
class Download;
}

class SatnogsDialog : public QDialog {
  Q_OBJECT

 public:
  // `settings` gives SATNOGS_DB_URL and SATNOGS_DB_TOKEN; `dataFolder` is the user's data
  // folder; `changed` runs whenever the session's run changed (the window redraws).
  SatnogsDialog(Session& session, LiveSettings settings, std::string dataFolder,
                std::function<void()> changed, QWidget* parent = nullptr);
  ~SatnogsDialog() override;

  // As the Start button: starts the download of the chosen satellites and dates.
  void StartDownload();
  bool Running() const { return download_ != nullptr; }
  // The dates offered: the last 30 days up to today (UTC) unless set.
  void SetDates(QDate since, QDate until);

 signals:
  void downloadFinished();

 protected:
  void reject() override;

 private:
  void Pump();
  void Take(QNetworkReply* reply);
  void ShowProgress();
  void Finish();

  Session& session_;
  LiveSettings settings_;
  std::string dataFolder_;
  std::function<void()> changed_;
  std::vector<QCheckBox*> satellites_;
  QDateEdit* since_ = nullptr;
  QDateEdit* until_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* pages_ = nullptr;
  QLabel* frames_ = nullptr;
  QLabel* window_ = nullptr;
  QPlainTextEdit* messages_ = nullptr;
  QNetworkAccessManager* network_ = nullptr;
  QNetworkReply* reply_ = nullptr;
  QTimer* wake_ = nullptr;
  std::unique_ptr<satnogs::Download> download_;
};

}  // namespace orvanel
