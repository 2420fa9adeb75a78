// The window's transports for live input: a TNC over TCP (QTcpSocket, retried on a timer) and a
// log that another program is still writing (read on a timer). Both only report to the core's
// LiveSession or LogFollower, which hold every rule; the window refreshes on `changed`.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;
class QTimer;

namespace orvanel {

class LiveSession;
class LogFollower;
class Session;

class LiveConnection : public QObject {
  Q_OBJECT

 public:
  explicit LiveConnection(Session& session, QObject* parent = nullptr);
  ~LiveConnection() override;

  // Starts a new run that receives from host:port until Stop().
  void ConnectTo(const QString& host, quint16 port);
  // Starts a new run that follows the log at `path`.
  void Follow(const QString& path);
  // Ends the connection or the following; nothing is retried.
  void Stop();
  bool Active() const;
  bool Connected() const;
  // How often a followed log is looked at.
  void SetFollowInterval(std::chrono::milliseconds interval);

 signals:
  void changed();

 private:
  void Attempt();
  void OnConnected();
  void OnReadyRead();
  void OnLost(const QString& reason);
  void PollLog();
  void Forward();

  Session& session_;
  std::unique_ptr<LiveSession> live_;
  std::unique_ptr<LogFollower> follower_;
  QTcpSocket* socket_ = nullptr;
  QTimer* retryTimer_ = nullptr;
  QTimer* followTimer_ = nullptr;
  QTimer* forwardTimer_ = nullptr;
  QNetworkAccessManager* network_ = nullptr;
  QNetworkReply* posting_ = nullptr;
  bool moreQueued_ = false;
  bool attempting_ = false;  // a connection is being made or is up, and its end not yet handled
};

}  // namespace orvanel
