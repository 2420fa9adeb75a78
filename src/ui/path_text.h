// Paths between Qt's text and the core's. The core holds a path as the file system spells it:
// bytes on Linux, UTF-8 on Windows, where QFile::encodeName would give the ANSI code page and lose
// every character outside it. The window's one place where this differs by system.
#pragma once

#include <QString>
#include <string>

namespace orvanel {

// A path from Qt (a dialog, a drop, a setting) as the core takes it; on Windows with "\".
std::string CorePath(const QString& path);

// A path of the core's for Qt: to show, to store in the window's settings, to pass to a program.
QString QtPath(const std::string& path);

}  // namespace orvanel
