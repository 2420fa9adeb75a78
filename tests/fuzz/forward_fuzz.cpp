// libFuzzer target: the form bodies forwarding makes of a connection's bytes. Byte 0 seeds the
// block sizes, byte 1 gives the length of the station's callsign that follows (any bytes), the
// next four bytes its latitude and longitude; the rest is what the TNC sends. Then
//  - there is one body for each whole data frame of BJ1SF or BJ1SG (read here a byte at a time),
//    in order, and each body's fields read back as what was sent: the satellite's NORAD number,
//    the callsign, the time the frame's closing FEND arrived, the frame's bytes in hex, the
//    position; every field URL-encoded (fields this target does not know are let be);
//  - fed whole at one time and in blocks at that same time, the bodies are the same.
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "live/forwarding.h"
#include "live/utc_time.h"

namespace orvanel {
namespace {

using fuzz::Check;

constexpr std::uint64_t kStartMs = 1456833600000;  // 2016-03-01 12:00:00

struct SatelliteFrame {
  int noradId;
  std::vector<std::uint8_t> ax25;
  std::uint64_t closedMs;
};

// Whole KISS frames of the stream: FEND delimits, FESC TFEND and FESC TFESC stand for FEND and
// FESC, FESC with any other byte is dropped with it.
class ReferenceFrames {
 public:
  void Byte(std::uint8_t byte, std::uint64_t ms) {
    if (byte == 0xC0) {
      if (open_ && !frame_.empty()) Complete(ms);
      open_ = true;
      escape_ = false;
      frame_.clear();
      return;
    }
    if (!open_) return;
    if (escape_) {
      escape_ = false;
      if (byte == 0xDC) frame_.push_back(0xC0);
      if (byte == 0xDD) frame_.push_back(0xDB);
      return;
    }
    if (byte == 0xDB) {
      escape_ = true;
      return;
    }
    frame_.push_back(byte);
  }
  const std::vector<SatelliteFrame>& Found() const { return found_; }

 private:
  void Complete(std::uint64_t ms) {
    // Positions 1..n and the closing FEND; an AX.25 frame of at least two addresses; no longer
    // than a frame buffer; a data frame.
    const std::size_t positions = frame_.size() + 1;
    if (positions < 17 || positions > 512 || frame_[0] == 9 || (frame_[0] & 0x0F) != 0) return;
    std::string source;
    for (std::size_t i = 8; i < 14; ++i)
      source += static_cast<char>(frame_[i] >> 1);
    while (!source.empty() && source.back() == ' ')
      source.pop_back();
    while (!source.empty() && source.front() == ' ')
      source.erase(source.begin());
    const int ssid = frame_[14] >> 1 & 0x0F;
    if (ssid != 0 || (source != "BJ1SF" && source != "BJ1SG")) return;
    found_.push_back({source == "BJ1SF" ? 40909 : 40910,
                      std::vector<std::uint8_t>(frame_.begin() + 1, frame_.end()), ms});
  }

  bool open_ = false;
  bool escape_ = false;
  std::vector<std::uint8_t> frame_;
  std::vector<SatelliteFrame> found_;
};

std::optional<std::string> UrlDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
      continue;
    }
    if (c != '%' || i + 2 >= text.size()) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

// "12.5E" or "0.25S" back to a signed number.
std::optional<double> Degrees(std::string_view text, char positive, char negative) {
  if (text.empty() || (text.back() != positive && text.back() != negative)) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size() - 1, value);
  if (ec != std::errc() || end != text.data() + text.size() - 1 || value < 0) return std::nullopt;
  return text.back() == negative ? -value : value;
}

void CheckBody(const std::string& body, const ForwardSettings& settings,
               const SatelliteFrame& frame, std::size_t index) {
  const auto where = [&] { return "body " + std::to_string(index + 1) + " (" + body + "): "; };
  std::optional<std::string> norad, source, timestamp, hex, locator, longitude, latitude;
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t amp = std::min(body.find('&', start), body.size());
    const std::string_view field(body.data() + start, amp - start);
    const std::size_t equals = field.find('=');
    Check(equals != std::string_view::npos, [&] { return where() + "a field without ="; });
    const std::optional<std::string> value = UrlDecoded(field.substr(equals + 1));
    Check(value.has_value(), [&] { return where() + "a value that is not URL-encoded"; });
    const std::string_view key = field.substr(0, equals);
    std::optional<std::string>* slot = key == "noradID"     ? &norad
                                       : key == "source"    ? &source
                                       : key == "timestamp" ? &timestamp
                                       : key == "frame"     ? &hex
                                       : key == "locator"   ? &locator
                                       : key == "longitude" ? &longitude
                                       : key == "latitude"  ? &latitude
                                                            : nullptr;
    if (slot != nullptr) {
      Check(!slot->has_value(), [&] { return where() + "a field twice"; });
      *slot = value;
    }
    start = amp + 1;
  }
  Check(norad == std::to_string(frame.noradId), [&] { return where() + "noradID"; });
  Check(source == settings.callsign, [&] { return where() + "source"; });
  Check(timestamp == IsoUtcText(frame.closedMs), [&] { return where() + "timestamp"; });
  Check(hex == Hex(frame.ax25), [&] { return where() + "frame"; });
  Check(locator == "longLat", [&] { return where() + "locator"; });
  Check(longitude && Degrees(*longitude, 'E', 'W') == settings.longitude,
        [&] { return where() + "longitude"; });
  Check(latitude && Degrees(*latitude, 'N', 'S') == settings.latitude,
        [&] { return where() + "latitude"; });
}

}  // namespace
}  // namespace orvanel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanel;
  if (size < 6) return 0;
  const std::size_t callsignLength = std::min<std::size_t>(data[1] % 16, size - 6);
  ForwardSettings settings;
  settings.url = "http://127.0.0.1:1/";
  settings.callsign.assign(reinterpret_cast<const char*>(data + 2), callsignLength);
  const auto degrees = [](const std::uint8_t* p) {
    return static_cast<std::int16_t>(p[0] << 8 | p[1]) * (180.0 / 32768);
  };
  settings.latitude = degrees(data + 2 + callsignLength);
  settings.longitude = degrees(data + 4 + callsignLength);
  const std::span<const std::uint8_t> stream(data + 6 + callsignLength, size - 6 - callsignLength);

  // In blocks, each a quarter of a second after the one before.
  fuzz::BlockSizes sizes(data[0]);
  ForwardFrameFinder finder(settings);
  finder.Begin();
  ReferenceFrames reference;
  std::vector<std::string> bodies;
  std::uint64_t ms = kStartMs;
  for (std::size_t at = 0; at < stream.size(); ms += 250) {
    const std::size_t n = std::min(sizes.Next(), stream.size() - at);
    for (std::string& body : finder.Take(stream.subspan(at, n), ms))
      bodies.push_back(std::move(body));
    for (std::uint8_t byte : stream.subspan(at, n))
      reference.Byte(byte, ms);
    at += n;
  }
  const std::vector<SatelliteFrame>& want = reference.Found();
  Check(bodies.size() == want.size(), [&] {
    return std::to_string(bodies.size()) + " bodies for " + std::to_string(want.size()) +
           " satellite frames";
  });
  for (std::size_t i = 0; i < bodies.size(); ++i)
    CheckBody(bodies[i], settings, want[i], i);

  // Whole, at one time, and in blocks at that same time: the same bodies.
  ForwardFrameFinder whole(settings);
  whole.Begin();
  const std::vector<std::string> wholeBodies = whole.Take(stream, kStartMs);
  ForwardFrameFinder pieces(settings);
  pieces.Begin();
  std::vector<std::string> piecesBodies;
  fuzz::BlockSizes sameSizes(data[0]);
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min(sameSizes.Next(), stream.size() - at);
    for (std::string& body : pieces.Take(stream.subspan(at, n), kStartMs))
      piecesBodies.push_back(std::move(body));
    at += n;
  }
  Check(wholeBodies == piecesBodies,
        [&] { return "the bodies depend on the sizes of the blocks the bytes came in"; });
  return 0;
}
