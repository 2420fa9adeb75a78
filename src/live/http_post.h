// A form POST to a telemetry database: what a transport reports, and the command line's transport
// (libcurl, loaded only when forwarding is asked for).
#pragma once

#include <atomic>
#include <string>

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

// Loads the transport; empty when it can post, otherwise why not (e.g. libcurl is missing).
std::string HttpPostReady();

// Posts `body` as application/x-www-form-urlencoded to `url`, waiting at most
// kPostTimeoutSeconds. Setting `stop` from another thread ends the post within about a second.
// The error text never holds the URL.
PostResult HttpPostForm(const std::string& url, const std::string& body,
                        const std::atomic<bool>& stop);

}  // namespace orvanel
