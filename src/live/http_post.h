// A form POST for the command line's forwarding, on libcurl.
#pragma once

#include <string>

namespace orvanel {

// Posts `body` as application/x-www-form-urlencoded to `url`, waiting at most 10 seconds. True
// when the server accepted it (a 2xx answer); otherwise `error` says why.
bool HttpPostForm(const std::string& url, const std::string& body, std::string& error);

}  // namespace orvanel
