#include "live/forwarding.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "decoder/log_decoder.h"
#include "live/utc_time.h"
#include "platform/files.h"

namespace orvanel {
namespace {

std::string UrlEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string DegreesText(double value, char positive, char negative) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, std::fabs(value));
  std::string out(text, ec == std::errc() ? end : text);
  out += value < 0 ? negative : positive;
  return out;
}

constexpr std::uint8_t kTimestampCommand = 9;

}  // namespace

std::optional<double> ParseDegrees(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || value < -180 || value > 180) {
    return std::nullopt;
  }
  return value;
}

std::optional<int> NoradIdOf(std::string_view sourceCallsign) {
  if (sourceCallsign == "BJ1SF") return 40909;
  if (sourceCallsign == "BJ1SG") return 40910;
  return std::nullopt;
}

std::string ForwardFormBody(const ForwardSettings& settings, int noradId, std::uint64_t receivedMs,
                            std::span<const std::uint8_t> ax25) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(ax25.size() * 2);
  for (std::uint8_t byte : ax25) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return "noradID=" + std::to_string(noradId) + "&source=" + UrlEncoded(settings.callsign) +
         "&timestamp=" + UrlEncoded(IsoUtcText(receivedMs)) + "&frame=" + hex +
         "&locator=longLat&longitude=" + DegreesText(settings.longitude.value_or(0), 'E', 'W') +
         "&latitude=" + DegreesText(settings.latitude.value_or(0), 'N', 'S');
}

std::vector<std::string> ForwardFrameFinder::Take(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t receivedMs) {
  found_.clear();
  receivedMs_ = receivedMs;
  reader_.Feed(bytes, *this);
  return std::move(found_);
}

void ForwardFrameFinder::OnFrame(const Frame& frame, bool atEndOfFile) {
  // Whole data frames only; the AX.25 frame is what lies between the command byte and the FEND.
  if (atEndOfFile || frame.length < 17 || frame.At(1) == kTimestampCommand ||
      (frame.At(1) & 0x0F) != 0 || frame.length > kFrameBufferSize) {
    return;
  }
  const auto norad = NoradIdOf(SourceCallsign(frame));
  if (!norad) return;
  found_.push_back(
      ForwardFormBody(settings_, *norad, receivedMs_,
                      std::span(frame.bytes + 1, static_cast<std::size_t>(frame.length - 2))));
}

ForwardQueue::ForwardQueue(std::string folder) : folder_(std::move(folder)) {
  std::error_code ec;
  std::filesystem::create_directories(platform::FsPath(folder_), ec);
  if (ec) error_ = folder_ + " cannot be made: " + ec.message();
  for (const auto& entry : std::filesystem::directory_iterator(platform::FsPath(folder_), ec)) {
    const std::string name = entry.path().filename().string();
    std::uint64_t number = 0;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (parsed == std::errc() && std::string_view(end) == ".form") names_.push_back(number);
  }
  std::sort(names_.begin(), names_.end());
  if (!names_.empty()) next_ = names_.back() + 1;
}

bool ForwardQueue::Add(const std::string& body) {
  const std::string path = folder_ + "/" + std::to_string(next_) + ".form";
  std::ofstream out(platform::FsPath(path), std::ios::binary | std::ios::trunc);
  out << body;
  out.flush();
  if (!out) {
    error_ = path + " cannot be written";
    return false;
  }
  names_.push_back(next_++);
  error_.clear();
  return true;
}

std::optional<std::string> ForwardQueue::Oldest() {
  while (!names_.empty()) {
    std::ifstream in(platform::FsPath(folder_ + "/" + std::to_string(names_.front()) + ".form"),
                     std::ios::binary);
    if (in) {
      std::ostringstream body;
      body << in.rdbuf();
      return body.str();
    }
    names_.erase(names_.begin());  // removed from outside: nothing to send
  }
  return std::nullopt;
}

void ForwardQueue::RemoveOldest() {
  if (names_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(
      platform::FsPath(folder_ + "/" + std::to_string(names_.front()) + ".form"), ec);
  names_.erase(names_.begin());
}

}  // namespace orvanel

namespace orvanel {

namespace {
constexpr std::uint64_t kLongestForwardWaitMs = 5 * 60 * 1000;
}  // namespace

Forwarder::Forwarder(ForwardSettings settings, std::string queueFolder)
    : settings_(settings), finder_(std::move(settings)), queue_(std::move(queueFolder)) {
  lastError_ = queue_.Error();
}

void Forwarder::Received(std::span<const std::uint8_t> bytes, std::uint64_t nowMs) {
  for (const std::string& body : finder_.Take(bytes, nowMs)) {
    if (!queue_.Add(body)) lastError_ = queue_.Error();
  }
}

std::optional<std::string> Forwarder::NextToSend(std::uint64_t nowMs) {
  if (inFlight_ || nowMs < notBeforeMs_) return std::nullopt;
  std::optional<std::string> body = queue_.Oldest();
  if (body) inFlight_ = true;
  return body;
}

void Forwarder::Sent(bool accepted, std::uint64_t nowMs, std::string_view reason) {
  inFlight_ = false;
  if (accepted) {
    queue_.RemoveOldest();
    ++accepted_;
    waitMs_ = 1000;
    notBeforeMs_ = 0;
    lastError_.clear();
    return;
  }
  lastError_ = std::string(reason);
  notBeforeMs_ = nowMs + waitMs_;
  waitMs_ = std::min(waitMs_ * 2, kLongestForwardWaitMs);
}

std::string Forwarder::StatusText() const {
  std::string text = "forwarded " + std::to_string(accepted_);
  if (queue_.Size() > 0) text += ", " + std::to_string(queue_.Size()) + " waiting";
  if (!lastError_.empty()) text += " (" + lastError_ + ")";
  return text;
}

}  // namespace orvanel
