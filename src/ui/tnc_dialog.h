// "Connect to TNC...": a TNC that serves KISS over TCP (host and port) or on a serial line (a
// port of the system's and its speed), remembered between runs with whether to connect to it
// when the window starts.
#pragma once

#include <QString>
#include <optional>

#include "app/live_session.h"

class QWidget;

namespace orvanel {

struct TncChoice {
  QString host;
  quint16 port = 0;
  QString serialDevice{};  // a serial line when not empty; host and port are then unused
  unsigned baud = SerialAddress::kDefaultBaud;
  bool reconnectAtStart = false;
};

// The speeds offered for a serial TNC; another may be typed.
inline constexpr unsigned kOfferedBauds[] = {1200, 4800, 9600, 19200, 38400, 57600, 115200};

TncAddress AddressOf(const TncChoice& choice);

// What was chosen the last time (kept in QSettings), nullopt when nothing was yet.
std::optional<TncChoice> RememberedTnc();

// Asks for the TNC; nullopt when the user cancelled. What was chosen is kept in QSettings and
// offered the next time (at first TCP to localhost:8100).
std::optional<TncChoice> AskForTnc(QWidget* parent);

}  // namespace orvanel
