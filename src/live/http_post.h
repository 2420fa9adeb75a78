// HTTP for the command line: what a transport reports, and the transport itself (libcurl on
// Linux, loaded only when a run needs it; WinHTTP on Windows). Form posts to a telemetry database,
// and the plain requests of the other services the program talks to.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanel {

// What became of one POST.
struct PostResult {
  int status = 0;               // the server's HTTP status; 0 when no answer came
  bool mayHaveArrived = false;  // no answer, but the request went out (a timeout, a reset)
  std::string error;            // why no answer came, as the transport says it

  bool Accepted() const { return status >= 200 && status <= 299; }
  // The server refused this body and will refuse it again: a 4xx other than 408 (timeout) and
  // 429 (too many requests).
  bool RejectedForGood() const {
    return status >= 400 && status <= 499 && status != 408 && status != 429;
  }
};

// How long a transport waits for the answer; after that the answer counts as lost.
inline constexpr int kPostTimeoutSeconds = 10;

// One request.
struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  // Header lines as sent ("Authorization: Token …"). They may hold secrets: no error text or
  // message ever repeats them.
  std::vector<std::string> headers;
  std::string body;  // sent with POST
  int timeoutSeconds = kPostTimeoutSeconds;
  // A longer answer is not kept: the exchange fails with a message saying so.
  std::size_t mostAnswerBytes = std::size_t{64} << 20;
  bool keepAnswer = true;  // false: the answer's body is read and dropped, whatever its length
};

// What became of one request: PostResult's outcome, with the answer's headers and body.
struct HttpAnswer : PostResult {
  // The final answer's header fields in order, names in lower case, values without the blanks
  // around them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header field named `lowerCaseName`; empty when there is none.
  std::string Header(std::string_view lowerCaseName) const {
    for (const auto& [name, value] : headers)
      if (name == lowerCaseName) return value;
    return {};
  }
};

// Sends `request` and waits for the whole answer, at most request.timeoutSeconds. Redirections
// are not followed (a 3xx is an answer). Setting `stop` from another thread ends it within about
// a second. The error text never holds the URL's credentials or a header's value.
HttpAnswer HttpExchange(const HttpRequest& request, const std::atomic<bool>& stop);

// Loads the transport; empty when it can post, otherwise why not (e.g. libcurl is missing).
std::string HttpPostReady();

// Posts `body` as application/x-www-form-urlencoded to `url`, waiting at most
// kPostTimeoutSeconds. Setting `stop` from another thread ends the post within about a second.
// The error text never holds the URL.
PostResult HttpPostForm(const std::string& url, const std::string& body,
                        const std::atomic<bool>& stop);

// For the transports, the same on every system:
// One header line "Name: value" as a field of HttpAnswer::headers (the name in lower case, both
// without the blanks around them); nullopt for a line without a colon.
std::optional<std::pair<std::string, std::string>> HeaderField(std::string_view line);
// The error of an exchange whose answer outgrew HttpRequest::mostAnswerBytes.
std::string AnswerTooLongError(std::size_t mostAnswerBytes);

}  // namespace orvanel
