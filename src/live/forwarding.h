// Sharing received frames with a telemetry database by HTTP form POST, as several decoders do.
// The rules live here: which frames are sent, the form's fields, and a queue on disk that keeps
// every frame until the server has accepted it. The transport (libcurl, Qt's network access) only
// posts a body and says whether it was accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/kiss_reader.h"

namespace orvanel {

struct ForwardSettings {
  std::string url;                  // FORWARD_URL
  std::string callsign;             // CALLSIGN: the receiving station
  std::optional<double> latitude;   // LATITUDE, decimal degrees, north positive
  std::optional<double> longitude;  // LONGITUDE, decimal degrees, east positive
  // Nothing is sent unless all four are set.
  bool Complete() const {
    return !url.empty() && !callsign.empty() && latitude.has_value() && longitude.has_value();
  }
};

// A decimal number in degrees: the whole text must be the number ("52.52", "-13.4"); nullopt
// otherwise or outside -180..180.
std::optional<double> ParseDegrees(std::string_view text);

// 40909 for BJ1SF (XW-2E), 40910 for BJ1SG (XW-2F), nullopt for any other source.
std::optional<int> NoradIdOf(std::string_view sourceCallsign);

// The body of the form POST for one frame (`ax25` without the KISS command byte and unescaped),
// received at `receivedMs` (milliseconds since 1970 UTC): noradID, source, timestamp (ISO 8601
// with milliseconds and Z), frame (upper-case hex), locator=longLat, longitude (with E or W) and
// latitude (with N or S), URL-encoded.
std::string ForwardFormBody(const ForwardSettings& settings, int noradId, std::uint64_t receivedMs,
                            std::span<const std::uint8_t> ax25);

// Picks the satellite frames out of a connection's bytes and makes their form bodies.
class ForwardFrameFinder final : public FrameSink {
 public:
  explicit ForwardFrameFinder(ForwardSettings settings) : settings_(std::move(settings)) {}
  void Begin() { reader_.BeginLog(); }
  // The form bodies of the satellite frames these bytes complete.
  std::vector<std::string> Take(std::span<const std::uint8_t> bytes, std::uint64_t receivedMs);
  void OnFrame(const Frame& frame, bool atEndOfFile) override;

 private:
  ForwardSettings settings_;
  KissReader reader_;
  std::uint64_t receivedMs_ = 0;
  std::vector<std::string> found_;
};

// Form bodies waiting to be accepted, one file each in a folder, sent oldest first. They survive
// the program's end, so an offline hour loses nothing.
class ForwardQueue {
 public:
  // Takes the folder (made when needed) and what an earlier run left in it.
  explicit ForwardQueue(std::string folder);
  // Keeps a body; false (with Error()) when it could not be written.
  bool Add(const std::string& body);
  // The oldest body, or nullopt when the queue is empty.
  std::optional<std::string> Oldest();
  // The server accepted the oldest body.
  void RemoveOldest();
  std::size_t Size() const { return names_.size(); }
  const std::string& Error() const { return error_; }

 private:
  std::string folder_;
  std::vector<std::uint64_t> names_;  // sequence numbers, oldest first
  std::uint64_t next_ = 1;
  std::string error_;
};

}  // namespace orvanel

namespace orvanel {

// Forwarding of one live run: finds the satellite frames, queues their forms and hands them to
// the transport one at a time; a body the server did not accept is offered again after a wait
// (1, 2, 4 ... seconds, at most 5 minutes).
class Forwarder {
 public:
  Forwarder(ForwardSettings settings, std::string queueFolder);
  const ForwardSettings& settings() const { return settings_; }

  // A new connection.
  void Begin() { finder_.Begin(); }
  void Received(std::span<const std::uint8_t> bytes, std::uint64_t nowMs);
  // The next body to post, when none is being posted and no wait is running.
  std::optional<std::string> NextToSend(std::uint64_t nowMs);
  // The transport's answer for the body NextToSend gave.
  void Sent(bool accepted, std::uint64_t nowMs, std::string_view reason);
  std::size_t Queued() const { return queue_.Size(); }
  std::uint64_t Accepted() const { return accepted_; }
  // For the status line: "forwarded 3, 2 waiting (the server said: ...)".
  std::string StatusText() const;

 private:
  ForwardSettings settings_;
  ForwardFrameFinder finder_;
  ForwardQueue queue_;
  bool inFlight_ = false;
  std::uint64_t notBeforeMs_ = 0;
  std::uint64_t waitMs_ = 1000;
  std::uint64_t accepted_ = 0;
  std::string lastError_;
};

}  // namespace orvanel
