#include "ui/live_connection.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>

#include "app/live_session.h"
#include "app/session.h"
#include "app/settings.h"
#include "live/forwarding.h"
#include "live/log_follower.h"
#include "live/serial_receiver.h"
#include "live/station_log.h"
#include "ui/path_text.h"

namespace orvanel {
namespace {

constexpr qint64 kBlockSize = 64 * 1024;

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
}

// What a finished reply says for the forwarder. Qt's error texts hold the whole URL, with any
// password and token in it: those are taken out.
PostResult PostResultOf(QNetworkReply& reply) {
  PostResult result;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    result.status = status.toInt();
    return result;
  }
  result.error = WithoutCredentials(reply.errorString().toStdString());
  switch (reply.error()) {
    // No request went out.
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::UnknownNetworkError:
      break;
    default:  // a timeout, a connection closed before the answer ...
      result.mayHaveArrived = true;
  }
  return result;
}

}  // namespace

LiveConnection::LiveConnection(Session& session, QObject* parent)
    : QObject(parent), session_(session) {
  socket_ = new QTcpSocket(this);
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  connect(socket_, &QTcpSocket::connected, this, &LiveConnection::OnConnected);
  connect(socket_, &QTcpSocket::readyRead, this, &LiveConnection::OnReadyRead);
  connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
    OnLost(error == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("closed by the peer")
                                                           : socket_->errorString());
  });
  connect(socket_, &QTcpSocket::disconnected, this,
          [this] { OnLost(QStringLiteral("closed by the peer")); });

  retryTimer_ = new QTimer(this);
  retryTimer_->setSingleShot(true);
  connect(retryTimer_, &QTimer::timeout, this, &LiveConnection::Attempt);

  // Frames the server has not accepted yet are offered again now and then.
  forwardTimer_ = new QTimer(this);
  forwardTimer_->setInterval(1000);
  connect(forwardTimer_, &QTimer::timeout, this, &LiveConnection::Forward);
  network_ = new QNetworkAccessManager(this);

  // A satellite silent for five minutes has ended its pass: its summary goes to the station log.
  passTimer_ = new QTimer(this);
  passTimer_->setInterval(5000);
  connect(passTimer_, &QTimer::timeout, this, [this] { EndPasses(false); });

  followTimer_ = new QTimer(this);
  followTimer_->setInterval(250);
  connect(followTimer_, &QTimer::timeout, this, &LiveConnection::PollLog);
}

LiveConnection::~LiveConnection() {
  // The window may be half gone: the log is ended, but nobody is told.
  blockSignals(true);
  Stop();
}

void LiveConnection::ConnectTo(const QString& host, quint16 port) {
  ConnectTo(TncAddress{host.toStdString(), port});
}

void LiveConnection::ConnectTo(const TncAddress& address) {
  Stop();
  live_ = std::make_unique<LiveSession>(session_, address);
  if (!session_.liveSettings().logPath.empty())
    live_->RecordToFolder(session_.liveSettings().logPath);
  live_->LimitRecordingSize(RecordingLimitBytes(session_.liveSettings()));
  // Read at each connection, so that the log follows the data folder of the moment.
  stationLog_ = std::make_unique<StationLog>(StationLogPath());
  live_->LogTo(stationLog_.get());
  forwardingWorks_ = true;
  std::string problem;
  if (const auto forward = ForwardingFrom(session_.liveSettings(), problem)) {
    live_->ForwardWith(std::make_unique<Forwarder>(*forward, ForwardQueueBase()));
    forwardTimer_->start();
  } else {
    live_->NotForwarding(ForwardingProblem(session_.liveSettings()));
  }
  live_->Start();
  passTimer_->start();
  Attempt();
}

void LiveConnection::Follow(const QString& path) {
  Stop();
  follower_ = std::make_unique<LogFollower>(CorePath(path), FollowedLogEvents(session_));
  session_.BeginLiveRun();
  follower_->Poll();
  session_.ShowStatus("Following " + CorePath(path) +
                      (follower_->Error().empty() ? "" : ": " + follower_->Error()));
  followTimer_->start();
  emit changed();
}

void LiveConnection::SetFollowInterval(std::chrono::milliseconds interval) {
  followTimer_->setInterval(static_cast<int>(interval.count()));
}

void LiveConnection::Stop() {
  retryTimer_->stop();
  forwardTimer_->stop();
  if (posting_) {
    // What was being posted stays in the queue on disk for the next time.
    posting_->disconnect(this);
    posting_->abort();
    posting_->deleteLater();
    posting_ = nullptr;
  }
  followTimer_->stop();
  passTimer_->stop();
  attempting_ = false;
  {
    const QSignalBlocker blocker(socket_);
    socket_->abort();
  }
  if (serial_) serial_->Stop();
  ++serialAttempt_;
  if (live_) {
    EndPasses(true);
    live_->Stop();
  }
  live_.reset();
  if (follower_) {
    follower_->Poll();
    follower_->Stop();
  }
  follower_.reset();
  emit changed();
}

bool LiveConnection::Active() const {
  return live_ != nullptr || follower_ != nullptr;
}

bool LiveConnection::Connected() const {
  return live_ && live_->state() == LiveSession::State::Connected;
}

std::string LiveConnection::CountsText() const {
  return live_ ? live_->health().CountsText() : std::string();
}

void LiveConnection::Attempt() {
  if (!live_) return;
  live_->Connecting();
  attempting_ = true;
  if (live_->address().serial) {
    AttemptSerial();
    return;
  }
  {
    const QSignalBlocker blocker(socket_);
    socket_->abort();
  }
  socket_->connectToHost(QString::fromStdString(live_->address().host), live_->address().port);
  emit changed();
}

void LiveConnection::AttemptSerial() {
  if (!serial_) serial_ = std::make_unique<SerialReceiver>();
  // The thread only reports; each report is a queued call into the window's thread, where the
  // bytes take the same path as those of a TCP connection.
  const std::uint64_t attempt = ++serialAttempt_;
  const auto here = [this, attempt](auto&& call) {
    QMetaObject::invokeMethod(
        this,
        [this, attempt, call = std::forward<decltype(call)>(call)] {
          if (attempt == serialAttempt_ && live_) call();
        },
        Qt::QueuedConnection);
  };
  serial_->Start(*live_->address().serial, session_.liveSettings().serialInit,
                 SerialReceiver::Events{
                     .opened =
                         [here, this](const std::string& error) {
                           here([this, error] {
                             if (error.empty()) {
                               OnConnected();
                             } else {
                               OnLost(QString::fromStdString(error));
                             }
                           });
                         },
                     .received =
                         [here, this](std::vector<std::uint8_t> bytes) {
                           here([this, bytes = std::move(bytes)] { Take(bytes); });
                         },
                     .lost =
                         [here, this](const std::string& reason) {
                           here([this, reason] { OnLost(QString::fromStdString(reason)); });
                         },
                 });
  emit changed();
}

void LiveConnection::OnConnected() {
  if (!live_) return;
  live_->Connected(NowMs());
  emit changed();
}

void LiveConnection::OnReadyRead() {
  if (!live_) return;
  // A block at a time, so that a peer sending as fast as it can never keeps the window waiting:
  // the rest is read on the next turn of the event loop.
  const QByteArray bytes = socket_->read(kBlockSize);
  if (bytes.isEmpty()) return;
  Take(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                 static_cast<std::size_t>(bytes.size())));
  if (socket_->bytesAvailable() > 0 && !moreQueued_) {
    moreQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      moreQueued_ = false;
      OnReadyRead();
    });
  }
}

void LiveConnection::Take(std::span<const std::uint8_t> bytes) {
  live_->Received(bytes, NowMs());
  Forward();
  emit changed();
}

void LiveConnection::OnLost(const QString& reason) {
  // A closed connection reports both an error and the disconnection: the end is handled once.
  if (!live_ || !attempting_) return;
  attempting_ = false;
  while (socket_->bytesAvailable() > 0)
    OnReadyRead();
  const std::chrono::seconds wait = live_->Lost(reason.toStdString());
  // Not aborted here: this may run inside the socket's own signal.
  QTimer::singleShot(0, this, [this] {
    if (!attempting_) {
      const QSignalBlocker blocker(socket_);
      socket_->abort();
    }
  });
  retryTimer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
  emit changed();
}

void LiveConnection::Forward() {
  Forwarder* forwarder = live_ ? live_->forwarder() : nullptr;
  if (forwarder == nullptr || posting_ != nullptr) return;
  const std::optional<std::string> body = forwarder->NextToSend(NowMs());
  if (!body) return;
  QNetworkRequest request(QUrl(QString::fromStdString(forwarder->settings().url)));
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QStringLiteral("application/x-www-form-urlencoded"));
  request.setTransferTimeout(kPostTimeoutSeconds * 1000);
  posting_ = network_->post(request, QByteArray::fromStdString(*body));
  connect(posting_, &QNetworkReply::finished, this, [this] {
    QNetworkReply* reply = posting_;
    posting_ = nullptr;
    reply->deleteLater();
    if (!live_ || live_->forwarder() == nullptr) return;
    const PostResult result = PostResultOf(*reply);
    Forwarder& answered = *live_->forwarder();
    answered.Sent(result, NowMs());
    live_->ForwardingChanged();
    if (result.Accepted() != forwardingWorks_) {
      forwardingWorks_ = result.Accepted();
      live_->LogEvent(
          std::string(forwardingWorks_ ? "forwarding works again: " : "forwarding failed: ") +
          UrlForDisplay(answered.settings().url) + ": " + answered.StatusText() + "; " +
          std::to_string(answered.Queued()) + " frames queued");
    }
    emit changed();
    // The forwarder says whether the next body may go now or after a wait.
    Forward();
  });
}

void LiveConnection::EndPasses(bool all) {
  if (live_) live_->EndPasses(NowMs(), all);
}

void LiveConnection::PollLog() {
  if (!follower_) return;
  const std::uint64_t before = follower_->Offset();
  const bool read = follower_->Poll();
  if (!read) session_.ShowStatus(follower_->Error());
  if (!read || follower_->Offset() != before) emit changed();
}

}  // namespace orvanel
