// orvanel: the window. Logs named on the command line are decoded at start, as if chosen in the
// file dialog (that is how file managers open files with a program).
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStyleFactory>

#include "app/session.h"
#include "app/settings.h"
#include "app/version.h"
#include "telemetry/number_text.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvanel"));
  QApplication::setApplicationVersion(QString::fromLatin1(orvanel::kVersion));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  // Qt takes its own options (-style, -reverse...) only before the program's arguments; after
  // that, and after "--", every argument is a log, whatever it looks like.
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Decodes the telemetry of XW-2E (BJ1SF) and XW-2F (BJ1SG) from KISS logs and "
                     "frame exports (SatNOGS DB exports, hex frames one a line)."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("logs"),
                               QStringLiteral("Logs or frame exports to decode at start."),
                               QStringLiteral("[LOG...]"));
  parser.process(app);

  orvanel::Session session(orvanel::UserDecimalMark());
  session.InitChannelCaptions();

  // Snapshots go beside the program unless conf.ini, also beside it, says otherwise.
  const std::string folder =
      QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  orvanel::Settings defaults;
  defaults.imagePath = folder + "/";
  session.ApplySettings(orvanel::ReadSettingsFile(folder + "/conf.ini", defaults));

  orvanel::MainWindow window(session, orvanel::MakeDialogLogChooser());
  window.show();

  QStringList logs;
  for (const QString& argument : parser.positionalArguments()) {
    logs << QFileInfo(argument).absoluteFilePath();  // as the file dialog would give them
  }
  if (!logs.isEmpty()) window.OpenLogs(logs);
  return QApplication::exec();
}
