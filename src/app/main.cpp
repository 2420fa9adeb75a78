// orvanel: the window. Logs named on the command line are decoded at start, as if chosen in the
// file dialog (that is how file managers open files with a program).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStyleFactory>

#include "app/desktop_folders.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/version.h"
#include "telemetry/number_text.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvanel"));
  QApplication::setApplicationVersion(QString::fromLatin1(orvanel::kVersion));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.orvanel.Orvanel"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  // Qt takes its own options (-style, -reverse...) only before the program's arguments; after
  // that, and after "--", every argument is a log, whatever it looks like.
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Decodes the telemetry of XW-2E (BJ1SF) and XW-2F (BJ1SG) from KISS logs."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("logs"), QStringLiteral("Logs to decode at start."),
                               QStringLiteral("[LOG...]"));
  parser.process(app);

  orvanel::Session session(orvanel::UserDecimalMark());
  session.InitChannelCaptions();

  const auto encode = [](const QString& text) { return QFile::encodeName(text).toStdString(); };
  orvanel::StartupFolders folders;
  folders.programFolder = encode(QCoreApplication::applicationDirPath());
  folders.configHome = encode(qEnvironmentVariable("XDG_CONFIG_HOME"));
  folders.configDirs = encode(qEnvironmentVariable("XDG_CONFIG_DIRS"));
  folders.home = encode(QDir::homePath());

  // Snapshots go beside the program, or to the pictures folder when the program's folder cannot
  // be written, unless conf.ini says otherwise.
  const bool programFolderWritable = QFileInfo(QCoreApplication::applicationDirPath()).isWritable();
  const std::string pictures =
      encode(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
  orvanel::Settings defaults;
  defaults.imagePath =
      orvanel::DefaultImagePath(folders.programFolder, programFolderWritable, pictures);
  defaults.createImageFolder = !programFolderWritable && !pictures.empty();
  const std::string settingsFile = orvanel::FindSettingsFile(folders);
  orvanel::Settings settings =
      settingsFile.empty() ? defaults : orvanel::ReadSettingsFile(settingsFile, defaults);
  if (settings.imagePath != defaults.imagePath) settings.createImageFolder = false;
  session.ApplySettings(settings);

  QStringList logs;
  for (const QString& argument : parser.positionalArguments()) {
    logs << QFileInfo(argument).absoluteFilePath();  // as the file dialog would give them
  }
  // The CSV goes to the current folder: a start from the desktop menu may leave that at "/".
  const std::string start = orvanel::StartFolder(
      encode(QDir::currentPath()), QFileInfo(QStringLiteral(".")).isWritable(), folders.home);
  if (!start.empty()) QDir::setCurrent(QFile::decodeName(QByteArray::fromStdString(start)));

  orvanel::MainWindow window(session, orvanel::MakeDialogLogChooser());
  window.SetRecentLogsFile(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/orvanel/recent.ini"));
  window.show();
  if (!logs.isEmpty()) window.OpenLogs(logs);
  return QApplication::exec();
}
