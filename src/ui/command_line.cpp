#include "ui/command_line.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/files.h"
#include "platform/version.h"

namespace orvanel {
namespace {

// The first argument before "--" that looks like an option and is none of the window's.
QString UnknownArgument(const QStringList& texts) {
  static const QStringList known = {QStringLiteral("-h"),        QStringLiteral("--help"),
                                    QStringLiteral("-?"),        QStringLiteral("-v"),
                                    QStringLiteral("--version"), QStringLiteral("--help-all")};
  for (qsizetype i = 1; i < texts.size(); ++i) {
    const QString& text = texts[i];
    if (text == QLatin1String("--")) break;
    if (text.startsWith(QLatin1Char('-')) && text.size() > 1 && !known.contains(text)) return text;
  }
  return QString();
}

}  // namespace

void SetApplicationNames() {
  QCoreApplication::setOrganizationName(QStringLiteral("orvanel"));
  QCoreApplication::setApplicationName(QStringLiteral("Orvanel"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.orvanel.Orvanel"));
}

std::vector<std::string> ParseWindowArguments(QCommandLineParser& parser,
                                              const std::vector<std::string>& arguments,
                                              const std::string& currentFolder) {
  parser.setApplicationDescription(
      QStringLiteral("Decodes the telemetry of XW-2E (BJ1SF) and XW-2F (BJ1SG) from KISS logs and "
                     "frame exports (SatNOGS DB exports, hex frames one a line)."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(QCommandLineOption(
      QStringLiteral("limits"),
      QStringLiteral("Check every record against the limits in FILE instead of LIMITS= in "
                     "conf.ini."),
      QStringLiteral("FILE")));
  parser.addOption(QCommandLineOption(
      QStringLiteral("profile"),
      QStringLiteral("Also decode the satellites of the profile FILE (or of the installed profile "
                     "of that name, e.g. cas4), each frame by the profile of its callsign; may be "
                     "given more than once; wins over PROFILE= in conf.ini."),
      QStringLiteral("FILE")));
  parser.addPositionalArgument(QStringLiteral("logs"),
                               QStringLiteral("Logs or frame exports to decode at start."),
                               QStringLiteral("[--] [LOG...]"));
  // Latin-1 maps every byte to one character and back, so names keep their exact bytes.
  QStringList texts;
  for (const std::string& argument : arguments)
    texts << QString::fromLatin1(argument);
  // --version prints the licence under the version; Qt prints "name version", so the notice
  // rides on the version for the parse alone.
  const QString version = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(version + QLatin1Char('\n') +
                                          QString::fromLatin1(kLicenceNotice));
  if (!parser.parse(texts)) {
    // Qt reads "-reverse" as the short options r, e, v... and names them one by one; the user
    // typed one word, which may be a log's name.
    const QString given = UnknownArgument(texts);
    const QString text =
        given.isEmpty() ? parser.errorText()
                        : QStringLiteral(
                              "Unknown option '%1'. A log whose name starts with '-' goes after "
                              "'--': orvanel -- %1")
                              .arg(given);
    std::fprintf(stderr, "orvanel: %s\n", text.toLocal8Bit().constData());
    std::exit(1);
  }
  parser.process(texts);  // --help and --version print and end the program here
  QCoreApplication::setApplicationVersion(version);

  std::vector<std::string> logs;
  for (const QString& name : parser.positionalArguments()) {
    logs.push_back(AbsolutePathText(name, currentFolder));
  }
  return logs;
}

std::string AbsolutePathText(const QString& name, const std::string& currentFolder) {
  const std::filesystem::path path = platform::FsPath(name.toLatin1().toStdString());
  return platform::PathText(
      (path.is_absolute() ? path : platform::FsPath(currentFolder) / path).lexically_normal());
}

}  // namespace orvanel
