// direwolf as a real TNC for tests: frames of the generator as gen_packets audio, played into
// direwolf, which serves them as KISS over TCP on a free loopback port.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "live_peer.h"
#include "test_files.h"

namespace orvanel::testing {

inline bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

inline bool DirewolfInstalled() {
  return OnPath("direwolf") && OnPath("gen_packets");
}

// A frame's information field in direwolf's monitor text: printable bytes as themselves, others
// and < > as <0xNN>.
inline std::string MonitorText(const std::vector<std::uint8_t>& info) {
  std::string text;
  for (std::uint8_t byte : info) {
    if (byte >= 0x20 && byte < 0x7F && byte != '<' && byte != '>') {
      text += static_cast<char>(byte);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "<0x%02x>", byte);
      text += code;
    }
  }
  return text;
}

struct DirewolfPass {
  int frames = 0;
  std::string audio;  // the WAV file
  std::string log;    // the same frames, as direwolf delivers them, in a log file
};

// `count` telemetry frames of BJ1SF and BJ1SG in turn, with values that change from frame to frame.
inline DirewolfPass MakeDirewolfPass(const TempDir& dir, int count) {
  DirewolfPass pass;
  pass.frames = count;
  pass.audio = dir / "pass.wav";
  pass.log = dir / "frames.kss";
  std::string lines;
  std::vector<std::uint8_t> log;
  for (int i = 0; i < count; ++i) {
    const bool xw2f = i % 2 == 1;
    logsynth::TelemetryValues values;
    values.satelliteNumber = xw2f ? logsynth::kSatelliteNumberXw2f : logsynth::kSatelliteNumberXw2e;
    values.primaryPowerVoltage = 14.0 + 0.25 * i;
    values.batteryCurrent = -200.0 + 60.0 * i;
    values.indexNumber = 1000 + i;
    values.cpuResetCount = i;
    const std::string_view source = xw2f ? "BJ1SG" : "BJ1SF";
    const std::vector<std::uint8_t> body = logsynth::TelemetryFrame(source, values);
    std::vector<std::uint8_t> info(body.begin() + 17, body.end());  // positions 18..88
    const std::string line = std::string(source) + ">CQ:" + MonitorText(info);
    EXPECT_LT(line.size(), 400u) << "gen_packets would cut the line";
    lines += line + "\n";
    // gen_packets sends each line's newline as the frame's last byte.
    info.push_back('\n');
    logsynth::AppendKissFrame(log, logsynth::Ax25Frame("CQ", source, 0, info));
  }
  {
    std::ofstream out(dir / "pass.txt", std::ios::binary);
    out << lines;
  }
  WriteBytes(pass.log, log);
  const std::string command = "gen_packets -B 9600 -r 48000 -o '" + pass.audio + "' '" +
                              (dir / "pass.txt") + "' >'" + (dir / "gen.out") + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(dir / "gen.out");
  return pass;
}

// The pseudo-terminal that direwolf -p serves KISS on, from its output; empty until it is said.
inline std::string DirewolfPseudoTerminal(const std::string& output) {
  const std::string said = "Virtual KISS TNC is available on ";
  const auto at = output.find(said);
  if (at == std::string::npos) return {};
  const auto end = output.find_first_of("\r\n", at + said.size());
  if (end == std::string::npos) return {};
  return output.substr(at + said.size(), end - at - said.size());
}

// direwolf reading audio from a pipe: it serves KISS on port() (and with `pseudoTerminal` on a
// pseudo-terminal as well) and demodulates what Play() writes.
class Direwolf {
 public:
  explicit Direwolf(const TempDir& dir, bool pseudoTerminal = false) : port_(FreePort()) {
    const std::string config = dir / "direwolf.conf";
    std::ofstream(config) << "ADEVICE stdin null\nARATE 48000\nACHANNELS 1\nCHANNEL 0\n"
                             "MODEM 9600\nKISSPORT "
                          << port_ << "\nAGWPORT 0\n";
    std::vector<std::string> command{"direwolf", "-c", config, "-t", "0", "-q", "d"};
    if (pseudoTerminal) command.push_back("-p");
    child_ = std::make_unique<Child>(command, dir / "direwolf.out", dir / "direwolf.err", true);
  }
  std::uint16_t port() const { return port_; }
  Child& child() { return *child_; }
  // Writes the audio to direwolf, then half a second of silence so that the last frame is
  // demodulated; the input stays open (direwolf would exit at its end, perhaps before it has
  // sent the last frame).
  void Play(const std::string& wav) {
    const std::string audio = ReadText(wav) + std::string(48000, '\0');
    std::size_t done = 0;
    while (done < audio.size()) {
      const ssize_t n = ::write(child_->input(), audio.data() + done, audio.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  std::uint16_t port_;
  std::unique_ptr<Child> child_;
};

}  // namespace orvanel::testing
