// orvanel: the window. Logs named on the command line are decoded at start, as if chosen in the
// file dialog (that is how file managers open files with a program).
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QStyleFactory>
#include <filesystem>
#include <string>
#include <vector>

#include "app/session.h"
#include "app/settings.h"
#include "app/version.h"
#include "telemetry/number_text.h"
#include "ui/command_line.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  // Qt takes no options of its own from the command line (its QT_* environment variables still
  // work): a log named "-reverse" or "-style" would otherwise vanish into Qt.
  const std::vector<std::string> arguments(argv, argv + argc);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvanel"));
  QApplication::setApplicationVersion(QString::fromLatin1(orvanel::kVersion));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  QCommandLineParser parser;
  const std::vector<std::string> logs =
      orvanel::ParseWindowArguments(parser, arguments, std::filesystem::current_path().string());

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

  if (!logs.empty()) window.OpenLogFiles(logs);
  return QApplication::exec();
}
