// File > Send records to InfluxDB: the records of every run, and those live reception adds, go to
// the server of conf.ini's INFLUX_* keys as points. The rules (points, batches, the queue on disk,
// what an answer means) are the core's; this posts with Qt's network access and reports the
// queue for the status line.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include "live/influx_sender.h"
#include "output/influx_line.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace orvanel {

class Session;

class InfluxLink : public QObject {
  Q_OBJECT

 public:
  // The queue is the target's folder under `queueBase`.
  InfluxLink(Session& session, const InfluxTarget& target, const std::string& queueBase,
             std::string_view observer, QObject* parent = nullptr);
  ~InfluxLink() override;

  // Live reception is on: new records are "live" points.
  void SetLive(bool live) { live_ = live; }
  // Hands over the records of the session's run not yet handed over and posts what is due.
  void Poll();
  QString StatusText() const;

 signals:
  void statusChanged(const QString& text);

 private:
  void PostNext();

  Session& session_;
  InfluxLineWriter fileLines_;
  InfluxLineWriter liveLines_;
  InfluxSender sender_;
  QNetworkAccessManager* network_ = nullptr;
  QNetworkReply* posting_ = nullptr;
  QTimer* timer_ = nullptr;
  bool live_ = false;
  std::uint64_t run_ = 0;  // the store's run whose records were handed over
  int handedOver_ = 0;
  std::string line_;
  QString shown_;
};

}  // namespace orvanel
