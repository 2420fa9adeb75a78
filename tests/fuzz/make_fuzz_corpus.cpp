// Writes the seed corpus of the fuzz targets: small logs made with the log generator, each showing
// the decoder one kind of input it has rules for, and a few conf.ini files, frame exports,
// connections of a TNC and time texts.
//   make-fuzz-corpus DIR   writes DIR/TARGET/* for every target
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "logsynth/logsynth.h"

namespace {

namespace ls = orvanel::logsynth;
using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const Bytes& piece : pieces)
    out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

Bytes Timestamp(std::string_view text) {
  Bytes out;
  ls::AppendTimestampFrame(out, text);
  return out;
}

Bytes Kiss(const Bytes& body) {
  Bytes out;
  ls::AppendKissFrame(out, body);
  return out;
}

Bytes Telemetry(std::string_view source, const ls::TelemetryValues& values = {}) {
  return Kiss(ls::TelemetryFrame(source, values));
}

// A pass: every telemetry frame after a timestamp frame of its own.
Bytes Pass(std::string_view source, int frames, int firstSecond) {
  Bytes out;
  for (int i = 0; i < frames; ++i) {
    const int s = firstSecond + i;
    out = Concat({out,
                  Timestamp("2016-03-01 12:" + std::to_string(10 + s / 60) + ":" +
                            std::to_string(10 + s % 50) + ";" + std::to_string(i) + ";0;1.5"),
                  Telemetry(source)});
  }
  return out;
}

// Every raw byte value a rule can meet: the telemetry bytes hold all 256 values over the frames.
Bytes AllByteValues(std::string_view source) {
  Bytes out;
  for (int frame = 0; frame < 4; ++frame) {
    Bytes info(71);
    for (std::size_t i = 0; i < info.size(); ++i) {
      info[i] = static_cast<std::uint8_t>(frame * 71 + static_cast<int>(i));
    }
    out = Concat({out, Kiss(ls::Ax25Frame("CQ", source, 0, info))});
  }
  return out;
}

Bytes BinaryTimestamp(std::uint64_t milliseconds) {
  Bytes body{ls::kTimestampCommand};
  for (int shift = 56; shift >= 0; shift -= 8) {
    body.push_back(static_cast<std::uint8_t>(milliseconds >> shift));
  }
  return Kiss(body);
}

struct Seed {
  const char* name;
  std::uint8_t chunkSeed;
  std::uint8_t headroom;
  std::vector<Bytes> logs;
};

std::vector<Seed> DecoderSeeds() {
  ls::TelemetryValues extremes;
  extremes.batteryCurrent = -600;
  extremes.batteryVoltage = 30;
  extremes.indexNumber = 0xC0DB;  // both special bytes inside a word
  extremes.cpuResetCount = 0xDB;
  extremes.satelliteNumber = ls::kSatelliteNumberXw2f;

  const Bytes telemetry = Telemetry("BJ1SF");
  const Bytes cutOff(telemetry.begin(), telemetry.begin() + 50);
  const Bytes shortFrame = Kiss(ls::Ax25Frame("CQ", "BJ1SG", 0, Bytes(20, 0x55)));
  const Bytes longFrame = Kiss(ls::Ax25Frame("CQ", "BJ1SF", 0, Bytes(600, 0x7E)));
  const Bytes otherStation = Kiss(ls::Ax25Frame("CQ", "DL1ABC", 3, Bytes(71, 0x33)));
  const Bytes withSsid = Kiss(ls::Ax25Frame("CQ", "BJ1SF", 1, Bytes(71, 0x44)));
  const Bytes malformed{0xC0, 0x00, 0xDB, 0x41, 0x42, 0xDB, 0xC0, 0xC0, 0xC0, 0xDB, 0xDC, 0xDD};
  const Bytes noise{'n', 'o', 'i', 's', 'e', 0xDC, 0xDD, 0xDB};

  return {
      {"pass-xw2e", 0, 5, {Pass("BJ1SF", 6, 0)}},
      {"pass-xw2f-blocks", 7, 0, {Pass("BJ1SG", 6, 20)}},
      {"escapes-and-extremes",
       3,
       2,
       {Concat({Timestamp("2016-03-02 00:00:00;9;9;9"), Telemetry("BJ1SG", extremes),
                AllByteValues("BJ1SF")})}},
      {"three-logs-cut-off-and-noise",
       11,
       1,
       {Concat({Pass("BJ1SF", 2, 0), cutOff}), Concat({noise, Pass("BJ1SG", 2, 5)}), {}}},
      {"timestamps",
       5,
       3,
       {Concat({BinaryTimestamp(1456833600123), telemetry, Timestamp("2016-03-01 12:00:00"),
                telemetry, Timestamp("2016-03-01 12:00:01;7"), Timestamp(";;;"),
                Timestamp(" -1.5e3; +.5 ;inf;nan"), telemetry, Timestamp("x\xB0\x01;1;2;3;4;5"),
                telemetry, BinaryTimestamp(0), Timestamp("")})}},
      {"other-frames",
       9,
       4,
       {Concat({shortFrame, longFrame, otherStation, withSsid, malformed, telemetry})}},
      {"frame-sizes",
       13,
       63,
       {Concat({Kiss(Bytes(1, 0)), Kiss(Bytes(16, 0x82)), Kiss(Bytes(88, 0x84)),
                Kiss(Bytes(89, 0x00)), telemetry, Kiss(Bytes(513, 0x09))})}},
  };
}

std::vector<std::pair<const char*, std::string>> SettingsSeeds() {
  using namespace std::string_literals;
  return {
      {"typical", "IMAGE_PATH=/home/ham/shots/\r\nSCREENSHOT=YES\r\nHEXFILE=NO\r\n"},
      {"comments-and-case", "# snapshots\n  image_path = /srv/Shots/  \nscreenshot= no\n#x=y\n"},
      {"line-ends", "SCREENSHOT=NO\rIMAGE_PATH=/a=b/\r\n\r\nIMAGE_PATH\nSCREENSHOT=yes"},
      {"binary", "\0\xff=\x01\nIMAGE_PATH=\t/x\0y/\t\n"s},
  };
}

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// An export's lines in UTF-16, with its byte-order mark.
std::string Utf16(std::string_view text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : text) {
    if (bigEndian) out += '\0';
    out += c;
    if (!bigEndian) out += '\0';
  }
  return out;
}

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Byte 0 of an export input seeds the block sizes; the rest is the export.
std::vector<std::pair<const char*, std::string>> ExportSeeds() {
  const std::string lines = ls::ExportFromLog(Concat({Pass("BJ1SF", 3, 0), Pass("BJ1SG", 2, 9)}));
  const std::string first = lines.substr(0, lines.find('\n'));
  const std::string hex = first.substr(first.find('|') + 1);
  std::string spaced;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    spaced += (i > 0 ? " " : "") + hex.substr(i, 2);
  return {
      {"satnogs-lf", "\x01" + lines},
      {"utf8-mark-crlf", "\x02\xEF\xBB\xBF" + Replaced(lines, "\n", "\r\n")},
      {"utf16le-cr", "\x03" + Utf16(Replaced(lines, "\n", "\r"), false)},
      {"utf16be-crlf", "\x04" + Utf16(Replaced(lines, "\n", "\r\n"), true)},
      {"forms-of-lines", "\x05timestamp|frame\n \t\n 2016-03-01T08:14:22.250Z | " + spaced + "\n" +
                             hex + "\n2016-03-01 08:14:23|" + hex.substr(0, 81) +
                             "\n2016-02-30 08:14:23|" + hex + "\n2016-03-01 08:14:24|\n" +
                             std::string(4100, 'A') + "\n" + first},
  };
}

// Byte 0 of a stamper input seeds the block sizes, byte 1 repeats the rest (1 + byte 1 % 8
// times); the rest is what a TNC sends.
std::vector<std::pair<const char*, std::string>> StamperSeeds() {
  Bytes escapedCommand = Kiss(ls::TelemetryFrame("BJ1SF", {}));
  escapedCommand[1] = 0xDB;  // an escaped FEND where the command byte is
  escapedCommand.insert(escapedCommand.begin() + 2, 0xDC);
  return {
      {"pass", "\x00\x00" + Text(Concat({Telemetry("BJ1SF"), Telemetry("BJ1SG")}))},
      {"sender-timestamps",
       "\x07\x00" + Text(Concat({Pass("BJ1SF", 2, 0), BinaryTimestamp(1456833600123),
                                 Telemetry("BJ1SG"), Kiss({0x01, 0x02}), Telemetry("BJ1SF")}))},
      {"noise-fends-and-escapes",
       "\x0B\x00noise" +
           Text(Concat({Bytes{0xC0, 0xC0, 0xC0}, escapedCommand, Bytes{0xC0, 0xDB, 0xC0, 0xC0},
                        Telemetry("BJ1SG"), Bytes{0xC0, 0x00, 0x41}}))},
      {"overlong-frame", "\x03\x07" + Text(Concat({Bytes{0xC0, 0x00}, Bytes(3000, 0x41)}))},
  };
}

// Byte 0 seeds the block sizes, byte 1 is the length of the callsign that follows, then four
// bytes of latitude and longitude; the rest is what a TNC sends.
std::vector<std::pair<const char*, std::string>> ForwardSeeds() {
  const Bytes frames = Concat({Pass("BJ1SF", 2, 0), Telemetry("BJ1SG"),
                               Kiss(ls::Ax25Frame("CQ", "BJ1SF", 3, Bytes(71, 0x44))),
                               Kiss(ls::Ax25Frame("CQ", "DL1ABC", 0, Bytes(71, 0x33))),
                               Kiss(ls::Ax25Frame("CQ", "BJ1SG", 0, Bytes(600, 0x7E)))});
  return {
      {"two-satellites", "\x01\x06DL1ABC\x25\x5A\x09\x80" + Text(frames)},
      {"callsign-to-encode", "\x05\x0Bn0 call&x=y\xDA\xA6\xF6\x12" + Text(frames)},
  };
}

std::vector<std::pair<const char*, std::string>> TimeTextSeeds() {
  using namespace std::string_literals;
  return {
      {"date-and-time", "2016-03-01 08:14:22"},
      {"leap-day", "2016-02-29 23:59:59"},
      {"not-a-leap-day", "2100-02-29 00:00:00"},
      {"first-second", "1970-01-01 00:00:00"},
      {"last-year", "9999-12-31 23:59:59"},
      {"export-form", " 2016-03-01T08:14:22.250Z\t"},
      {"milliseconds", "\x7B\x6F\x50\x2C\x53\x01\x00\x00"s},
  };
}

bool WriteFile(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::cerr << "make-fuzz-corpus: cannot write " << path << '\n';
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make-fuzz-corpus DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  bool ok = true;
  const auto write = [&](const char* target, const char* name, const void* data, std::size_t size) {
    std::filesystem::create_directories(dir / target);
    ok = WriteFile(dir / target / name, data, size) && ok;
  };
  for (const Seed& seed : DecoderSeeds()) {
    const Bytes input = orvanel::fuzz::JoinInput(seed.chunkSeed, seed.headroom, seed.logs);
    write("decoder", seed.name, input.data(), input.size());
    // A live run's connections are laid out as a run's logs.
    write("live", seed.name, input.data(), input.size());
  }
  const std::vector<std::pair<const char*, std::vector<std::pair<const char*, std::string>>>>
      textTargets = {{"settings", SettingsSeeds()},
                     {"export", ExportSeeds()},
                     {"stamper", StamperSeeds()},
                     {"forward", ForwardSeeds()},
                     {"time_text", TimeTextSeeds()}};
  for (const auto& [target, seeds] : textTargets) {
    for (const auto& [name, text] : seeds)
      write(target, name, text.data(), text.size());
  }
  return ok ? 0 : 1;
}
