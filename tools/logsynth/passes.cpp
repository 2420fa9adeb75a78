// Whole receive logs: passes of the two satellites with slowly drifting housekeeping values,
// a timestamp frame before every frame and a few frames of other stations.
//
// Everything must come out byte-identical on every machine, so the random numbers come from our
// own generator (the standard distributions differ between libraries), the drifting quantities
// are kept in integer units, and the only floating-point work is +, -, *, / and sqrt.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "logsynth/logsynth.h"

namespace orvanel::logsynth {
namespace {

// splitmix64: tiny, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Inclusive range; the modulo bias is irrelevant here.
  int Between(int low, int high) {
    const auto span = static_cast<std::uint64_t>(high - low + 1);
    return low + static_cast<int>(Next() % span);
  }

  bool Percent(int chance) { return Between(0, 99) < chance; }

 private:
  std::uint64_t state_;
};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(int year, int month, int day) {
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return std::int64_t{era} * 146097 + doe - 719468;
}

struct CivilTime {
  int year, month, day, hour, minute, second;
};

CivilTime CivilFromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  int secondOfDay = static_cast<int>(seconds % 86400);
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int doe = static_cast<int>(days - era * 146097);
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int day = doy - (153 * mp + 2) / 5 + 1;
  const int month = mp < 10 ? mp + 3 : mp - 9;
  const int year = static_cast<int>(yoe + era * 400) + (month <= 2 ? 1 : 0);
  return {year, month, day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60};
}

std::int64_t Seconds(int year, int month, int day, int hour, int minute, int second) {
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// The receiver's line: time, running frame number, signal-to-noise ratio in dB, frequency
// offset in Hz.
void AppendReceptionStamp(std::vector<std::uint8_t>& out, std::int64_t time, int frameNumber,
                          int snr, int offset) {
  const CivilTime t = CivilFromSeconds(time);
  char text[128];
  const int length =
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d;%d;%d;%d", t.year, t.month,
                    t.day, t.hour, t.minute, t.second, frameNumber, snr, offset);
  AppendTimestampFrame(out, std::string_view(text, static_cast<std::size_t>(length)));
}

// A binary timestamp frame as satellite decoder frameworks write it: command 9 and eight bytes of
// milliseconds since 1970 UTC, big-endian.
void AppendBinaryTimestamp(std::vector<std::uint8_t>& out, std::int64_t milliseconds) {
  std::vector<std::uint8_t> body{kTimestampCommand};
  for (int shift = 56; shift >= 0; shift -= 8)
    body.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(milliseconds) >> shift));
  AppendKissFrame(out, body);
}

// Moves value a fraction 1/rate towards target plus some noise, in integer units.
int Drift(Random& random, int value, int target, int rate, int noise) {
  return value + (target - value) / rate + random.Between(-noise, noise);
}

// What a satellite carries from one pass to the next. Analogue values in milli-units
// (mV, mA, thousandths of a degree).
struct Satellite {
  std::string_view callsign;
  int number = 0;
  int softwareVersion = 0;
  int index = 0;
  int batteryMilliVolt = 0;
  int batteryMilliAmp = 0;
  int primaryMilliVolt = 0;
  int primaryMilliAmp = 0;
  int solarMilliAmp = 0;
  int dcdcMilliVolt = 5000;
  int dcdcMilliAmp = 0;
  int obcMilliVolt = 5000;
  int agcMilliVolt = 0;
  int forwardMilliWatt = 0;
  int obcMilliC = 0;
  int paMilliC = 0;
  int batteryCentralMilliC = 0;
  int batteryEdgeMilliC = 0;
  int panelMilliC[4] = {};   // +X, +Y, -Y, -Z
  TelemetryValues counters;  // counters, switches and reset counts only
};

Satellite Xw2e() {
  Satellite s;
  s.callsign = "BJ1SF";
  s.number = kSatelliteNumberXw2e;
  s.softwareVersion = 11;
  // Chosen so that the demo pass runs through 0x3AC0 and 0x3ADB.
  s.index = 0x3A72;
  s.batteryMilliVolt = 7880;
  s.batteryMilliAmp = 150000;
  s.primaryMilliVolt = 15200;
  s.primaryMilliAmp = 210000;
  s.solarMilliAmp = 420000;
  s.dcdcMilliAmp = 240000;
  s.agcMilliVolt = 1500;
  s.forwardMilliWatt = 295000;
  s.obcMilliC = 19000;
  s.paMilliC = 21000;
  s.batteryCentralMilliC = 15000;
  s.batteryEdgeMilliC = 13000;
  s.panelMilliC[0] = 12000;
  s.panelMilliC[1] = 9000;
  s.panelMilliC[2] = -2000;
  s.panelMilliC[3] = -6000;
  TelemetryValues& c = s.counters;
  c.satelliteNumber = s.number;
  c.softwareVersion = s.softwareVersion;
  c.operationMode = 3;
  c.powerOnOperationMode = 1;
  c.cpuResetCount = 17;
  c.tcWatchdogResets = 1;
  c.tempWatchdogResets = 2;
  c.batteryReconnectCount = 3;
  c.ax25RxCount = 4;
  c.ocInstructionRxCount = 7;
  c.ocInstructionExecCount = 7;
  c.dataInstructionRxCount = 2;
  c.dataInstructionExecCount = 2;
  c.downlinkTxCount = 9;
  c.telemetryPacketCount = 5;
  return s;
}

Satellite Xw2f() {
  Satellite s;
  s.callsign = "BJ1SG";
  s.number = kSatelliteNumberXw2f;
  s.softwareVersion = 13;
  // Chosen so that the demo pass runs through 0x12C0 and 0x12DB.
  s.index = 0x1286;
  s.batteryMilliVolt = 8140;
  s.batteryMilliAmp = -160000;
  s.primaryMilliVolt = 400;
  s.primaryMilliAmp = 5000;
  s.solarMilliAmp = 0;
  s.dcdcMilliAmp = 260000;
  s.agcMilliVolt = 1300;
  s.forwardMilliWatt = 310000;
  s.obcMilliC = 23000;
  s.paMilliC = 26000;
  s.batteryCentralMilliC = 18000;
  s.batteryEdgeMilliC = 16000;
  s.panelMilliC[0] = -4000;
  s.panelMilliC[1] = -7000;
  s.panelMilliC[2] = 2000;
  s.panelMilliC[3] = -1000;
  TelemetryValues& c = s.counters;
  c.satelliteNumber = s.number;
  c.softwareVersion = s.softwareVersion;
  c.operationMode = 2;
  c.powerOnOperationMode = 2;
  c.cpuResetCount = 23;
  c.adcWatchdogResets = 1;
  c.pllWatchdogResets = 1;
  c.batteryReconnectCount = 1;
  c.ax25RxCount = 11;
  c.ocInstructionRxCount = 3;
  c.ocInstructionExecCount = 3;
  c.intersatInstructionRxCount = 1;
  c.intersatInstructionTxCount = 1;
  c.downlinkTxCount = 2;
  c.telemetryPacketCount = 1;
  return s;
}

struct Pass {
  std::int64_t start = 0;  // seconds since 1970, UTC
  int frames = 0;
  int sunFrom = 0;  // sunlit for frames sunFrom <= k < sunTo
  int sunTo = 0;
  int modeChangeAt = -1;  // frame at which the operation mode changes, -1 for never
  int newMode = 0;
  std::uint64_t seed = 0;
  bool oneOtherStation = false;  // for passes too short for three: one, in the middle
};

struct Station {
  std::string_view destination;
  std::string_view source;
  int ssid;
  std::string_view text;  // empty: binary payload
};

constexpr Station kOtherStations[] = {
    {"BEACON", "N0CALL", 7, "Orvanel demo ground station beacon, 73"},
    {"CQ", "BJ1SA", 0, {}},
    {"APRS", "N0CALL", 9, "=3954.50N/11623.40E-listening for XW-2 telemetry"},
};

void AppendOtherStation(std::vector<std::uint8_t>& out, Random& random, const Station& station) {
  std::vector<std::uint8_t> info;
  if (station.text.empty()) {
    const int length = random.Between(40, 64);
    for (int i = 0; i < length; ++i)
      info.push_back(static_cast<std::uint8_t>(random.Next()));
  } else {
    info.assign(station.text.begin(), station.text.end());
  }
  AppendKissFrame(out, Ax25Frame(station.destination, station.source, station.ssid, info));
}

// Index numbers whose low byte is a KISS special byte are never lost, so every pass that runs
// past one of them exercises the escaping.
bool MayBeLost(int index) {
  const int low = index & 0xFF;
  return low != kFend && low != kFesc;
}

// One frame interval of physics, in milli-units.
void Step(Random& r, Satellite& s, bool sunlit) {
  s.primaryMilliVolt = Drift(r, s.primaryMilliVolt, sunlit ? 15600 : 300, 6, 60);
  s.primaryMilliAmp = Drift(r, s.primaryMilliAmp, sunlit ? 230000 : 3000, 6, 2500);
  s.solarMilliAmp = Drift(r, s.solarMilliAmp, sunlit ? 470000 : 0, 6, 4000);
  s.batteryMilliAmp = Drift(r, s.batteryMilliAmp, sunlit ? 220000 : -180000, 8, 3000);
  // About 2 mV per frame while charging: some 0.3 V over a sunlit pass.
  s.batteryMilliVolt += s.batteryMilliAmp / 100000 + r.Between(-1, 1);
  s.batteryMilliVolt = std::clamp(s.batteryMilliVolt, 7400, 8400);
  s.dcdcMilliVolt = Drift(r, s.dcdcMilliVolt, 5000, 4, 12);
  s.dcdcMilliAmp = Drift(r, s.dcdcMilliAmp, 250000, 20, 3000);
  s.obcMilliVolt = Drift(r, s.obcMilliVolt, 4990, 4, 20);
  s.agcMilliVolt = Drift(r, s.agcMilliVolt, 1800, 10, 60);
  s.forwardMilliWatt = Drift(r, s.forwardMilliWatt, 300000, 10, 2000);
  s.obcMilliC = Drift(r, s.obcMilliC, sunlit ? 24000 : 18000, 150, 30);
  s.paMilliC = Drift(r, s.paMilliC, 33000, 80, 40);
  s.batteryCentralMilliC = Drift(r, s.batteryCentralMilliC, sunlit ? 19000 : 12000, 200, 20);
  s.batteryEdgeMilliC = Drift(r, s.batteryEdgeMilliC, sunlit ? 17000 : 9000, 150, 20);
  constexpr int kSunTarget[4] = {36000, 30000, 6000, 2000};
  constexpr int kShadeTarget[4] = {-8000, -9000, -6000, -9000};
  for (int i = 0; i < 4; ++i) {
    s.panelMilliC[i] =
        std::clamp(Drift(r, s.panelMilliC[i], sunlit ? kSunTarget[i] : kShadeTarget[i], 60, 80),
                   -10000, 40000);
  }
}

TelemetryValues Values(const Satellite& s) {
  TelemetryValues v = s.counters;
  v.indexNumber = s.index;
  v.primaryPowerVoltage = s.primaryMilliVolt / 1000.0;
  v.primaryPowerCurrent = s.primaryMilliAmp / 1000.0;
  v.solarArrayCurrent = s.solarMilliAmp / 1000.0;
  v.batteryCurrent = s.batteryMilliAmp / 1000.0;
  v.batteryVoltage = s.batteryMilliVolt / 1000.0;
  v.dcdcVoltage = s.dcdcMilliVolt / 1000.0;
  v.dcdcCurrent = s.dcdcMilliAmp / 1000.0;
  v.obcVoltage = s.obcMilliVolt / 1000.0;
  v.rxAgcVoltage = s.agcMilliVolt / 1000.0;
  v.rfForwardPower = s.forwardMilliWatt / 1000.0;
  v.obcTemperature = s.obcMilliC / 1000.0;
  v.rfPaTemperature = s.paMilliC / 1000.0;
  v.batteryCentralTemperature = s.batteryCentralMilliC / 1000.0;
  v.batteryEdgeTemperature = s.batteryEdgeMilliC / 1000.0;
  v.plusXPanelTemperature = s.panelMilliC[0] / 1000.0;
  v.plusYPanelTemperature = s.panelMilliC[1] / 1000.0;
  v.minusYPanelTemperature = s.panelMilliC[2] / 1000.0;
  v.minusZPanelTemperature = s.panelMilliC[3] / 1000.0;
  v.batteryDischarge = s.batteryMilliAmp < 0 ? 2 : 0;
  return v;
}

class LogWriter {
 public:
  explicit LogWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void WritePass(Satellite& sat, const Pass& pass) {
    Random random(pass.seed);
    TelemetryValues& c = sat.counters;
    // Frames of other stations: three at random places, one in each third of the pass, or one in
    // the middle of a short pass.
    int others[3] = {-1, -1, -1};
    if (pass.oneOtherStation) {
      others[0] = pass.frames / 2;
    } else {
      const int third = pass.frames / 3;
      others[0] = random.Between(5, third - 5);
      others[1] = random.Between(third + 5, 2 * third - 5);
      others[2] = random.Between(2 * third + 5, pass.frames - 5);
    }
    const int firstStation = random.Between(0, 2);

    std::int64_t time = pass.start;
    for (int k = 0; k < pass.frames; ++k) {
      // A lost frame still advanced the satellite's counters.
      int sent = 1;
      if (k > 0 && random.Percent(4) && MayBeLost(sat.index + 1)) {
        sent = 2;
        time += 5;
      }
      sat.index = (sat.index + sent) & 0xFFFF;
      c.telemetryPacketCount += sent;
      c.downlinkTxCount += sent;
      if (random.Percent(3)) ++c.ax25RxCount;
      if (random.Percent(2)) {
        ++c.ocInstructionRxCount;
        ++c.ocInstructionExecCount;
      }
      if (random.Percent(1)) {
        ++c.dataInstructionRxCount;
        ++c.dataInstructionExecCount;
      }
      if (k == pass.modeChangeAt) c.operationMode = pass.newMode;

      Step(random, sat, k >= pass.sunFrom && k < pass.sunTo);
      Stamp(time, pass, k, random);
      AppendKissFrame(out_, TelemetryFrame(sat.callsign, Values(sat)));

      for (int j = 0; j < 3; ++j) {
        if (others[j] != k) continue;
        const Station& station = kOtherStations[(firstStation + j) % 3];
        // Separate statements: argument evaluation order is unspecified.
        const std::int64_t heard = time + random.Between(1, 2);
        const int snr = random.Between(3, 12);
        const int offset = random.Between(-900, 900);
        AppendReceptionStamp(out_, heard, ++frameNumber_, snr, offset);
        AppendOtherStation(out_, random, station);
      }
      time += random.Between(4, 5);
    }
  }

 private:
  // Signal strongest at mid-pass; Doppler from about +3.3 kHz down to -3.3 kHz on 145 MHz.
  void Stamp(std::int64_t time, const Pass& pass, int k, Random& r) {
    const double x = (2.0 * k - pass.frames) / pass.frames;
    const int snr = static_cast<int>(std::floor(6 + 14 * (1 - x * x) + 0.5)) + r.Between(-2, 2);
    const int offset = static_cast<int>(std::floor(-3300 * x / std::sqrt(x * x + 0.04) + 0.5)) +
                       r.Between(-15, 15);
    AppendReceptionStamp(out_, time, ++frameNumber_, snr, offset);
  }

  std::vector<std::uint8_t>& out_;
  int frameNumber_ = 0;
};

}  // namespace

std::vector<std::uint8_t> MakeDemoLog() {
  std::vector<std::uint8_t> out;
  out.reserve(48 * 1024);
  LogWriter writer(out);

  Satellite e = Xw2e();
  Pass daylight;
  daylight.start = Seconds(2016, 3, 1, 8, 14, 22);
  daylight.frames = 150;
  daylight.sunFrom = 0;
  daylight.sunTo = daylight.frames;
  daylight.seed = 0x0E2016030108ULL;
  writer.WritePass(e, daylight);

  // Comes out of eclipse during the pass and switches mode soon after.
  Satellite f = Xw2f();
  Pass dawn;
  dawn.start = Seconds(2016, 3, 2, 19, 41, 7);
  dawn.frames = 146;
  dawn.sunFrom = 60;
  dawn.sunTo = dawn.frames;
  dawn.modeChangeAt = 75;
  dawn.newMode = 4;
  dawn.seed = 0x0F2016030219ULL;
  writer.WritePass(f, dawn);
  return out;
}

std::vector<std::uint8_t> MakeBenchmarkLog(std::size_t minimumBytes) {
  std::vector<std::uint8_t> out;
  out.reserve(minimumBytes + 64 * 1024);
  LogWriter writer(out);
  Satellite satellites[2] = {Xw2e(), Xw2f()};
  Random schedule(0xB0E2F2016ULL);
  std::int64_t time = Seconds(2016, 1, 4, 0, 7, 0);
  for (int n = 0; out.size() < minimumBytes; ++n) {
    Pass pass;
    time += schedule.Between(40, 100) * 60;
    pass.start = time;
    pass.frames = schedule.Between(140, 160);
    const int sunState = schedule.Between(0, 3);
    pass.sunFrom = sunState == 1 ? schedule.Between(20, 120) : 0;
    pass.sunTo = sunState == 2 ? schedule.Between(20, 120) : (sunState == 3 ? 0 : pass.frames);
    if (schedule.Percent(10)) {
      pass.modeChangeAt = schedule.Between(10, 130);
      pass.newMode = schedule.Between(1, 9);
    }
    pass.seed = schedule.Next();
    writer.WritePass(satellites[n % 2], pass);
    time += pass.frames * 5;
  }
  return out;
}

std::vector<std::uint8_t> MakeShortPassesLog() {
  std::vector<std::uint8_t> out;
  LogWriter writer(out);

  // Sunlit throughout; the index runs through 0x3AC0.
  Satellite e = Xw2e();
  e.index = 0x3AB9;
  Pass morning;
  morning.start = Seconds(2016, 4, 12, 6, 31, 9);
  morning.frames = 12;
  morning.sunTo = morning.frames;
  morning.oneOtherStation = true;
  morning.seed = 0x0E2016041206ULL;
  writer.WritePass(e, morning);

  // Leaves eclipse half-way; the index runs through 0x12DB.
  Satellite f = Xw2f();
  f.index = 0x12D3;
  Pass evening;
  evening.start = Seconds(2016, 4, 12, 18, 2, 40);
  evening.frames = 12;
  evening.sunFrom = 6;
  evening.sunTo = evening.frames;
  evening.oneOtherStation = true;
  evening.seed = 0x0F2016041218ULL;
  writer.WritePass(f, evening);
  return out;
}

std::vector<std::uint8_t> MakeOddStampsLog() {
  std::vector<std::uint8_t> out;
  Random random(0x0DD2016051003ULL);
  Satellite e = Xw2e();
  Satellite f = Xw2f();
  const auto telemetry = [&](Satellite& s, bool sunlit) {
    s.index = (s.index + 1) & 0xFFFF;
    ++s.counters.telemetryPacketCount;
    ++s.counters.downlinkTxCount;
    Step(random, s, sunlit);
    AppendKissFrame(out, TelemetryFrame(s.callsign, Values(s)));
  };

  telemetry(e, true);  // heard before any timestamp: no time
  AppendTimestampFrame(out, "2016-05-10 03:12:40;1;9;-1200");
  telemetry(e, true);
  // Sets the time to 03:12:45 (the milliseconds are dropped) and keeps the numbers.
  AppendBinaryTimestamp(out, Seconds(2016, 5, 10, 3, 12, 45) * 1000 + 250);
  telemetry(e, true);
  AppendTimestampFrame(out, "2016-05-10 03:12:47;2;6;-1100");
  AppendOtherStation(out, random, kOtherStations[0]);
  AppendTimestampFrame(out, "2016-05-10 03:12:50\r;3;11;-950");  // a CR in the time
  telemetry(e, true);
  AppendTimestampFrame(out, "2016-05-10 03:12:55;4;12.5;-870.25");  // numbers with fractions
  telemetry(e, true);
  AppendTimestampFrame(out, "2016-05-10 03:13:00");  // a time alone: the numbers stay
  telemetry(e, true);

  AppendTimestampFrame(out, "no fix;5");  // no date, and one number of three
  telemetry(f, false);
  AppendTimestampFrame(out, "2016-05-11\n19:02:11;6;8;2100");  // a LF in the time
  telemetry(f, false);
  // A frame of BJ1SG too short to hold the telemetry: counted, no record.
  AppendTimestampFrame(out, "2016-05-11 19:02:16;7;9;2000");
  std::vector<std::uint8_t> cut = TelemetryFrame(f.callsign, Values(f));
  cut.resize(60);
  AppendKissFrame(out, cut);
  for (int k = 0; k < 4; ++k) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "2016-05-11 19:02:%02d;%d;%d;%d",
                                     21 + 5 * k, 8 + k, 10 + k, 1900 - 100 * k);
    AppendTimestampFrame(out, std::string_view(text, static_cast<std::size_t>(length)));
    telemetry(f, k >= 2);
  }
  AppendBinaryTimestamp(out, Seconds(2016, 5, 11, 19, 2, 41) * 1000);
  telemetry(f, true);
  out.pop_back();  // the last frame is cut off by the end of the log: no record
  return out;
}

}  // namespace orvanel::logsynth
