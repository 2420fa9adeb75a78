#include "live/influx_sender.h"

#include <algorithm>
#include <cctype>

namespace orvanel {
namespace {

std::string QueryEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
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

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// What the server said about a refused batch, on one line and short: InfluxDB answers with
// {"error":"..."} (1.x) or {"code":"...","message":"..."} (2.x).
std::string AnswerText(const HttpAnswer& answer) {
  std::string text = "the server answered " + std::to_string(answer.status);
  std::string said;
  for (const char c : answer.body.substr(0, 200))
    said += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
  while (!said.empty() && said.back() == ' ')
    said.pop_back();
  if (!said.empty()) text += ": " + said + (answer.body.size() > 200 ? "..." : "");
  return text;
}

bool IsBatch(std::string_view body) {
  return IsPointBatch(body);
}

}  // namespace

std::string InfluxTargetProblem(const InfluxTarget& target) {
  if (target.url.empty()) return "no InfluxDB URL is set (INFLUX_URL)";
  const std::string url = Lower(target.url);
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return "the InfluxDB URL " + UrlForDisplay(target.url) + " is no http:// or https:// address";
  }
  if (target.V2()) {
    if (target.org.empty()) return "an InfluxDB 2 bucket needs its organisation (INFLUX_ORG)";
    return {};
  }
  if (target.database.empty()) {
    return "InfluxDB needs a database (INFLUX_DB) or, for InfluxDB 2, a bucket (INFLUX_BUCKET)";
  }
  return {};
}

std::string InfluxWriteUrl(const InfluxTarget& target) {
  std::string base = target.url;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  if (target.V2()) {
    return base + "/api/v2/write?org=" + QueryEncoded(target.org) +
           "&bucket=" + QueryEncoded(target.bucket) + "&precision=ns";
  }
  return base + "/write?db=" + QueryEncoded(target.database) + "&precision=ns";
}

HttpRequest InfluxWriteRequest(const InfluxTarget& target, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = InfluxWriteUrl(target);
  request.headers.push_back("Content-Type: text/plain; charset=utf-8");
  if (!target.token.empty()) request.headers.push_back("Authorization: Token " + target.token);
  request.body = std::move(body);
  // A server that writes 5,000 points takes its time; the answer is a short text at most.
  request.timeoutSeconds = 30;
  request.mostAnswerBytes = 64 << 10;
  return request;
}

std::string InfluxTargetText(const InfluxTarget& target) {
  return UrlForDisplay(target.url) + (target.V2()
                                          ? " (bucket " + target.bucket + " of " + target.org + ")"
                                          : " (database " + target.database + ")");
}

std::string InfluxQueueFolder(const std::string& base, const InfluxTarget& target) {
  return ForwardQueueFolder(base, InfluxWriteUrl(target));
}

bool IsPointBatch(std::string_view body) {
  return !body.empty() && body.back() == '\n';
}

InfluxSender::InfluxSender(InfluxTarget target, const std::string& queueBase,
                           std::uint64_t longestWaitMs)
    : target_(std::move(target)),
      longestWaitMs_(longestWaitMs),
      queue_(InfluxQueueFolder(queueBase, target_), target_.queueMost,
             QueuedBodyKind{".lp", &IsBatch, "sending points"}) {}

void InfluxSender::Add(std::string_view line, std::uint64_t nowMs) {
  if (gatheringPoints_ == 0) gatheringSinceMs_ = nowMs;
  gathering_ += line;
  if (++gatheringPoints_ >= kInfluxBatchPoints) Flush();
}

void InfluxSender::Tick(std::uint64_t nowMs) {
  if (gatheringPoints_ > 0 && longestWaitMs_ > 0 && nowMs >= gatheringSinceMs_ + longestWaitMs_)
    Flush();
}

void InfluxSender::Flush() {
  if (gatheringPoints_ == 0) return;
  queue_.Add(gathering_);
  gathering_.clear();
  gatheringPoints_ = 0;
}

std::optional<HttpRequest> InfluxSender::NextToSend(std::uint64_t nowMs) {
  if (inFlight_ || nowMs < notBeforeMs_) return std::nullopt;
  inFlight_ = queue_.Oldest();
  if (!inFlight_) return std::nullopt;
  return InfluxWriteRequest(target_, inFlight_->body);
}

void InfluxSender::Sent(const HttpAnswer& answer, std::uint64_t nowMs) {
  if (!inFlight_) return;
  const ForwardQueue::Item item = std::move(*inFlight_);
  inFlight_.reset();
  targetRefused_ = answer.status == 401 || answer.status == 403 || answer.status == 404;
  if (answer.Accepted()) {
    written_ += static_cast<std::uint64_t>(std::count(item.body.begin(), item.body.end(), '\n'));
    queue_.Remove(item);
    waitMs_ = 1000;
    notBeforeMs_ = 0;
    lastError_.clear();
    return;
  }
  if (answer.status == 400 || answer.status == 413) {
    // InfluxDB writes the points of a batch it can read and names the first it cannot; what is
    // kept aside can be looked at, and the next batch need not wait.
    queue_.SetAside(item, ForwardQueue::kRejectedFolder);
    ++rejected_;
    lastError_ = AnswerText(answer) + "; the batch is set aside in " + queue_.Folder() + "/" +
                 std::string(ForwardQueue::kRejectedFolder);
    return;
  }
  lastError_ = answer.status != 0     ? AnswerText(answer)
               : answer.error.empty() ? std::string("no answer")
                                      : WithoutCredentials(answer.error);
  notBeforeMs_ = nowMs + waitMs_;
  waitMs_ = std::min(waitMs_ * 2, kLongestWaitMs);
}

std::string InfluxSender::StatusText() const {
  std::string text = "InfluxDB: " + std::to_string(written_) + " points written";
  const std::size_t waiting = queue_.Size();
  if (waiting > 0)
    text += ", " + std::to_string(waiting) + (waiting == 1 ? " batch" : " batches") + " waiting";
  if (rejected_ > 0) text += ", " + std::to_string(rejected_) + " rejected";
  if (queue_.Dropped() > 0) text += ", " + std::to_string(queue_.Dropped()) + " dropped";
  std::string why = lastError_;
  if (!queue_.Error().empty()) why += (why.empty() ? "" : "; ") + queue_.Error();
  if (!why.empty()) text += " (" + why + ")";
  return text;
}

}  // namespace orvanel
