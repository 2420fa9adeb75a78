// Writing an output file as a whole, with the reason when it fails.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace orvanel {

// Creates or replaces the file at `path` with `bytes`. Returns an empty text on success, otherwise
// why the file could not be written (as the system puts it, e.g. "Permission denied").
std::string WriteFileBytes(const std::string& path, std::string_view bytes);

// The same, for a file written piece by piece: a new file beside the old one replaces it only
// when Finish succeeds, so a failed or abandoned write leaves the previous file as it was.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An unfinished file is removed.
  ~OutputFile();

  // Empty text on success, else why the file cannot be written.
  std::string Open(const std::string& path);
  // Writes on after Open; the first failure is kept for Finish.
  void Write(std::string_view bytes);
  // Closes the file and puts it in place; empty text on success, else why it failed.
  std::string Finish();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string temporary_;  // empty when the file is written in place
  std::string error_;
};

}  // namespace orvanel
