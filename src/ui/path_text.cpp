#include "ui/path_text.h"

#include <QDir>
#include <QFile>

namespace orvanel {

std::string CorePath(const QString& path) {
#ifdef _WIN32
  return QDir::toNativeSeparators(path).toUtf8().toStdString();
#else
  return QFile::encodeName(path).toStdString();
#endif
}

QString QtPath(const std::string& path) {
#ifdef _WIN32
  return QString::fromUtf8(path);
#else
  return QFile::decodeName(QByteArray::fromStdString(path));
#endif
}

}  // namespace orvanel
