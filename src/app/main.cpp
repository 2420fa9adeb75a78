// orvanel: the window. Logs named on the command line are decoded at start, as if chosen in the
// file dialog (that is how file managers open files with a program).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStyleFactory>
#include <filesystem>
#include <string>
#include <vector>

#include "app/desktop_folders.h"
#include "app/session.h"
#include "app/settings.h"
#include "platform/memory.h"
#include "telemetry/number_text.h"
#include "ui/command_line.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  orvanel::KeepFreedMemoryForReuse();
  // Qt takes no options of its own from the command line (its QT_* environment variables still
  // work): a log named "-reverse" or "-style" would otherwise vanish into Qt.
  const std::vector<std::string> arguments(argv, argv + argc);
  int qtArgc = 1;
  orvanel::SetApplicationNames();
  // The command line is read before the window's application exists, which needs a display:
  // --help, --version and a wrong option are answered without one.
  std::vector<std::string> logs;
  {
    QCoreApplication parsing(qtArgc, argv);
    QCommandLineParser parser;
    logs =
        orvanel::ParseWindowArguments(parser, arguments, std::filesystem::current_path().string());
  }
  QApplication app(qtArgc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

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
  // Recordings of live connections go to the user's data folder unless conf.ini names another.
  defaults.live.logPath =
      encode(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
             QStringLiteral("/orvanel/live"));
  const std::string settingsFile = orvanel::FindSettingsFile(folders);
  orvanel::Settings settings =
      settingsFile.empty() ? defaults : orvanel::ReadSettingsFile(settingsFile, defaults);
  if (settings.imagePath != defaults.imagePath) settings.createImageFolder = false;
  session.ApplySettings(settings);

  // The logs named are full paths by now. The CSV goes to the current folder: a start from the
  // desktop menu may leave that at "/".
  const std::string start = orvanel::StartFolder(
      encode(QDir::currentPath()), QFileInfo(QStringLiteral(".")).isWritable(), folders.home);
  if (!start.empty()) QDir::setCurrent(QFile::decodeName(QByteArray::fromStdString(start)));

  orvanel::MainWindow window(session, orvanel::MakeDialogLogChooser());
  window.SetRecentLogsFile(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/orvanel/recent.ini"));
  window.show();
  if (!logs.empty()) window.OpenLogFiles(logs);
  return QApplication::exec();
}
