/*
 * Picks a KISS TNC over TCP or a serial line, and remembers the choice in QSettings between runs.
 * Remembered reads the stored keys with defaults, and fills serialDevice only when the stored
 * transport is "serial"; a non-empty device is what makes a choice serial everywhere else.
 * AddressOf turns a choice into a TncAddress, and RememberedTnc gives nullopt until a host or
 * device was ever stored. AskForTnc seeds a modal form from the remembered choice and lets a check
 * lambda gate the Connect button. On accept it stores the active transport's fields along with the
 * transport and reconnect flag.
 */
#include "ui/tnc_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>

#include "platform/serial_ports.h"
#include "ui/form_layout.h"
#include "ui/path_text.h"

namespace orvanel {
namespace {

const QString kHostKey = QStringLiteral("live/host");
const QString kPortKey = QStringLiteral("live/port");
const QString kTransportKey = QStringLiteral("live/transport");  // "tcp" or "serial"
const QString kSerialDeviceKey = QStringLiteral("live/serialDevice");
const QString kSerialBaudKey = QStringLiteral("live/serialBaud");
const QString kReconnectKey = QStringLiteral("live/reconnectAtStart");

QString Name(std::string_view name) {
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// Example: transport "tcp" with a device stored from an earlier serial run gives an empty
// serialDevice, so the choice is TCP. The stored device is still offered in the dialog.
TncChoice Remembered(const QSettings& settings) {
  TncChoice choice;
  choice.host = settings.value(kHostKey, QStringLiteral("localhost")).toString();
  choice.port = static_cast<quint16>(settings.value(kPortKey, 8100).toUInt());
  if (settings.value(kTransportKey).toString() == QStringLiteral("serial"))
    choice.serialDevice = settings.value(kSerialDeviceKey).toString();
  choice.baud = settings.value(kSerialBaudKey, SerialAddress::kDefaultBaud).toUInt();
  // A stored baud of 0, or text that toUInt cannot read (which also gives 0), falls back to the
  // default speed.
  if (choice.baud == 0) choice.baud = SerialAddress::kDefaultBaud;
  choice.reconnectAtStart = settings.value(kReconnectKey, false).toBool();
  return choice;
}

}  // namespace

// Serial wins whenever a device is set; host and port are then left as the TncAddress defaults.
TncAddress AddressOf(const TncChoice& choice) {
  TncAddress address;
  if (!choice.serialDevice.isEmpty()) {
    address.serial = SerialAddress{CorePath(choice.serialDevice), choice.baud};
  } else {
    address.host = choice.host.toStdString();
    address.port = choice.port;
  }
  return address;
}

std::optional<TncChoice> RememberedTnc() {
  const QSettings settings;
  if (!settings.contains(kHostKey) && !settings.contains(kSerialDeviceKey)) return std::nullopt;
  return Remembered(settings);
}

std::optional<TncChoice> AskForTnc(QWidget* parent) {
  QSettings settings;
  const TncChoice last = Remembered(settings);
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("tncDialog"));
  dialog.setWindowTitle(QStringLiteral("Connect to TNC"));

  auto* useTcp = new QRadioButton(QStringLiteral("&TCP (a software TNC, a soundmodem)"), &dialog);
  useTcp->setObjectName(Name(layout::tnc::kUseTcp));
  auto* host = new QLineEdit(last.host, &dialog);
  host->setObjectName(QStringLiteral("tncHost"));
  auto* port = new QComboBox(&dialog);
  port->setObjectName(QStringLiteral("tncPort"));
  port->setEditable(true);
  // The ports software TNCs and satellite decoders usually serve KISS on.
  port->addItem(QStringLiteral("8001"), QStringLiteral("a software TNC"));
  port->addItem(QStringLiteral("8100"), QStringLiteral("a satellite decoder or soundmodem"));
  port->addItem(QStringLiteral("8105"), QStringLiteral("a soundmodem"));
  // The validator limits what can be typed, but check still tests the range, because empty or
  // half-typed text reads as 0.
  port->setValidator(new QIntValidator(1, 65535, port));
  port->setCurrentText(QString::number(last.port));

  auto* useSerial = new QRadioButton(QStringLiteral("&Serial port (a hardware TNC)"), &dialog);
  useSerial->setObjectName(Name(layout::tnc::kUseSerial));
  auto* device = new QComboBox(&dialog);
  device->setObjectName(Name(layout::tnc::kSerialDevice));
  // The ports present now; one that is not (yet) there may be typed.
  device->setEditable(true);
  for (const std::string& present : platform::SerialPortsPresent())
    device->addItem(QtPath(present));
  // Without a serial choice, the device from an earlier serial use is still shown, so switching
  // back needs no retyping.
  if (!last.serialDevice.isEmpty()) {
    device->setCurrentText(last.serialDevice);
  } else if (settings.contains(kSerialDeviceKey)) {
    device->setCurrentText(settings.value(kSerialDeviceKey).toString());
  }
  auto* speed = new QComboBox(&dialog);
  speed->setObjectName(Name(layout::tnc::kSerialSpeed));
  speed->setEditable(true);
  for (const unsigned baud : kOfferedBauds)
    speed->addItem(QString::number(baud));
  // Typed speeds are limited to 50 through 4000000; check only requires at least 50 before
  // enabling Connect.
  speed->setValidator(new QIntValidator(50, 4000000, speed));
  speed->setCurrentText(QString::number(last.baud));

  auto* reconnect = new QCheckBox(QStringLiteral("&Reconnect at start"), &dialog);
  reconnect->setObjectName(Name(layout::tnc::kReconnectAtStart));
  reconnect->setToolTip(QStringLiteral("Connect to this TNC each time the window starts"));
  reconnect->setChecked(last.reconnectAtStart);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Connect"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // Enables only the chosen transport's fields. Connect is enabled only when they are complete:
  // serial needs a non-blank device and a speed of at least 50, and TCP needs a non-blank host and
  // a port from 1 to 65535. Example: port text "" gives 0, which disables Connect.
  const auto check = [&] {
    const bool serial = useSerial->isChecked();
    host->setEnabled(!serial);
    port->setEnabled(!serial);
    device->setEnabled(serial);
    speed->setEnabled(serial);
    const int number = port->currentText().toInt();
    const int baud = speed->currentText().toInt();
    buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(serial ? !device->currentText().trimmed().isEmpty() && baud >= 50
                            : !host->text().trimmed().isEmpty() && number >= 1 && number <= 65535);
  };
  // Wiring every input to check keeps Connect in step with each edit. One toggled signal is
  // enough, since the two radio buttons share a parent and are auto-exclusive.
  QObject::connect(host, &QLineEdit::textChanged, &dialog, check);
  QObject::connect(port, &QComboBox::currentTextChanged, &dialog, check);
  QObject::connect(device, &QComboBox::currentTextChanged, &dialog, check);
  QObject::connect(speed, &QComboBox::currentTextChanged, &dialog, check);
  QObject::connect(useSerial, &QRadioButton::toggled, &dialog, check);
  (last.serialDevice.isEmpty() ? useTcp : useSerial)->setChecked(true);
  check();

  auto* form = new QFormLayout(&dialog);
  form->addRow(useTcp);
  form->addRow(QStringLiteral("Host:"), host);
  form->addRow(QStringLiteral("Port:"), port);
  form->addRow(useSerial);
  form->addRow(QStringLiteral("Device:"), device);
  form->addRow(QStringLiteral("Speed (baud):"), speed);
  form->addRow(reconnect);
  form->addRow(buttons);

  // On cancel nothing is written, so the remembered choice stays as it was.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // Host and port are filled even for a serial choice; AddressOf ignores them once serialDevice is
  // set.
  TncChoice choice{host->text().trimmed(), static_cast<quint16>(port->currentText().toUInt())};
  if (useSerial->isChecked()) {
    choice.serialDevice = device->currentText().trimmed();
    // Only a serial choice reads the speed field; a TCP choice keeps the default baud.
    choice.baud = speed->currentText().toUInt();
  }
  choice.reconnectAtStart = reconnect->isChecked();
  // The other transport's fields are kept too, for when the user goes back to it.
  if (!useSerial->isChecked()) {
    // Only the active transport's fields are written, so the other transport's earlier values stay
    // stored.
    settings.setValue(kHostKey, choice.host);
    settings.setValue(kPortKey, choice.port);
  } else {
    settings.setValue(kSerialDeviceKey, choice.serialDevice);
    settings.setValue(kSerialBaudKey, choice.baud);
  }
  // Remembered reads this key to decide whether the next choice is serial.
  settings.setValue(kTransportKey,
                    useSerial->isChecked() ? QStringLiteral("serial") : QStringLiteral("tcp"));
  settings.setValue(kReconnectKey, choice.reconnectAtStart);
  return choice;
}

}  // namespace orvanel
