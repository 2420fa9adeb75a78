// orvanel: the window. Logs named on the command line are decoded at start, as if chosen in the
// file dialog (that is how file managers open files with a program).
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStyleFactory>

#include "app/session.h"
#include "app/settings.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvanel"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  const QString decimal = QLocale().decimalPoint();
  const char mark = decimal.size() == 1 && decimal[0].toLatin1() != 0 ? decimal[0].toLatin1() : '.';
  orvanel::Session session(mark);
  session.InitChannelCaptions();

  // Snapshots go beside the program unless conf.ini, also beside it, says otherwise.
  const std::string folder =
      QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  orvanel::Settings defaults;
  defaults.ImagePath = folder + "/";
  session.ApplySettings(orvanel::ReadSettingsFile(folder + "/conf.ini", defaults));

  orvanel::MainWindow window(session, orvanel::MakeDialogLogChooser());
  window.show();

  QStringList logs;
  for (const QString& argument : QApplication::arguments().mid(1)) {
    logs << QFileInfo(argument).absoluteFilePath();  // as the file dialog would give them
  }
  if (!logs.isEmpty()) window.OpenLogs(logs);
  return QApplication::exec();
}
