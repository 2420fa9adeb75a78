// Writes a synthetic receive log of CAS-4A (BJ1SK) and CAS-4B (BJ1SL) in the frame layout of
// profiles/cas4.toml: passes of one frame every 10 s, each frame with the sync word, the four
// telemetry bytes its frame counter chooses and the counter itself. With --with-xw2, the XW-2E/F
// demo log follows, for a run of two families.
//
//   make-cas4-log [--with-xw2] OUTPUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "logsynth/logsynth.h"

namespace {

using orvanel::logsynth::AppendKissFrame;
using orvanel::logsynth::AppendTimestampFrame;
using orvanel::logsynth::Ax25Frame;

// The four telemetry bytes of frame `counter` of a pass, `t` from 0 to 1 through it: slowly
// drifting raw values, as a satellite's housekeeping looks.
std::vector<std::uint8_t> TelemetryBytes(int counter, double t, int satellite) {
  const auto drift = [&](double low, double high) {
    return static_cast<std::uint8_t>(low + (high - low) * t);
  };
  switch (counter % 4) {
    case 0:  // supply voltage and current, converter voltage and current
      return {drift(200, 188), drift(60, 90), drift(150, 151), drift(70, 82)};
    case 1:  // OBC and amplifier temperatures, receiver AGC, forward power
      return {drift(80, 86), drift(88, 99), drift(40, 120), drift(170, 168)};
    case 2:  // reflected power, OBC voltage, resets, packet count and satellite number
      return {drift(6, 7), 152, static_cast<std::uint8_t>(3 + satellite),
              static_cast<std::uint8_t>(((counter / 4) % 16) << 4 | (satellite + 1))};
    default:  // modes, watchdogs and their counts
      return {0x44, 0x81, 0x80, static_cast<std::uint8_t>(0x80 | (satellite << 4))};
  }
}

void AppendPass(std::vector<std::uint8_t>& log, std::string_view callsign, int satellite, int hour,
                int frames) {
  for (int i = 0; i < frames; ++i) {
    const int seconds = i * 10;
    char time[64];
    std::snprintf(time, sizeof time, "2024-05-18 %02d:%02d:%02d;0;0;0", hour, seconds / 60,
                  seconds % 60);
    AppendTimestampFrame(log, time);
    std::vector<std::uint8_t> info = {0xEB, 0x90};
    const int counter = (satellite * 50 + i) % 256;
    for (const std::uint8_t byte : TelemetryBytes(counter, double(i) / frames, satellite))
      info.push_back(byte);
    info.resize(info.size() + 9, 0x00);
    info.push_back(static_cast<std::uint8_t>(counter));
    info.resize(info.size() + 112, 0x00);
    AppendKissFrame(log, Ax25Frame("CQ", callsign, 0, info));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool withXw2 = argc == 3 && std::string_view(argv[1]) == "--with-xw2";
  if (argc != 2 && !withXw2) {
    std::cerr << "usage: make-cas4-log [--with-xw2] OUTPUT\n";
    return 2;
  }
  const char* path = argv[argc - 1];
  std::vector<std::uint8_t> log;
  AppendPass(log, "BJ1SK", 0, 9, 40);
  AppendPass(log, "BJ1SL", 1, 10, 40);
  if (withXw2) {
    const std::vector<std::uint8_t> xw2 = orvanel::logsynth::MakeDemoLog();
    log.insert(log.end(), xw2.begin(), xw2.end());
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
  file.close();
  if (!file) {
    std::cerr << "make-cas4-log: cannot write " << path << '\n';
    return 1;
  }
  std::cout << path << ": " << log.size() << " bytes\n";
  return 0;
}
