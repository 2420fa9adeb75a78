// Synthetic KISS receive logs of the XW-2E (BJ1SF) and XW-2F (BJ1SG) satellites, for the demo
// sample, tests and benchmarks. Positions in comments count from 1 within the unescaped KISS
// frame: position 1 is the KISS command byte, positions 2..15 the AX.25 addresses, 16 control,
// 17 PID, 18.. the information field; telemetry sits at positions 20..88.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::logsynth {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

inline constexpr std::uint8_t kDataCommand = 0x00;
inline constexpr std::uint8_t kTimestampCommand = 9;

inline constexpr std::size_t kFirstTelemetryPosition = 20;
inline constexpr std::size_t kLastTelemetryPosition = 88;
inline constexpr std::size_t kTelemetryByteCount =
    kLastTelemetryPosition - kFirstTelemetryPosition + 1;
// Telemetry frames are written with exactly this many positions (command byte included, closing
// FEND not included).
inline constexpr std::size_t kTelemetryFramePositions = kLastTelemetryPosition;

inline constexpr int kSatelliteNumberXw2e = 5;  // BJ1SF
inline constexpr int kSatelliteNumberXw2f = 6;  // BJ1SG

// Appends FEND, the escaped body, FEND. body[0] is the KISS command byte; it is escaped like
// every other byte.
void AppendKissFrame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> body);

// Positions 1.. of a UI frame: command byte, destination (SSID 0, command bit set), source with
// sourceSsid and the end-of-address bit, control 0x03, PID 0xF0, info. Callsigns are at most six
// characters and are blank-padded; longer ones or an SSID outside 0..15 throw
// std::invalid_argument.
std::vector<std::uint8_t> Ax25Frame(std::string_view destination, std::string_view source,
                                    int sourceSsid, std::span<const std::uint8_t> info,
                                    std::uint8_t command = kDataCommand);

// Appends a command-9 frame whose positions 2.. are text, e.g. "2016-03-01 12:00:05;1;0;0".
void AppendTimestampFrame(std::vector<std::uint8_t>& out, std::string_view text);

// Physical quantities of one telemetry frame, in the units the program shows. The defaults form
// a plausible frame of BJ1SF. EncodeTelemetry rounds analogue values to the nearest raw value and
// clamps them to the raw range; counters keep only their low bits, as the satellite's do.
struct TelemetryValues {
  double primaryPowerVoltage = 15.5;   // V, ch 1
  double primaryPowerCurrent = 220.0;  // mA, ch 2
  double dcdcVoltage = 5.0;            // V, ch 3
  double dcdcCurrent = 250.0;          // mA, ch 4
  double obcVoltage = 5.0;             // V, ch 5
  double obcTemperature = 18.0;        // C, ch 6
  double rfPaTemperature = 24.0;       // C, ch 7

  // Position 27 holds the mode, the discharge field and the top bits of the battery current, and
  // the fields overlap: the mode occupies bits 5..2, so the battery charge switch (ch 9, bits
  // 4..2) is always the mode's low three bits and only the top two bits of the discharge field
  // (bits 7..5) are free. The mode wins where they meet.
  int operationMode = 3;          // ch 10, 0..15
  int batteryDischarge = 0;       // ch 8, bits 2..1 of it are encoded, bit 0 comes from the mode
  double batteryCurrent = 180.0;  // mA, ch 11, negative while discharging; -600..1318
  double batteryVoltage = 8.0;    // V, ch 12; steps of about 0.103 V with three fine steps

  bool crcCheck = true;                // ch 13
  bool instructionIdentifies = false;  // ch 14
  bool autonomousOperation = true;     // ch 15
  bool batteryAnomalyMode = false;     // ch 16

  double rxAgcVoltage = 1.8;         // V, ch 18
  double rfForwardPower = 300.0;     // mW, ch 19
  double rfReflectedPower = 5.0;     // mW, ch 20
  double solarArrayCurrent = 450.0;  // mA, ch 21

  double batteryCentralTemperature = 16.0;  // C, ch 22
  double batteryEdgeTemperature = 14.0;     // C, ch 23
  double plusXPanelTemperature = 22.0;      // C, ch 24
  double plusYPanelTemperature = 20.0;      // C, ch 25
  double minusYPanelTemperature = 10.0;     // C, ch 26
  double minusZPanelTemperature = 5.0;      // C, ch 27

  bool antennaDeployMaster = true;     // ch 31
  bool uhfAntennaDeploySwitch = true;  // ch 32
  bool vhfAntennaDeploySwitch = true;  // ch 33
  bool antennaCrcCheck = true;         // ch 34

  int ax25RxCount = 0;                 // ch 36, 4 bits
  int ocInstructionRxCount = 0;        // ch 38, 4 bits
  int ocInstructionExecCount = 0;      // ch 39, 4 bits
  int dataInstructionRxCount = 0;      // ch 40, 4 bits
  int dataInstructionExecCount = 0;    // ch 41, 4 bits
  int downlinkTxCount = 0;             // ch 43, 4 bits
  int intersatInstructionRxCount = 0;  // ch 44, 4 bits
  int intersatInstructionTxCount = 0;  // ch 45, 4 bits
  int indexNumber = 0;                 // ch 46, 16 bits

  bool writeFlashSuccess = true;     // ch 47
  bool antennaDeployEnable = false;  // ch 48
  bool stateFlag = true;             // ch 49
  bool resetCountFlashWrite = true;  // ch 50
  bool dataAuthStatus = false;       // ch 51
  int powerOnOperationMode = 1;      // ch 52, 3 bits

  bool tcWatchdogSwitch = true;        // ch 54
  int tcWatchdogResets = 0;            // ch 55, 3 bits
  bool adcWatchdogSwitch = true;       // ch 56
  int adcWatchdogResets = 0;           // ch 57, 3 bits
  bool tempWatchdogSwitch = true;      // ch 58
  int tempWatchdogResets = 0;          // ch 59, 3 bits
  bool intersatWatchdogSwitch = true;  // ch 60
  int intersatWatchdogResets = 0;      // ch 61, 3 bits

  int intersatFrequency = 2;           // ch 63, 3 bits
  bool flashSuccessConfirm = true;     // ch 64
  int telemetryPacketCount = 0;        // ch 65, 3 bits
  bool batteryReconnectEnable = true;  // ch 66
  int batteryReconnectCount = 0;       // ch 67, 4 bits

  // V, ch 69..83, in hundredths of a volt on the wire. The third one, 7.04 V, is 0x02C0, so every
  // frame made from the defaults holds a byte that needs KISS escaping.
  std::array<double, 15> batteryVoltageThresholds = {6.80, 6.92, 7.04, 7.16, 7.28, 7.40, 7.52, 7.64,
                                                     7.76, 7.88, 8.00, 8.12, 8.24, 8.36, 8.48};

  bool cpuAqWatchdog = true;      // ch 84
  int cpuAqFrequencyCount = 0;    // ch 85, 3 bits
  bool pllWatchdogSwitch = true;  // ch 86
  int pllWatchdogResets = 0;      // ch 87, 3 bits

  // Satellite number (bits 7..4) and software version (bits 6..3) share one byte. The satellite
  // number wins, so only the version's lowest bit is encoded; the decoded version is
  // 2 * (satelliteNumber & 7) + (softwareVersion & 1), e.g. 11 for satellite 5.
  int satelliteNumber = kSatelliteNumberXw2e;  // ch 88, 4 bits
  int softwareVersion = 11;                    // ch 89

  int cpuResetCount = 0;  // ch 90, 8 bits
};

// Bytes for positions 20..88.
std::array<std::uint8_t, kTelemetryByteCount> EncodeTelemetry(const TelemetryValues& values);

// A complete telemetry frame body (positions 1..88) from source with SSID 0 to "CQ". Positions 18
// and 19, which no channel reads, hold a frame-type byte 0x01 and 0x00.
std::vector<std::uint8_t> TelemetryFrame(std::string_view source, const TelemetryValues& values);

// The log behind samples/demo.kss: one pass of BJ1SF (150 telemetry frames, 2016-03-01) and then
// one of BJ1SG (146 telemetry frames, 2016-03-02), with three frames of other stations in each
// pass. Every frame, telemetry or not, follows a timestamp frame of its own. The same bytes on
// every machine.
std::vector<std::uint8_t> MakeDemoLog();

// Passes of BJ1SF and BJ1SG in turn, built like the demo log, until the log holds at least
// minimumBytes. Deterministic as well.
std::vector<std::uint8_t> MakeBenchmarkLog(std::size_t minimumBytes);

// Small logs for the golden files of the tests, a few KiB each and the same bytes on every
// machine. Two passes of twelve telemetry frames, BJ1SF on 2016-04-12 from 06:31:09 and BJ1SG the
// same evening, built like the demo log with one frame of another station in each; the index
// numbers run through 0x3AC0 and 0x12DB.
std::vector<std::uint8_t> MakeShortPassesLog();

// Timestamps of every kind the decoder meets, around telemetry frames of BJ1SF and then BJ1SG: a
// frame before any timestamp, binary timestamps, a CR and a LF inside the time, numbers with
// fractions, a time without numbers, a text that is no date; also a frame of another station, a
// telemetry frame too short to read and, last, one cut off by the end of the log.
std::vector<std::uint8_t> MakeOddStampsLog();

// The frames of a KISS log as a frame export in the SatNOGS DB layout: one line per frame that is
// not a timestamp frame, "YYYY-MM-DD hh:mm:ss|" and the frame's bytes after the command byte in
// upper-case hex, CR LF at the end. The time is field 0 of the latest text timestamp frame before
// the frame; a frame before any timestamp frame gets a line of hex alone. The numbers after the
// time have no place in an export and are lost. The log must be framed cleanly (a FEND before
// every frame, no malformed escapes), as the logs made here are.
std::string ExportFromLog(std::span<const std::uint8_t> log);

}  // namespace orvanel::logsynth
