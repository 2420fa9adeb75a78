// Writes the small generated logs of the golden files (tests/data/golden/) into a folder: a KISS
// log of two short passes, the same frames as a frame export, and a log of odd timestamps.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "logsynth/logsynth.h"

namespace {

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::cerr << "make-golden-logs: cannot write " << path << '\n';
    return false;
  }
  std::cout << path << ": " << bytes.size() << " bytes\n";
  return true;
}

std::string Text(const std::vector<std::uint8_t>& log) {
  return {log.begin(), log.end()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make-golden-logs FOLDER\n";
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  const auto shortPasses = orvanel::logsynth::MakeShortPassesLog();
  const bool written =
      Write(folder + "short-passes.kss", Text(shortPasses)) &&
      Write(folder + "short-passes-export.txt", orvanel::logsynth::ExportFromLog(shortPasses)) &&
      Write(folder + "odd-stamps.kss", Text(orvanel::logsynth::MakeOddStampsLog()));
  return written ? 0 : 1;
}
