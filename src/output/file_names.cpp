#include "output/file_names.h"

namespace orvanel {
namespace {

std::size_t FileNameStart(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string ReportPath(const std::string& logPath) {
  const std::size_t dot = logPath.find('.', FileNameStart(logPath));
  return logPath.substr(0, dot) + ".tlm";
}

std::string SnapshotPath(const std::string& imagePath, const std::string& logPath) {
  const std::string name = logPath.substr(FileNameStart(logPath));
  return imagePath + "orvanel_" + name.substr(0, name.find_last_of('.')) + ".bmp";
}

}  // namespace orvanel
