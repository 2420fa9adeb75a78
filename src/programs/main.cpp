// orvanel: the window. Logs named on the command line are decoded at start, as if chosen in the
// file dialog (that is how file managers open files with a program).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStyleFactory>
#include <filesystem>
#include <string>
#include <vector>

#include "app/desktop_folders.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/settings_keys.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "telemetry/number_text.h"
#include "telemetry/profile.h"
#include "telemetry/profile_set.h"
#include "ui/command_line.h"
#include "ui/main_window.h"
#include "ui/path_text.h"

int main(int argc, char** argv) {
  orvanel::KeepFreedMemoryForReuse();
  // On Windows argv holds only what the code page can say: the logs' names come as UTF-8 instead.
  orvanel::platform::UseTextArguments(argc, argv);
  // Qt takes no options of its own from the command line (its QT_* environment variables still
  // work): a log named "-reverse" or "-style" would otherwise vanish into Qt.
  const std::vector<std::string> arguments(argv, argv + argc);
  int qtArgc = 1;
  orvanel::SetApplicationNames();
  // The command line is read before the window's application exists, which needs a display:
  // --help, --version and a wrong option are answered without one.
  std::vector<std::string> logs;
  std::string limitsPath;
  std::vector<std::string> profilePaths;
  {
    QCoreApplication parsing(qtArgc, argv);
    QCommandLineParser parser;
    const std::string current = orvanel::platform::PathText(std::filesystem::current_path());
    logs = orvanel::ParseWindowArguments(parser, arguments, current);
    if (parser.isSet(QStringLiteral("limits")))
      limitsPath = orvanel::AbsolutePathText(parser.value(QStringLiteral("limits")), current);
    for (const QString& profile : parser.values(QStringLiteral("profile"))) {
      // A bare name is an installed profile; anything else a file from the current folder.
      const bool bare = !profile.contains(QLatin1Char('/')) &&
                        !profile.contains(QLatin1Char('\\')) && !profile.contains(QLatin1Char('.'));
      profilePaths.push_back(bare ? orvanel::CorePath(profile)
                                  : orvanel::AbsolutePathText(profile, current));
    }
  }
  QApplication app(qtArgc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  // An installed XW-2 profile that loads wins over the compiled-in one; one that does not is named
  // once the window is up. Chosen before the session reads the channel table.
  std::vector<orvanel::ProfileProblem> profileProblems;
  orvanel::UseXw2Profile(
      orvanel::ChooseXw2Profile(orvanel::InstalledProfileFolders(
                                    orvanel::platform::FsPath(orvanel::platform::ProgramFolder())),
                                profileProblems));
  using orvanel::CorePath;
  // XDG_CONFIG_HOME and XDG_CONFIG_DIRS on Linux, APPDATA and ProgramData on Windows.
  const orvanel::StartupFolders folders = orvanel::StartupFoldersFrom(
      CorePath(QCoreApplication::applicationDirPath()), CorePath(QDir::homePath()),
      [](const char* name) { return CorePath(qEnvironmentVariable(name)); });

  // Snapshots go beside the program, or to the pictures folder when the program's folder takes
  // no new files (on Windows Qt's isWritable sees only the read-only attribute, so under
  // Program Files it would say yes), unless conf.ini says otherwise.
  const bool programFolderWritable = orvanel::FolderTakesNewFiles(folders.programFolder);
  const std::string pictures =
      CorePath(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
  orvanel::Settings defaults;
  defaults.imagePath =
      orvanel::DefaultImagePath(folders.programFolder, programFolderWritable, pictures);
  defaults.createImageFolder = !programFolderWritable && !pictures.empty();
  // Recordings of live connections go to the user's data folder unless conf.ini names another.
  defaults.live.logPath = orvanel::platform::UserDataFolder() + "/live";
  const orvanel::SettingsSource settingsSource{folders, orvanel::FindSettingsFile(folders),
                                               defaults};
  orvanel::Settings settings = orvanel::SettingsFrom(settingsSource);
  // --limits wins over LIMITS of conf.ini.
  if (!limitsPath.empty()) settings.limitsPath = limitsPath;

  // Profiles of more families, from --profile or else PROFILE=, join before the session decodes;
  // one that cannot be used is named once the window is up, and the others serve.
  const std::vector<std::filesystem::path> installed = orvanel::InstalledProfileFolders(
      orvanel::platform::FsPath(orvanel::platform::ProgramFolder()));
  std::vector<std::filesystem::path> profileFiles;
  if (!profilePaths.empty()) {
    for (const std::string& path : profilePaths) {
      for (std::filesystem::path& file : orvanel::ProfileFilesOf(path, installed))
        profileFiles.push_back(std::move(file));
    }
  } else {
    profileFiles = orvanel::ProfileFilesOf(settings.profiles, installed);
  }
  orvanel::AddProfileFiles(profileFiles, profileProblems);

  orvanel::Session session(orvanel::UserDecimalMark());
  session.InitChannelCaptions();
  session.ApplySettings(settings);

  // The logs named are full paths by now. The CSV goes to the current folder: a start from the
  // desktop menu may leave that at "/".
  const std::string current = CorePath(QDir::currentPath());
  const std::string start =
      orvanel::StartFolder(current, orvanel::FolderTakesNewFiles(current), folders.home);
  if (!start.empty()) QDir::setCurrent(orvanel::QtPath(start));

  orvanel::MainWindow window(session, orvanel::MakeDialogLogChooser());
  window.SetSettingsSource(settingsSource);
  window.SetRecentLogsFile(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/orvanel/recent.ini"));
  window.show();
  for (const orvanel::ProfileProblem& problem : profileProblems) {
    QMessageBox::warning(&window, QStringLiteral("Orvanel"),
                         QString::fromStdString(problem.Text()));
  }
  // Logs named on the command line are what the user asked for now; otherwise an unattended
  // station takes up reception where it left off.
  if (!logs.empty()) {
    window.OpenLogFiles(logs);
  } else {
    window.ConnectAtStart();
  }
  return QApplication::exec();
}
