// The window's transports for live input: a TNC over TCP (QTcpSocket, retried on a timer) or on
// a serial line (the core's SerialReceiver, whose thread hands the bytes over by queued calls),
// and a log that another program is still writing (read on a timer). Both only report to the core's
// LiveSession or LogFollower, which hold every rule; the window refreshes on `changed`.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;
class QTimer;

namespace orvanel {

class LiveSession;
class LogFollower;
class SerialReceiver;
class Session;
class StationLog;
struct TncAddress;

class LiveConnection : public QObject {
  Q_OBJECT

 public:
  explicit LiveConnection(Session& session, QObject* parent = nullptr);
  ~LiveConnection() override;

  // Starts a new run that receives from host:port until Stop().
  void ConnectTo(const QString& host, quint16 port);
  // ...or from the TNC at `address`, a TCP port or a serial line.
  void ConnectTo(const TncAddress& address);
  // Starts a new run that follows the log at `path`.
  void Follow(const QString& path);
  // Ends the connection or the following; nothing is retried.
  void Stop();
  bool Active() const;
  bool Connected() const;
  // What the TNC heard in this run (the counts the command line prints beside its status), empty
  // when not receiving from a TNC.
  std::string CountsText() const;
  // How often a followed log is looked at.
  void SetFollowInterval(std::chrono::milliseconds interval);

 signals:
  void changed();

 private:
  void Attempt();
  void OnConnected();
  void OnReadyRead();
  void AttemptSerial();
  // What arrived from the TNC, by either transport.
  void Take(std::span<const std::uint8_t> bytes);
  void OnLost(const QString& reason);
  void PollLog();
  void Forward();

  void EndPasses(bool all);

  Session& session_;
  // Events of the connection go to the station log, as the command line's do; it outlives live_.
  std::unique_ptr<StationLog> stationLog_;
  std::unique_ptr<LiveSession> live_;
  std::unique_ptr<LogFollower> follower_;
  QTcpSocket* socket_ = nullptr;
  std::unique_ptr<SerialReceiver> serial_;
  std::uint64_t serialAttempt_ = 0;  // events of an earlier attempt are ignored
  QTimer* retryTimer_ = nullptr;
  QTimer* followTimer_ = nullptr;
  QTimer* forwardTimer_ = nullptr;
  QTimer* passTimer_ = nullptr;
  QNetworkAccessManager* network_ = nullptr;
  QNetworkReply* posting_ = nullptr;
  bool moreQueued_ = false;
  bool forwardingWorks_ = true;  // the last answer's: a change goes to the station log
  bool attempting_ = false;      // a connection is being made or is up, and its end not yet handled
};

}  // namespace orvanel
