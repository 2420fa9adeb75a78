// Writes the synthetic demo log (samples/demo.kss) to the given path.
#include <fstream>
#include <iostream>

#include "logsynth/logsynth.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make-demo-log OUTPUT.kss\n";
    return 2;
  }
  const auto log = orvanel::logsynth::MakeDemoLog();
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
  file.close();
  if (!file) {
    std::cerr << "make-demo-log: cannot write " << argv[1] << '\n';
    return 1;
  }
  std::cout << argv[1] << ": " << log.size() << " bytes\n";
  return 0;
}
