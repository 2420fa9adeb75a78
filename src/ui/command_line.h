// The window's command line: --help, --version, --limits and the logs to open at start, and the
// names the program gives Qt.
#pragma once

#include <QCommandLineParser>
#include <string>
#include <vector>

namespace orvanel {

// Sets, once at start and before anything reads them, the application name and version that
// --version prints and the organisation that puts QSettings (the TNC's host and port) into the
// folder of recent.ini: ~/.config/orvanel/Orvanel.conf. Needs no application object.
void SetApplicationNames();

// Sets up `parser` with the window's options and parses `arguments`, the program's arguments as
// the core holds paths (the program first): bytes as the system gave them on Linux, UTF-8 on
// Windows (platform::UseTextArguments). Log names keep those bytes, so a name that is not valid
// UTF-8 still opens, and are made absolute against `currentFolder`, as the file dialog gives
// them. After "--" every argument is a log, even one that looks like an option. On --help,
// --version or a wrong option the parser prints and ends the program, as QCommandLineParser does;
// a QCoreApplication is enough for that, so they work without a display.
std::vector<std::string> ParseWindowArguments(QCommandLineParser& parser,
                                              const std::vector<std::string>& arguments,
                                              const std::string& currentFolder);

// A name from the command line (its bytes as Latin-1 characters) as the core holds a path, made
// absolute against `currentFolder`.
std::string AbsolutePathText(const QString& name, const std::string& currentFolder);

}  // namespace orvanel
