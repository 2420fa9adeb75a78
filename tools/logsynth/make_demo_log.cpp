// Writes the synthetic demo log (samples/demo.kss) to the given path; with --export, the same
// frames as a SatNOGS-style frame export.
#include <fstream>
#include <iostream>
#include <string_view>

#include "logsynth/logsynth.h"

int main(int argc, char** argv) {
  const bool asExport = argc == 3 && std::string_view(argv[1]) == "--export";
  if (argc != 2 && !asExport) {
    std::cerr << "usage: make-demo-log [--export] OUTPUT\n";
    return 2;
  }
  const char* path = argv[argc - 1];
  const auto log = orvanel::logsynth::MakeDemoLog();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::size_t size = log.size();
  if (asExport) {
    const std::string text = orvanel::logsynth::ExportFromLog(log);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    size = text.size();
  } else {
    file.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
  }
  file.close();
  if (!file) {
    std::cerr << "make-demo-log: cannot write " << path << '\n';
    return 1;
  }
  std::cout << path << ": " << size << " bytes\n";
  return 0;
}
