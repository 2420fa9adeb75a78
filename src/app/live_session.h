// Live reception as the window and the command line share it: each connection to the TNC is the
// run's next log, its bytes are stamped with their reception time where the sender gave none,
// decoded as they arrive and kept in a recording; a lost connection is retried with growing waits.
// The transports (a socket of the window's or the command line's) only report what happens, with
// the time it happened, and wait as they are told.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "live/forwarding.h"
#include "live/live_recorder.h"
#include "live/log_follower.h"
#include "live/reception_stamper.h"

namespace orvanel {

class Session;
struct LiveSettings;

// The forwarding settings of conf.ini; nullopt unless FORWARD_URL, CALLSIGN, LATITUDE and
// LONGITUDE are all set, with why in `problem` when some are set but not all, or the position
// does not read as degrees.
std::optional<ForwardSettings> ForwardingFrom(const LiveSettings& settings, std::string& problem);

// Where a TNC listens.
struct TncAddress {
  std::string host;
  std::uint16_t port = 0;
  std::string Text() const { return host + ":" + std::to_string(port); }
};

// "HOST:PORT" (an IPv6 address in brackets: "[::1]:8001"); nullopt, with the reason in `error`,
// for anything else.
std::optional<TncAddress> ParseTncAddress(std::string_view text, std::string& error);

// A followed log's events for `session`: each file the follower opens is the next log of the
// session's live run (begun by the caller), decoded as its bytes arrive.
LogFollower::Events FollowedLogEvents(Session& session);

// The waits before the attempts after a failure: 1, 2, 4 ... seconds, at most 30.
class ReconnectSchedule {
 public:
  static constexpr std::chrono::seconds kLongestWait{30};
  std::chrono::seconds Next() {
    const std::chrono::seconds wait = next_;
    next_ = std::min(next_ * 2, kLongestWait);
    return wait;
  }
  // A connection was made: the next failure waits the shortest time again.
  void Reset() { next_ = std::chrono::seconds(1); }

 private:
  std::chrono::seconds next_{1};
};

class LiveSession {
 public:
  enum class State { Idle, Connecting, Connected, Waiting };

  LiveSession(Session& session, TncAddress address);

  // Recordings: one file per connection in `folder`, named after the connection's start...
  void RecordToFolder(std::string folder);
  // ...or `path` for the first connection and "name-2.kss", "name-3.kss" ... for the next ones.
  void RecordToFile(std::string path);
  // A recording that would grow past `bytes` goes on in the next file: "name-2.kss" ... after
  // the file of RecordToFile, "live-YYYYMMDD-hhmmssZ-2.kss" ... in the folder. Files are split
  // only between frames, and never between the sender's timestamp frame and its frame; a file is
  // larger only when what one read from the peer completes is.
  void LimitRecordingSize(std::uint64_t bytes) { recordingLimit_ = bytes; }
  // Forwards the satellite frames of every connection (nullptr: none).
  void ForwardWith(std::unique_ptr<Forwarder> forwarder) { forwarder_ = std::move(forwarder); }
  Forwarder* forwarder() { return forwarder_.get(); }
  // Forwarding was asked for in conf.ini but cannot be done, for this reason: the status line
  // says so while connected.
  void NotForwarding(std::string why) { notForwarding_ = std::move(why); }
  // The forwarding part of the status line changed (a transport's answer).
  void ForwardingChanged();

  // The user asked to connect: a new run starts.
  void Start();
  // The transport is about to connect.
  void Connecting();
  void Connected(std::uint64_t nowMs);
  void Received(std::span<const std::uint8_t> bytes, std::uint64_t nowMs);
  // The connection failed, was refused or was closed by the peer. Ends the log of the connection
  // (a frame cut off is a cut-off frame) and returns the wait before the next attempt.
  std::chrono::seconds Lost(std::string_view reason);
  // The user disconnected (or the program ends): nothing is retried.
  void Stop();

  State state() const { return state_; }
  const TncAddress& address() const { return address_; }
  // The status line; also what the command line prints at each change of state.
  const std::string& StatusText() const { return status_; }
  // The recording of the current (or last) connection, empty when none was made.
  const std::string& RecordingPath() const { return recorder_.Path(); }
  // Why the recording is not kept, empty while it is (or none was asked for).
  const std::string& RecordingError() const { return recordingError_; }
  // Received bytes of the run that were no frame the reader keeps (noise before the first FEND,
  // frames longer than ReceptionStamper::kMaxFrameBytes): neither decoded nor recorded.
  std::uint64_t DroppedBytes() const { return droppedBytes_; }
  std::uint64_t DroppedFrames() const { return droppedFrames_; }

 private:
  std::string RecordingPath(int number) const;
  void OpenRecording();
  void Record();
  void EndConnection();
  std::string DroppedText() const;
  void ShowConnected();
  void SetStatus(std::string text);

  Session& session_;
  TncAddress address_;
  std::string recordFolder_;
  std::string recordFile_;
  ReceptionStamper stamper_;
  LiveRecorder recorder_;
  ReconnectSchedule schedule_;
  State state_ = State::Idle;
  std::uint64_t recordingLimit_ = std::uint64_t{kDefaultRecordingMb} * kBytesPerMb;
  std::string recordingFirst_;  // the first file of the current recording's sequence
  int recordingNumber_ = 0;     // the current file's number in it, from 1
  std::uint64_t droppedBytes_ = 0;
  std::uint64_t droppedFrames_ = 0;
  std::string recordingError_;
  std::string status_;
  std::string stamped_;
  std::unique_ptr<Forwarder> forwarder_;
  std::string notForwarding_;
};

}  // namespace orvanel
