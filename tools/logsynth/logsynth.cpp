// KISS framing, AX.25 UI frames and the telemetry encoder: the channel rules run backwards.
#include "logsynth/logsynth.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace orvanel::logsynth {
namespace {

constexpr std::size_t kCallsignLength = 6;
constexpr std::uint8_t kControlUi = 0x03;
constexpr std::uint8_t kPidNoLayer3 = 0xF0;
constexpr std::uint8_t kSsidReservedBits = 0x60;
constexpr std::uint8_t kCommandBit = 0x80;
constexpr std::uint8_t kEndOfAddressBit = 0x01;

void AppendAddress(std::vector<std::uint8_t>& frame, std::string_view callsign, int ssid,
                   std::uint8_t flags) {
  if (callsign.size() > kCallsignLength) {
    throw std::invalid_argument("callsign longer than six characters: " + std::string(callsign));
  }
  if (ssid < 0 || ssid > 15) throw std::invalid_argument("SSID outside 0..15");
  for (std::size_t i = 0; i < kCallsignLength; ++i) {
    const char c = i < callsign.size() ? callsign[i] : ' ';
    frame.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) << 1));
  }
  frame.push_back(static_cast<std::uint8_t>(kSsidReservedBits | (ssid << 1) | flags));
}

// Nearest raw value of a linear rule value = factor * raw, clamped to 0..maximum. NaN gives 0.
int NearestRaw(double rawExact, int maximum) {
  if (!(rawExact > 0.0)) return 0;
  if (rawExact >= maximum) return maximum;
  return static_cast<int>(std::floor(rawExact + 0.5));
}

std::uint8_t ScaledByte(double value, double factor) {
  return static_cast<std::uint8_t>(NearestRaw(value / factor, 255));
}

std::uint8_t OffsetByte(double celsius) {
  return static_cast<std::uint8_t>(NearestRaw(celsius + 64.0, 255));
}

int Bits(int value, int width) {
  return value & ((1 << width) - 1);
}

int Flag(bool on) {
  return on ? 1 : 0;
}

}  // namespace

void AppendKissFrame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> body) {
  out.push_back(kFend);
  for (const std::uint8_t byte : body) {
    if (byte == kFend) {
      out.push_back(kFesc);
      out.push_back(kTfend);
    } else if (byte == kFesc) {
      out.push_back(kFesc);
      out.push_back(kTfesc);
    } else {
      out.push_back(byte);
    }
  }
  out.push_back(kFend);
}

std::vector<std::uint8_t> Ax25Frame(std::string_view destination, std::string_view source,
                                    int sourceSsid, std::span<const std::uint8_t> info,
                                    std::uint8_t command) {
  std::vector<std::uint8_t> frame;
  frame.reserve(1 + 2 * (kCallsignLength + 1) + 2 + info.size());
  frame.push_back(command);
  AppendAddress(frame, destination, 0, kCommandBit);
  AppendAddress(frame, source, sourceSsid, kEndOfAddressBit);
  frame.push_back(kControlUi);
  frame.push_back(kPidNoLayer3);
  frame.insert(frame.end(), info.begin(), info.end());
  return frame;
}

void AppendTimestampFrame(std::vector<std::uint8_t>& out, std::string_view text) {
  std::vector<std::uint8_t> body;
  body.reserve(1 + text.size());
  body.push_back(kTimestampCommand);
  for (const char c : text)
    body.push_back(static_cast<std::uint8_t>(c));
  AppendKissFrame(out, body);
}

std::array<std::uint8_t, kTelemetryByteCount> EncodeTelemetry(const TelemetryValues& v) {
  std::array<std::uint8_t, kTelemetryByteCount> bytes{};
  auto at = [&bytes](std::size_t position) -> std::uint8_t& {
    return bytes.at(position - kFirstTelemetryPosition);
  };
  auto put = [&at](std::size_t position, int value) {
    at(position) = static_cast<std::uint8_t>(value & 0xFF);
  };

  // The factors are grouped exactly as the decoder groups them, so the nearest raw value here is
  // the nearest one the decoder can show.
  at(20) = ScaledByte(v.primaryPowerVoltage, (6 * 3.3) / 255);
  at(21) = ScaledByte(v.primaryPowerCurrent, ((1000 * 0.15) * 3.3) / 255);
  at(22) = ScaledByte(v.dcdcVoltage, (1.6 * 3.3) / 255);
  at(23) = ScaledByte(v.dcdcCurrent, ((1000 * 0.2) * 3.3) / 255);
  at(24) = ScaledByte(v.obcVoltage, (4 * 2.4) / 256);
  at(25) = OffsetByte(v.obcTemperature);
  at(26) = OffsetByte(v.rfPaTemperature);

  // Decoded as (1000 * ((2.4 / 512) * a - 1.5)) / (0.025 * 100) with a of ten bits.
  const int current =
      NearestRaw((v.batteryCurrent * (0.025 * 100) / 1000 + 1.5) / (2.4 / 512), 1023);
  put(27,
      (Bits(v.batteryDischarge >> 1, 2) << 6) | (Bits(v.operationMode, 4) << 2) | (current >> 8));
  put(28, current);

  // Decoded as (((2 * 4.3) * 2.4) / 512) * a / 100 with a = 256 * high + fine, fine 0..3: the
  // representable values are clusters of four, so pick the nearer of the two clusters around.
  const double voltageRaw = v.batteryVoltage * 100 / (((2 * 4.3) * 2.4) / 512);
  int high = 0;
  int fine = 0;
  if (voltageRaw > 0.0) {
    high = std::min(static_cast<int>(voltageRaw / 256), 255);
    const double below = std::min(voltageRaw - 256.0 * high, 3.0);
    fine = static_cast<int>(std::floor(below + 0.5));
    if (high < 255 && voltageRaw - 256.0 * high - 3 > 256.0 * (high + 1) - voltageRaw) {
      ++high;
      fine = 0;
    }
  }
  put(29, high);
  put(30, (fine << 6) | (Flag(v.crcCheck) << 5) | (Flag(v.instructionIdentifies) << 4) |
              (Flag(v.autonomousOperation) << 3) | (Flag(v.batteryAnomalyMode) << 2));

  at(31) = ScaledByte(v.rxAgcVoltage, (1.3 * 3.3) / 255);
  at(32) = ScaledByte(v.rfForwardPower, 1.58);
  at(33) = ScaledByte(v.rfReflectedPower, 1.58 / 10);
  // Decoded as ((1000 * 2.4) / 256 * b) / (0.033 * 100).
  at(34) = static_cast<std::uint8_t>(
      NearestRaw(v.solarArrayCurrent * (0.033 * 100) / ((1000 * 2.4) / 256), 255));
  at(35) = OffsetByte(v.batteryCentralTemperature);
  at(36) = OffsetByte(v.batteryEdgeTemperature);
  at(37) = OffsetByte(v.plusXPanelTemperature);
  at(38) = OffsetByte(v.plusYPanelTemperature);
  at(39) = OffsetByte(v.minusYPanelTemperature);
  at(40) = OffsetByte(v.minusZPanelTemperature);
  put(41, 0);  // read by no channel

  put(42, (Flag(v.antennaDeployMaster) << 5) | (Flag(v.uhfAntennaDeploySwitch) << 4) |
              (Flag(v.vhfAntennaDeploySwitch) << 3) | (Flag(v.antennaCrcCheck) << 2));
  put(43, Bits(v.ax25RxCount, 4) << 4);
  put(44, (Bits(v.ocInstructionRxCount, 4) << 4) | Bits(v.ocInstructionExecCount, 4));
  put(45, (Bits(v.dataInstructionRxCount, 4) << 4) | Bits(v.dataInstructionExecCount, 4));
  put(46, Bits(v.downlinkTxCount, 4));
  put(47, (Bits(v.intersatInstructionRxCount, 4) << 4) | Bits(v.intersatInstructionTxCount, 4));
  put(48, v.indexNumber >> 8);
  put(49, v.indexNumber);
  put(50, (Flag(v.writeFlashSuccess) << 7) | (Flag(v.antennaDeployEnable) << 6) |
              (Flag(v.stateFlag) << 5) | (Flag(v.resetCountFlashWrite) << 4) |
              (Flag(v.dataAuthStatus) << 3) | Bits(v.powerOnOperationMode, 3));
  put(51, (Flag(v.tcWatchdogSwitch) << 3) | Bits(v.tcWatchdogResets, 3));
  put(52, (Flag(v.adcWatchdogSwitch) << 7) | (Bits(v.adcWatchdogResets, 3) << 4) |
              (Flag(v.tempWatchdogSwitch) << 3) | Bits(v.tempWatchdogResets, 3));
  put(53, (Flag(v.intersatWatchdogSwitch) << 7) | (Bits(v.intersatWatchdogResets, 3) << 4));
  put(54, (Bits(v.intersatFrequency, 3) << 4) | (Flag(v.flashSuccessConfirm) << 3) |
              Bits(v.telemetryPacketCount, 3));
  put(55, (Flag(v.batteryReconnectEnable) << 7) | (Bits(v.batteryReconnectCount, 4) << 3));

  std::size_t position = 56;
  for (const double threshold : v.batteryVoltageThresholds) {
    const int hundredths = NearestRaw(threshold * 100, 0xFFFF);
    put(position, hundredths >> 8);
    put(position + 1, hundredths);
    position += 2;
  }

  put(86, (Flag(v.cpuAqWatchdog) << 7) | (Bits(v.cpuAqFrequencyCount, 3) << 4) |
              (Flag(v.pllWatchdogSwitch) << 3) | Bits(v.pllWatchdogResets, 3));
  put(87, (Bits(v.satelliteNumber, 4) << 4) | (Bits(v.softwareVersion, 1) << 3));
  put(88, v.cpuResetCount);
  return bytes;
}

std::vector<std::uint8_t> TelemetryFrame(std::string_view source, const TelemetryValues& values) {
  constexpr std::uint8_t kFrameType = 0x01;
  std::array<std::uint8_t, 2 + kTelemetryByteCount> info{};
  info[0] = kFrameType;
  const auto telemetry = EncodeTelemetry(values);
  std::copy(telemetry.begin(), telemetry.end(), info.begin() + 2);
  return Ax25Frame("CQ", source, 0, info);
}

}  // namespace orvanel::logsynth

namespace orvanel::logsynth {

std::string ExportFromLog(std::span<const std::uint8_t> log) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  std::string time;
  std::vector<std::uint8_t> frame;
  bool escaped = false;
  const auto finish = [&] {
    if (frame.empty()) return;
    if (frame.front() == kTimestampCommand) {
      const std::string text(frame.begin() + 1, frame.end());
      time = text.substr(0, text.find(';'));
    } else {
      if (!time.empty()) out += time + "|";
      for (std::size_t i = 1; i < frame.size(); ++i) {
        out += kDigits[frame[i] >> 4];
        out += kDigits[frame[i] & 0x0F];
      }
      out += "\r\n";
    }
    frame.clear();
  };
  for (const std::uint8_t byte : log) {
    if (byte == kFend) {
      finish();
    } else if (escaped) {
      frame.push_back(byte == kTfend ? kFend : kFesc);
      escaped = false;
    } else if (byte == kFesc) {
      escaped = true;
    } else {
      frame.push_back(byte);
    }
  }
  return out;
}

}  // namespace orvanel::logsynth
