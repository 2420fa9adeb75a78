/*
 * Feeds the session's records to an InfluxDB sender and posts the sender's requests with Qt's
 * network access. A 250 ms timer calls Poll. Poll turns each record of the store's current run not
 * yet handed over into a line through the file or the live writer, adds that line to the sender,
 * ticks the sender and starts at most one post. The reply's finished handler gives the answer back
 * to the sender and polls again at once. The status text is emitted only when it changes.
 */
#include "ui/influx_link.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "app/influx_feed.h"
#include "app/session.h"

namespace orvanel {
namespace {

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
}

// The answer as the sender reads it. Qt's error texts hold the whole URL: it is taken out.
HttpAnswer AnswerOf(QNetworkReply& reply) {
  HttpAnswer answer;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // A status code means the server answered, even with an error status, and up to 64 KiB (64 << 10
  // bytes) of the body is kept. Without a status code the request never got an answer, and only
  // the error text is passed on.
  if (status.isValid()) {
    answer.status = status.toInt();
    answer.body = reply.read(64 << 10).toStdString();
    return answer;
  }
  answer.error = WithoutCredentials(reply.errorString().toStdString());
  return answer;
}

}  // namespace

InfluxLink::InfluxLink(Session& session, const InfluxTarget& target, const std::string& queueBase,
                       std::string_view observer, QObject* parent)
    : QObject(parent),
      session_(session),
      fileLines_(SatelliteSeries(), RecordSource::File, observer),
      liveLines_(SatelliteSeries(), RecordSource::Live, observer),
      sender_(target, queueBase, 1000) {
  network_ = new QNetworkAccessManager(this);
  timer_ = new QTimer(this);
  timer_->setInterval(250);
  connect(timer_, &QTimer::timeout, this, &InfluxLink::Poll);
  timer_->start();
}

InfluxLink::~InfluxLink() {
  // What is under way stays queued for the next time.
  if (posting_ != nullptr) posting_->abort();
}

void InfluxLink::Poll() {
  const RecordStore& store = session_.store();
  // A new run number means the store holds another run, so counting starts again from that run's
  // first record.
  if (store.RunNumber() != run_) {
    run_ = store.RunNumber();
    handedOver_ = 0;
  }
  // The writer is chosen once per poll, so every record handed over in this poll is written as
  // file or as live alike.
  InfluxLineWriter& lines = live_ ? liveLines_ : fileLines_;
  const std::uint64_t now = NowMs();
  for (; handedOver_ < store.RecordCount(); ++handedOver_) {
    // The store numbers records from 1 while handedOver_ counts from 0. A record the store does
    // not hold is skipped but still counted, so it is not tried again.
    const int n = handedOver_ + 1;
    if (!store.Holds(n)) continue;
    // line_ is reused as the buffer for each record. A record the writer turns down (Append
    // returns false) adds nothing to the sender.
    line_.clear();
    if (lines.Append(line_, store.TimeText(n), store.SatelliteOf(n), store.TelemetryBytes(n)))
      sender_.Add(line_, now);
  }
  sender_.Tick(now);
  PostNext();
  const QString text = StatusText();
  if (text != shown_) {
    shown_ = text;
    emit statusChanged(text);
  }
}

void InfluxLink::PostNext() {
  if (posting_ != nullptr) return;
  std::optional<HttpRequest> request = sender_.NextToSend(NowMs());
  if (!request) return;
  QNetworkRequest post(QUrl(QString::fromStdString(request->url)));
  for (const std::string& header : request->headers) {
    // Each header is "Name: value", so the value starts two characters after the colon.
    const std::size_t colon = header.find(':');
    post.setRawHeader(QByteArray::fromStdString(header.substr(0, colon)),
                      QByteArray::fromStdString(header.substr(colon + 2)));
  }
  post.setTransferTimeout(request->timeoutSeconds * 1000);
  posting_ = network_->post(post, QByteArray::fromStdString(request->body));
  connect(posting_, &QNetworkReply::finished, this, [this] {
    // posting_ is cleared before Sent and Poll, so that the PostNext inside Poll may start the
    // next request. The reply is deleted only after this handler returns.
    QNetworkReply* reply = posting_;
    posting_ = nullptr;
    reply->deleteLater();
    sender_.Sent(AnswerOf(*reply), NowMs());
    Poll();
  });
}

QString InfluxLink::StatusText() const {
  std::string text = sender_.StatusText();
  // The records left out by both writers are added together into one count.
  const std::uint64_t without = fileLines_.WithoutTime() + liveLines_.WithoutTime();
  if (without > 0) text += ", " + std::to_string(without) + " records without a time left out";
  return QString::fromStdString(text);
}

}  // namespace orvanel
