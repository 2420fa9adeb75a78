#include "app/live_session.h"

#include <charconv>
#include <filesystem>

#include "app/session.h"
#include "app/settings.h"
#include "platform/files.h"

namespace orvanel {

std::optional<TncAddress> ParseTncAddress(std::string_view text, std::string& error) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "'" + std::string(text) + "' is not HOST:PORT";
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) {
      error = "'" + std::string(text) + "' is not HOST:PORT";
      return std::nullopt;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
      number < 1 || number > 65535) {
    error = "'" + std::string(text) + "' is not HOST:PORT with a port from 1 to 65535";
    return std::nullopt;
  }
  return TncAddress{std::string(host), static_cast<std::uint16_t>(number)};
}

std::optional<ForwardSettings> ForwardingFrom(const LiveSettings& settings, std::string& problem) {
  ForwardSettings forward{settings.forwardUrl, settings.callsign, ParseLatitude(settings.latitude),
                          ParseLongitude(settings.longitude), settings.forwardQueueMost};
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

void LiveSession::RecordToFolder(std::string folder) {
  recordFolder_ = std::move(folder);
  recordFile_.clear();
}

void LiveSession::RecordToFile(std::string path) {
  recordFile_ = std::move(path);
  recordFolder_.clear();
}

void LiveSession::Start() {
  if (state_ == State::Connected) EndConnection();
  session_.BeginLiveRun();
  schedule_.Reset();
  connections_ = 0;
  state_ = State::Idle;
}

void LiveSession::Connecting() {
  state_ = State::Connecting;
  SetStatus("Connecting to " + address_.Text() + " ...");
}

std::string LiveSession::NextRecordingPath(std::uint64_t nowMs) {
  if (!recordFile_.empty()) {
    if (connections_ == 1) return recordFile_;
    const std::filesystem::path first = platform::FsPath(recordFile_);
    std::filesystem::path next = first;
    next.replace_filename(first.stem());
    next += "-" + std::to_string(connections_);
    next += first.extension();
    return platform::PathText(next);
  }
  if (recordFolder_.empty()) return {};
  return platform::PathText(platform::FsPath(recordFolder_) / LiveLogName(nowMs));
}

void LiveSession::Connected(std::uint64_t nowMs) {
  if (state_ == State::Connected) EndConnection();
  ++connections_;
  state_ = State::Connected;
  schedule_.Reset();
  stamper_.Begin();
  if (forwarder_) forwarder_->Begin();
  recordingError_.clear();
  const std::string path = NextRecordingPath(nowMs);
  if (!path.empty() && !recorder_.Open(path)) recordingError_ = recorder_.Error();
  // The report and the snapshot take their names from the recording; without one, from the
  // peer's address.
  session_.BeginLiveLog(path.empty() ? address_.Text() : path);
  ShowConnected();
}

void LiveSession::Received(std::span<const std::uint8_t> bytes, std::uint64_t nowMs) {
  if (state_ != State::Connected) return;
  if (forwarder_) forwarder_->Received(bytes, nowMs);
  stamped_.clear();
  stamper_.Take(bytes, nowMs, stamped_);
  if (stamped_.empty()) return;
  if (recorder_.IsOpen()) {
    recorder_.Write(stamped_);
    if (!recorder_.IsOpen()) recordingError_ = recorder_.Error();
  }
  session_.FeedLive(
      std::span(reinterpret_cast<const std::uint8_t*>(stamped_.data()), stamped_.size()));
  ShowConnected();
}

void LiveSession::EndConnection() {
  stamped_.clear();
  stamper_.End(stamped_);
  if (recorder_.IsOpen()) recorder_.Write(stamped_);
  session_.FeedLive(
      std::span(reinterpret_cast<const std::uint8_t*>(stamped_.data()), stamped_.size()));
  recorder_.Close();
  session_.EndLiveLog();
}

std::chrono::seconds LiveSession::Lost(std::string_view reason) {
  const bool wasConnected = state_ == State::Connected;
  if (wasConnected) EndConnection();
  state_ = State::Waiting;
  const std::chrono::seconds wait = schedule_.Next();
  SetStatus(std::string(wasConnected ? "Connection to " : "No connection to ") + address_.Text() +
            (wasConnected ? " lost" : "") + (reason.empty() ? "" : ": " + std::string(reason)) +
            " (" + std::to_string(session_.store().RecordCount()) + " records); next retry in " +
            std::to_string(wait.count()) + " s");
  return wait;
}

void LiveSession::Stop() {
  if (state_ == State::Idle) return;
  if (state_ == State::Connected) EndConnection();
  state_ = State::Idle;
  SetStatus("Disconnected from " + address_.Text() + " (" +
            std::to_string(session_.store().RecordCount()) + " records)");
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
  if (forwarder_) {
    text += "; " + forwarder_->StatusText();
  } else if (!notForwarding_.empty()) {
    text += "; not forwarding: " + notForwarding_;
  }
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
