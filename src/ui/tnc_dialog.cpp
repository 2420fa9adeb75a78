#include "ui/tnc_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

namespace orvanel {

std::optional<TncChoice> AskForTnc(QWidget* parent) {
  QSettings settings;
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("tncDialog"));
  dialog.setWindowTitle(QStringLiteral("Connect to TNC"));

  auto* host = new QLineEdit(
      settings.value(QStringLiteral("live/host"), QStringLiteral("localhost")).toString(), &dialog);
  host->setObjectName(QStringLiteral("tncHost"));
  auto* port = new QComboBox(&dialog);
  port->setObjectName(QStringLiteral("tncPort"));
  port->setEditable(true);
  // The ports software TNCs and satellite decoders usually serve KISS on.
  port->addItem(QStringLiteral("8001"), QStringLiteral("a software TNC"));
  port->addItem(QStringLiteral("8100"), QStringLiteral("a satellite decoder or soundmodem"));
  port->addItem(QStringLiteral("8105"), QStringLiteral("a soundmodem"));
  port->setValidator(new QIntValidator(1, 65535, port));
  port->setCurrentText(settings.value(QStringLiteral("live/port"), 8100).toString());

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Connect"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  const auto check = [&] {
    const int number = port->currentText().toInt();
    buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(!host->text().trimmed().isEmpty() && number >= 1 && number <= 65535);
  };
  QObject::connect(host, &QLineEdit::textChanged, &dialog, check);
  QObject::connect(port, &QComboBox::currentTextChanged, &dialog, check);
  check();

  auto* form = new QFormLayout(&dialog);
  form->addRow(QStringLiteral("Host:"), host);
  form->addRow(QStringLiteral("Port:"), port);
  form->addRow(buttons);

  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  TncChoice choice{host->text().trimmed(), static_cast<quint16>(port->currentText().toUInt())};
  settings.setValue(QStringLiteral("live/host"), choice.host);
  settings.setValue(QStringLiteral("live/port"), choice.port);
  return choice;
}

}  // namespace orvanel
