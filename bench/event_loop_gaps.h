// The longest time the event loop went without a turn, as the user feels it: a zero-interval timer
// fires once every turn.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace orvanel::bench {

class EventLoopGaps {
 public:
  EventLoopGaps() {
    heartbeat_.setInterval(0);
    QObject::connect(&heartbeat_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, sinceLastTurn_.nsecsElapsed());
      sinceLastTurn_.restart();
    });
  }
  void Start() {
    sinceLastTurn_.start();
    heartbeat_.start();
  }
  void Stop() { heartbeat_.stop(); }
  double LongestMs() const { return static_cast<double>(longest_) / 1e6; }

 private:
  QTimer heartbeat_;
  QElapsedTimer sinceLastTurn_;
  qint64 longest_ = 0;
};

}  // namespace orvanel::bench
