#include "output/file_names.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace orvanel {
namespace {

std::size_t FileNameStart(const std::string& path) {
  const auto slash = path.find_last_of(platform::kFolderSeparators);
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

std::vector<std::string> SnapshotConverterCommand(const std::string& bitmapPath) {
  // A PNG with the window's grey as transparent colour, 256 colours, the frame's border cropped
  // off; -D removes the bitmap once the PNG is made.
  // A name that starts with "-" (an IMAGE_PATH such as "-out/") would be read as an option: it
  // is named from the current folder instead ("./-out/..."), which no program takes for one.
  const std::string file = bitmapPath.starts_with('-') ? "./" + bitmapPath : bitmapPath;
  return {"nconvert", "-out", "png", "-transpcolor", "240", "240",    "240", "-colors", "256",
          "-crop",    "1",    "10",  "814",          "810", "-quiet", "-D",  file};
}

std::string PngPath(const std::string& bitmapPath) {
  const auto slash = bitmapPath.find_last_of(platform::kFolderSeparators);
  const auto dot = bitmapPath.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? bitmapPath.substr(0, dot) : bitmapPath) + ".png";
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(platform::FsPath(path), error);
  return error || path.empty() ? path : platform::PathText(absolute);
}

}  // namespace orvanel
