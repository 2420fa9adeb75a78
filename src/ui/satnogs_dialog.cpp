#include "ui/satnogs_dialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/session.h"
#include "live/forwarding.h"
#include "live/satnogs_db.h"
#include "platform/files.h"

namespace orvanel {
namespace {

std::uint64_t WallMs() {
  return static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
}

std::int64_t DaySeconds(QDate date) {
  constexpr qint64 kJulianDayOf1970 = 2440588;
  return (date.toJulianDay() - kJulianDayOf1970) * 86400;
}

}  // namespace

SatnogsDialog::SatnogsDialog(Session& session, LiveSettings settings, std::string dataFolder,
                             std::function<void()> changed, QWidget* parent)
    : QDialog(parent),
      session_(session),
      settings_(std::move(settings)),
      dataFolder_(std::move(dataFolder)),
      changed_(std::move(changed)) {
  setObjectName(QStringLiteral("SatnogsDialog"));
  setWindowTitle(QStringLiteral("Download from SatNOGS DB"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto* satellites = new QHBoxLayout;
  for (const KnownSatellite& satellite : KnownSatellites()) {
    auto* box = new QCheckBox(QStringLiteral("%1 (%2)")
                                  .arg(QString::fromLatin1(satellite.name.data(),
                                                           static_cast<int>(satellite.name.size())))
                                  .arg(satellite.noradId),
                              this);
    box->setObjectName(QStringLiteral("SatnogsSatellite%1").arg(satellite.noradId));
    box->setChecked(true);
    box->setProperty("norad", satellite.noradId);
    satellites->addWidget(box);
    satellites_.push_back(box);
  }
  form->addRow(QStringLiteral("Satellites:"), satellites);
  since_ = new QDateEdit(this);
  since_->setObjectName(QStringLiteral("SatnogsSince"));
  until_ = new QDateEdit(this);
  until_->setObjectName(QStringLiteral("SatnogsUntil"));
  for (QDateEdit* edit : {since_, until_}) {
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edit->setCalendarPopup(true);
  }
  const QDate today = QDateTime::currentDateTimeUtc().date();
  SetDates(today.addDays(-30), today);
  form->addRow(QStringLiteral("From (UTC):"), since_);
  form->addRow(QStringLiteral("Up to and including:"), until_);
  pages_ = new QLabel(QStringLiteral("-"), this);
  pages_->setObjectName(QStringLiteral("SatnogsPages"));
  frames_ = new QLabel(QStringLiteral("-"), this);
  frames_->setObjectName(QStringLiteral("SatnogsFrames"));
  window_ = new QLabel(QStringLiteral("-"), this);
  window_->setObjectName(QStringLiteral("SatnogsWindow"));
  form->addRow(QStringLiteral("Pages:"), pages_);
  form->addRow(QStringLiteral("Frames:"), frames_);
  form->addRow(QStringLiteral("Window:"), window_);
  layout->addLayout(form);
  messages_ = new QPlainTextEdit(this);
  messages_->setObjectName(QStringLiteral("SatnogsMessages"));
  messages_->setReadOnly(true);
  messages_->setMinimumSize(520, 120);
  layout->addWidget(messages_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  start_ = new QPushButton(QStringLiteral("&Download"), this);
  start_->setObjectName(QStringLiteral("SatnogsStart"));
  start_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("&Close"), this);
  cancel_->setObjectName(QStringLiteral("SatnogsCancel"));
  buttons->addWidget(start_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(start_, &QPushButton::clicked, this, &SatnogsDialog::StartDownload);
  connect(cancel_, &QPushButton::clicked, this, &SatnogsDialog::reject);

  network_ = new QNetworkAccessManager(this);
  wake_ = new QTimer(this);
  wake_->setSingleShot(true);
  connect(wake_, &QTimer::timeout, this, &SatnogsDialog::Pump);
}

SatnogsDialog::~SatnogsDialog() {
  if (reply_ != nullptr) {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->abort();
  }
}

void SatnogsDialog::SetDates(QDate since, QDate until) {
  since_->setDate(since);
  until_->setDate(until);
}

void SatnogsDialog::StartDownload() {
  if (download_) return;
  if (settings_.satnogsDbToken.empty()) {
    messages_->appendPlainText(QStringLiteral(
        "SATNOGS_DB_TOKEN in conf.ini must hold the API key of your SatNOGS DB account."));
    return;
  }
  satnogs::DownloadOptions options;
  options.baseUrl =
      settings_.satnogsDbUrl.empty() ? std::string(satnogs::kDefaultDbUrl) : settings_.satnogsDbUrl;
  options.token = settings_.satnogsDbToken;
  for (QCheckBox* box : satellites_)
    if (box->isChecked()) options.noradIds.push_back(box->property("norad").toInt());
  if (options.noradIds.empty()) {
    messages_->appendPlainText(QStringLiteral("Choose a satellite."));
    return;
  }
  options.range = {DaySeconds(since_->date()), DaySeconds(until_->date()) + 86400};
  if (options.range.Empty()) {
    messages_->appendPlainText(QStringLiteral("The dates end before they start."));
    return;
  }
  options.folder = platform::PathText(platform::FsPath(dataFolder_) / "satnogs");
  options.nowSeconds = static_cast<std::int64_t>(WallMs() / 1000);
  download_ = std::make_unique<satnogs::Download>(std::move(options));
  if (!download_->Start()) {
    for (const std::string& message : download_->TakeMessages())
      messages_->appendPlainText(QString::fromStdString(message));
    download_.reset();
    return;
  }
  start_->setEnabled(false);
  cancel_->setText(QStringLiteral("&Cancel"));
  session_.BeginLiveRun();
  session_.BeginLiveLog(
      platform::PathText(platform::FsPath(dataFolder_) / "satnogs" / "satnogs-db"), true);
  session_.ShowStatus("Downloading from the SatNOGS DB");
  changed_();
  Pump();
}

void SatnogsDialog::Pump() {
  if (!download_ || reply_ != nullptr) return;
  const std::uint64_t now = WallMs();
  if (std::optional<HttpRequest> request = download_->NextRequest(now)) {
    QNetworkRequest qt(QUrl(QString::fromStdString(request->url), QUrl::StrictMode));
    for (const std::string& line : request->headers) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      qt.setRawHeader(
          QByteArray::fromStdString(line.substr(0, colon)),
          QByteArray::fromStdString(line.substr(line.find_first_not_of(' ', colon + 1))));
    }
    qt.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                    QNetworkRequest::ManualRedirectPolicy);
    qt.setTransferTimeout(request->timeoutSeconds * 1000);
    reply_ = network_->get(qt);
    reply_->setReadBufferSize(0);
    const std::size_t most = request->mostAnswerBytes;
    connect(reply_, &QNetworkReply::downloadProgress, reply_,
            [this, most](qint64 received, qint64) {
              if (reply_ != nullptr && static_cast<std::uint64_t>(received) > most) reply_->abort();
            });
    connect(reply_, &QNetworkReply::finished, this, [this, reply = reply_] { Take(reply); });
  } else if (download_->Finished()) {
    ShowProgress();
    Finish();
  } else {
    ShowProgress();
    const std::uint64_t wake = download_->WakeAtMs();
    wake_->start(static_cast<int>(std::min<std::uint64_t>(wake > now ? wake - now : 0, 60000)));
  }
}

void SatnogsDialog::Take(QNetworkReply* reply) {
  reply->deleteLater();
  if (reply != reply_) return;
  reply_ = nullptr;
  if (!download_) return;
  HttpAnswer answer;
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  for (const auto& [name, value] : reply->rawHeaderPairs())
    answer.headers.emplace_back(name.toLower().toStdString(), value.trimmed().toStdString());
  answer.body = reply->readAll().toStdString();
  if (reply->error() != QNetworkReply::NoError && answer.status == 0) {
    // Qt's texts name the address, which holds no key (the key goes in a header).
    answer.error = reply->errorString().toStdString();
    answer.mayHaveArrived = reply->error() == QNetworkReply::TimeoutError ||
                            reply->error() == QNetworkReply::OperationCanceledError ||
                            reply->error() == QNetworkReply::RemoteHostClosedError;
    answer.body.clear();
  } else if (reply->error() != QNetworkReply::NoError && answer.status == 200) {
    // A body cut off after its headers: no page.
    answer.status = 0;
    answer.error = reply->errorString().toStdString();
    answer.mayHaveArrived = true;
    answer.body.clear();
  }
  download_->Answered(answer, WallMs());
  ShowProgress();
  Pump();
}

void SatnogsDialog::ShowProgress() {
  if (!download_) return;
  for (const std::string& message : download_->TakeMessages())
    messages_->appendPlainText(QString::fromStdString(message));
  const std::string text = download_->TakeRunText();
  if (!text.empty()) {
    session_.FeedLive({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    changed_();
  }
  const satnogs::Progress& p = download_->progress();
  pages_->setText(QString::number(p.pages));
  frames_->setText(
      QStringLiteral("%1 (%2 new, %3 in the run)").arg(p.frames).arg(p.newFrames).arg(p.runFrames));
  window_->setText(p.window.empty() ? QStringLiteral("-")
                                    : QStringLiteral("%1 (%2 of %3 done)")
                                          .arg(QString::fromStdString(p.window))
                                          .arg(p.windowsDone)
                                          .arg(p.windowsTotal));
}

void SatnogsDialog::Finish() {
  wake_->stop();
  const satnogs::Progress& p = download_->progress();
  session_.EndLiveLog();
  std::string summary = "SatNOGS DB: " + std::to_string(p.runFrames) + " frames in the run, " +
                        std::to_string(p.newFrames) + " new";
  if (download_->Cancelled()) summary += "; cancelled";
  if (!download_->FatalError().empty()) summary += "; " + download_->FatalError();
  if (p.windowsGivenUp > 0)
    summary += "; " + std::to_string(p.windowsGivenUp) + " windows given up";
  if (p.problems.Total() > 0 || p.badPages > 0) {
    summary += "; " + std::to_string(p.problems.Total()) + " items and " +
               std::to_string(p.badPages) + " answers unusable (see the dialog)";
  }
  messages_->appendPlainText(QString::fromStdString(summary));
  session_.ShowStatus(summary);
  download_.reset();
  start_->setEnabled(true);
  cancel_->setText(QStringLiteral("&Close"));
  changed_();
  emit downloadFinished();
}

void SatnogsDialog::reject() {
  if (download_) {
    // Cancel: what came whole stays; the dialog stays open to show it.
    if (reply_ != nullptr) {
      QNetworkReply* reply = reply_;
      reply_ = nullptr;
      reply->abort();
    }
    download_->Cancel();
    ShowProgress();
    Finish();
    return;
  }
  QDialog::reject();
}

}  // namespace orvanel
