#include "output/file_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace orvanel {

std::string WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "a folder of that name exists";
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return errno != 0 ? std::strerror(errno) : "cannot be created";
  std::string error;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0) {
    error = errno != 0 ? std::strerror(errno) : "write error";
  }
  errno = 0;
  if (std::fclose(file) != 0 && error.empty()) {
    error = errno != 0 ? std::strerror(errno) : "write error";
  }
  return error;
}

}  // namespace orvanel
