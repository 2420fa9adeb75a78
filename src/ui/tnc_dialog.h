// "Connect to TNC...": host and port of a TNC that serves KISS over TCP, remembered between runs.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace orvanel {

struct TncChoice {
  QString host;
  quint16 port = 0;
};

// Asks for the TNC; nullopt when the user cancelled. What was chosen is kept in QSettings and
// offered the next time (at first localhost:8100).
std::optional<TncChoice> AskForTnc(QWidget* parent);

}  // namespace orvanel
