// What both transports do alike: reading a header line, the too-long answer's message, and the
// form post built on the exchange. Kept here so that libcurl and WinHTTP keep the same rules.
#include <string>

#include "decoder/text_trim.h"
#include "live/http_post.h"

namespace orvanel {

std::optional<std::pair<std::string, std::string>> HeaderField(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string name(TrimBlanksAndLineEnds(line.substr(0, colon)));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::pair(std::move(name), std::string(TrimBlanksAndLineEnds(line.substr(colon + 1))));
}

std::string AnswerTooLongError(std::size_t mostAnswerBytes) {
  return "the answer is longer than " + std::to_string(mostAnswerBytes) + " bytes";
}

PostResult HttpPostForm(const std::string& url, const std::string& body,
                        const std::atomic<bool>& stop) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/x-www-form-urlencoded"};
  request.body = body;
  request.keepAnswer = false;  // only the status matters
  return HttpExchange(request, stop);
}

}  // namespace orvanel
