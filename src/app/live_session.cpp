/*
 * Drives live reception from transport events: the parse functions turn settings text into a TNC
 * address, and LiveSession turns Start, Connecting, Connected, Received, Lost and Stop into
 * session logs, recording files, health counts and the status line. Each Connected begins a live
 * log in Session and opens a recording; Received stamps the bytes, records them and feeds them to
 * the session; EndConnection passes on the stamper's tail before closing both. Start begins the
 * run, and Lost's waits come from ReconnectSchedule, which Connected resets.
 */
#include "app/live_session.h"

#include <charconv>
#include <filesystem>

#include "app/session.h"
#include "app/settings.h"
#include "live/utc_time.h"
#include "platform/files.h"

namespace orvanel {
namespace {

constexpr std::uint64_t kMsPerDay = 86400000;

}  // namespace

std::optional<TncAddress> ParseTncAddress(std::string_view text, std::string& error) {
  std::string_view host;
  std::string_view port;
  // Bracket form: "[::1]:8001" gives host "::1" and port "8001".
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // "close + 1 >= size" turns away "[::1]" with nothing after the bracket.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "'" + std::string(text) + "' is not HOST:PORT";
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    // Without brackets there must be exactly one colon, so an unbracketed "::1:8001" is turned
    // away.
    if (colon == std::string_view::npos || text.find(':') != colon) {
      error = "'" + std::string(text) + "' is not HOST:PORT";
      return std::nullopt;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned number = 0;
  // The port must read whole as unsigned: "80x" stops early, "-1" fails on the sign and "70000"
  // fails the range test.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
      number < 1 || number > 65535) {
    error = "'" + std::string(text) + "' is not HOST:PORT with a port from 1 to 65535";
    return std::nullopt;
  }
  return TncAddress{std::string(host), static_cast<std::uint16_t>(number)};
}

std::optional<TncAddress> ParseStationTnc(std::string_view text, std::string& error) {
  // A Windows port is "\\.\..." or "COM" in any case followed by digits up to the first ':' or the
  // end: "COM3" and "com12:9600" qualify, "COMX" falls through to HOST:PORT.
  const auto windowsPort = [&] {
    if (text.starts_with("\\\\.\\")) return true;
    if (text.size() < 4 || (text[0] != 'C' && text[0] != 'c') ||
        (text[1] != 'O' && text[1] != 'o') || (text[2] != 'M' && text[2] != 'm')) {
      return false;
    }
    const std::string_view rest = text.substr(3, text.find(':') - 3);
    return !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // A text starting with '/' is taken as a device path on Linux.
  if (text.starts_with('/') || windowsPort()) {
    const std::optional<SerialAddress> serial = ParseSerialAddress(text, error);
    if (!serial) return std::nullopt;
    TncAddress address;
    address.serial = *serial;
    return address;
  }
  return ParseTncAddress(text, error);
}

LogFollower::Events FollowedLogEvents(Session& session) {
  // The handlers keep a reference to `session`, which must outlive the follower.
  return LogFollower::Events{
      .logOpened = [&session](const std::string& path) { session.BeginLiveLog(path); },
      .bytesRead = [&session](std::span<const std::uint8_t> bytes) { session.FeedLive(bytes); },
      .logEnded = [&session] { session.EndLiveLog(); },
  };
}

std::optional<ForwardSettings> ForwardingFrom(const LiveSettings& settings, std::string& problem) {
  ForwardSettings forward{settings.forwardUrl, settings.callsign, ParseLatitude(settings.latitude),
                          ParseLongitude(settings.longitude), settings.forwardQueueMost};
  // On success `problem` is cleared; otherwise a general text stands in when ForwardingProblem
  // finds nothing to say.
  if (forward.Complete()) {
    problem.clear();
    return forward;
  }
  problem = ForwardingProblem(settings);
  if (problem.empty()) {
    problem = "FORWARD_URL, CALLSIGN, LATITUDE and LONGITUDE are not set in conf.ini";
  }
  return std::nullopt;
}

LiveSession::LiveSession(Session& session, TncAddress address)
    : session_(session), address_(std::move(address)) {}

// A folder and a file are exclusive; each setter clears the other.
void LiveSession::RecordToFolder(std::string folder) {
  recordFolder_ = std::move(folder);
  recordFile_.clear();
}

void LiveSession::RecordToFile(std::string path) {
  recordFile_ = std::move(path);
  recordFolder_.clear();
}

void LiveSession::Start() {
  // An open connection is ended first so its tail goes to the previous run's log before
  // BeginLiveRun starts the new run.
  if (state_ == State::Connected) EndConnection();
  session_.BeginLiveRun();
  health_ = ReceptionHealth();
  lostAtMs_ = 0;
  lastLogged_.clear();
  LogEvent("receiving from " + address_.Text());
  schedule_.Reset();
  recordingNumber_ = 0;
  droppedBytes_ = 0;
  droppedFrames_ = 0;
  state_ = State::Idle;
}

void LiveSession::Connecting() {
  state_ = State::Connecting;
  SetStatus("Connecting to " + address_.Text() + " ...");
}

std::string LiveSession::RecordingPath(int number) const {
  // Numbers up to 1 give the first file itself; worked through, "/x/pass.kss" with 3 gives
  // "/x/pass-3.kss", and "pass" with no extension gives "pass-3".
  if (number <= 1) return recordingFirst_;
  const std::filesystem::path first = platform::FsPath(recordingFirst_);
  std::filesystem::path next = first;
  next.replace_filename(first.stem());
  next += "-" + std::to_string(number);
  next += first.extension();
  return platform::PathText(next);
}

void LiveSession::Connected(std::uint64_t nowMs) {
  // A second Connected without a Lost in between closes the previous connection first.
  if (state_ == State::Connected) EndConnection();
  state_ = State::Connected;
  schedule_.Reset();
  stamper_.Begin();
  if (forwarder_) forwarder_->Begin();
  recordingError_.clear();
  // The files of one named recording are numbered over the whole run; those in the folder are
  // named after their connection's start.
  if (!recordFile_.empty()) {
    // With a named file the number keeps rising over the run, so the second connection writes
    // "name-2"; a folder recording starts at 1 and notes its UTC day.
    recordingFirst_ = recordFile_;
    ++recordingNumber_;
  } else if (!recordFolder_.empty()) {
    recordingFirst_ = platform::PathText(platform::FsPath(recordFolder_) / LiveLogName(nowMs));
    recordingNumber_ = 1;
    recordingDay_ = nowMs / kMsPerDay;
  } else {
    recordingFirst_.clear();
  }
  const std::string path =
      recordingFirst_.empty() ? std::string() : RecordingPath(recordingNumber_);
  // When the file cannot be opened the connection still goes on, only unrecorded, with the reason
  // in recordingError_.
  if (!path.empty() && !recorder_.Open(path)) recordingError_ = recorder_.Error();
  // The report and the snapshot take their names from the recording; without one, from the
  // peer's address.
  session_.BeginLiveLog(path.empty() ? address_.Text() : path);
  std::string event = (address_.serial ? "device " : "connected to ") + address_.Text() +
                      (address_.serial ? " opened" : "");
  if (lostAtMs_ != 0) {
    // std::min keeps a clock that went back from wrapping the unsigned difference.
    event +=
        " after an outage of " + std::to_string((nowMs - std::min(nowMs, lostAtMs_)) / 1000) + " s";
  }
  if (!path.empty()) event += "; recording " + path;
  if (!recordingError_.empty()) event += "; no recording: " + recordingError_;
  LogEvent(event);
  lostAtMs_ = 0;
  lastLogged_.clear();
  ShowConnected();
}

void LiveSession::LogEvent(const std::string& text) {
  if (log_ != nullptr) log_->Add(WallClockMs(), text);
}

std::vector<PassSummary> LiveSession::EndPasses(std::uint64_t nowMs, bool all) {
  if (forwarder_) health_.SetForwarding(forwarder_->Accepted(), forwarder_->Queued());
  std::vector<PassSummary> ended = health_.EndPasses(nowMs, all);
  for (const PassSummary& pass : ended)
    LogEvent(pass.Text());
  return ended;
}

void LiveSession::Received(std::span<const std::uint8_t> bytes, std::uint64_t nowMs) {
  // Bytes reported outside a connection are ignored.
  if (state_ != State::Connected) return;
  if (forwarder_) forwarder_->Received(bytes, nowMs);
  health_.Take(bytes, nowMs);
  // The stamper's counters are read before and after Take; their deltas are added to the run
  // totals, which Start resets.
  const std::uint64_t droppedBefore = stamper_.DroppedBytes();
  const std::uint64_t droppedFramesBefore = stamper_.DroppedFrames();
  stamped_.clear();
  stamper_.Take(bytes, nowMs, stamped_);
  droppedBytes_ += stamper_.DroppedBytes() - droppedBefore;
  droppedFrames_ += stamper_.DroppedFrames() - droppedFramesBefore;
  health_.AddBadFraming(stamper_.DroppedBytes() - droppedBefore);
  // With no complete frame nothing is recorded or decoded; the status is refreshed only when bytes
  // were dropped.
  if (stamped_.empty()) {
    if (stamper_.DroppedBytes() != droppedBefore) ShowConnected();
    return;
  }
  // Recording comes before decoding, with the same stamped bytes.
  Record(nowMs);
  session_.FeedLive(
      std::span(reinterpret_cast<const std::uint8_t*>(stamped_.data()), stamped_.size()));
  ShowConnected();
}

void LiveSession::Record(std::uint64_t nowMs) {
  if (!recorder_.IsOpen()) return;
  // Only folder recordings split by day: the day number is milliseconds divided by 86400000, and a
  // change opens a file named after the current time.
  if (daily_ && !recordFolder_.empty() && nowMs / kMsPerDay != recordingDay_) {
    recorder_.Close();
    recordingDay_ = nowMs / kMsPerDay;
    recordingFirst_ = platform::PathText(platform::FsPath(recordFolder_) / LiveLogName(nowMs));
    recordingNumber_ = 1;
    if (recorder_.Error().empty()) recorder_.Open(recordingFirst_);
    if (!recorder_.IsOpen()) {
      recordingError_ = recorder_.Error();
      LogEvent("recording stopped: " + recordingError_);
      return;
    }
    LogEvent("new UTC day: recording " + recordingFirst_);
  }
  // The stamped bytes end between frames, where the next file may start.
  if (recorder_.BytesWritten() > 0 &&
      recorder_.BytesWritten() + stamped_.size() > recordingLimit_) {
    recorder_.Close();
    // The next file is opened only when closing the last one left no error.
    if (recorder_.Error().empty()) recorder_.Open(RecordingPath(++recordingNumber_));
    if (!recorder_.IsOpen()) {
      recordingError_ = recorder_.Error();
      LogEvent("recording stopped: " + recordingError_);
      return;
    }
    LogEvent("recording goes on in " + recorder_.Path());
  }
  recorder_.Write(stamped_);
  // A failed write leaves the recorder closed; its error is kept so the status line shows it.
  if (!recorder_.IsOpen()) recordingError_ = recorder_.Error();
}

void LiveSession::EndConnection() {
  stamped_.clear();
  // End hands over what the stamper still holds, a cut-off frame included, which is recorded and
  // decoded before the log ends.
  stamper_.End(stamped_);
  if (recorder_.IsOpen()) recorder_.Write(stamped_);
  session_.FeedLive(
      std::span(reinterpret_cast<const std::uint8_t*>(stamped_.data()), stamped_.size()));
  recorder_.Close();
  health_.EndConnection();
  session_.EndLiveLog();
}

std::chrono::seconds LiveSession::Lost(std::string_view reason) {
  const bool wasConnected = state_ == State::Connected;
  if (wasConnected) EndConnection();
  state_ = State::Waiting;
  const std::chrono::seconds wait = schedule_.Next();
  // The first failure of an outage is logged with its reason; the retries only when the reason
  // changes, so that a day without the TNC is a few lines.
  const std::string what = address_.serial ? "device " + address_.Text() : address_.Text();
  if (wasConnected) {
    lostAtMs_ = WallClockMs();
    lastLogged_ = std::string(reason);
    LogEvent((address_.serial ? what + " vanished" : "connection to " + what + " lost") +
             (reason.empty() ? "" : ": " + std::string(reason)) + "; retrying in " +
             std::to_string(wait.count()) + " s");
  } else if (reason != lastLogged_) {
    // lostAtMs_ is set only at the first failure of an outage, so the outage length logged by
    // Connected counts from there.
    if (lostAtMs_ == 0) lostAtMs_ = WallClockMs();
    lastLogged_ = std::string(reason);
    LogEvent((address_.serial ? what + " cannot be opened" : "no connection to " + what) +
             (reason.empty() ? "" : ": " + std::string(reason)) + "; retrying, next in " +
             std::to_string(wait.count()) + " s");
  }
  SetStatus(std::string(wasConnected ? "Connection to " : "No connection to ") + address_.Text() +
            (wasConnected ? " lost" : "") + (reason.empty() ? "" : ": " + std::string(reason)) +
            " (" + std::to_string(session_.store().RecordCount()) + " records); next retry in " +
            std::to_string(wait.count()) + " s" + DroppedText());
  return wait;
}

void LiveSession::Stop() {
  // Stopping an idle session does nothing, so a second Stop logs nothing.
  if (state_ == State::Idle) return;
  if (state_ == State::Connected) EndConnection();
  state_ = State::Idle;
  LogEvent("stopped receiving from " + address_.Text() + " (" + health_.CountsText() + ")");
  SetStatus("Disconnected from " + address_.Text() + " (" +
            std::to_string(session_.store().RecordCount()) + " records)" + DroppedText());
}

std::string LiveSession::DroppedText() const {
  if (droppedBytes_ == 0) return {};
  return "; dropped " + std::to_string(droppedBytes_) +
         " received bytes that are no KISS frame of at most " +
         std::to_string(ReceptionStamper::kMaxFrameBytes) + " bytes";
}

void LiveSession::ShowConnected() {
  const int records = session_.store().RecordCount();
  std::string text = "Connected to " + address_.Text() + ": " + std::to_string(records) +
                     (records == 1 ? " record" : " records");
  if (!recordingError_.empty()) {
    text += "; the log is not being kept: " + recordingError_;
  } else if (recorder_.IsOpen()) {
    text += "; log " + recorder_.Path();
  }
  text += DroppedText();
  if (forwarder_) {
    text += "; " + forwarder_->StatusText();
  } else if (!notForwarding_.empty()) {
    text += "; not forwarding: " + notForwarding_;
  }
  // The status is also set again when the session's status line shows other text.
  if (text != status_ || session_.screen().statusText != status_) SetStatus(std::move(text));
}

void LiveSession::ForwardingChanged() {
  if (state_ == State::Connected) ShowConnected();
}

void LiveSession::SetStatus(std::string text) {
  status_ = std::move(text);
  session_.ShowStatus(status_);
}

}  // namespace orvanel
