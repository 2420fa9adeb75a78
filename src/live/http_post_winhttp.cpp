// The command line's transport on Windows, on WinHTTP (part of every Windows; Debian has no
// libcurl for MinGW). The exchange runs on a thread of its own with WinHTTP's blocking calls, and
// the caller waits for it in short steps: a stop request or the end of the time is answered at
// once, whatever WinHTTP is waiting for, and the thread ends on its own at WinHTTP's timeouts.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "live/forwarding.h"
#include "live/http_post.h"

namespace orvanel {
namespace {

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
  return narrow;
}

// Our own words for WinHTTP's errors: its message texts differ between Windows versions and Wine
// has none. None of them quotes the URL.
std::string ErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "no answer in time";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "the server could not be reached (connection refused or no route)";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset or ended";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer is not HTTP";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the secure connection failed (the server's certificate is not trusted, or TLS "
             "could not be agreed)";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL is not an http:// or https:// address";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "stopped";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    default:
      return "WinHTTP error " + std::to_string(code);
  }
}

// Errors before anything was sent: the request surely did not arrive.
bool NothingSent(DWORD code) {
  return code == ERROR_WINHTTP_NAME_NOT_RESOLVED || code == ERROR_WINHTTP_CANNOT_CONNECT ||
         code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_INVALID_URL ||
         code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
}

class Handle {
 public:
  explicit Handle(HINTERNET handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

bool StartsWithIgnoringCase(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(start[i])) return false;
  }
  return true;
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j)
      group = (group << 8) | (j < n ? static_cast<std::uint8_t>(bytes[i + j]) : 0u);
    for (std::size_t j = 0; j < 4; ++j)
      text.push_back(j <= n ? kDigits[(group >> (18 - 6 * j)) & 63] : '=');
  }
  return text;
}

// The parts of a URL WinHTTP needs.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
  std::string user;  // percent-decoded, for Basic authentication as libcurl sends it
  std::string password;
  bool hasUser = false;
};

bool Crack(const std::string& url, Target& target, std::string& error) {
  const std::wstring wide = Wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  parts.dwPasswordLength = static_cast<DWORD>(-1);
  if (wide.empty() ||
      !::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
      parts.dwHostNameLength == 0) {
    error = ErrorText(ERROR_WINHTTP_INVALID_URL);
    return false;
  }
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo != nullptr ? parts.lpszExtraInfo : L"",
                     parts.dwExtraInfoLength);
  // The fragment belongs to the reader, not to the server.
  if (const auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);
  target.pathAndQuery += extra;
  if (target.pathAndQuery.empty()) target.pathAndQuery = L"/";
  if (parts.dwUserNameLength > 0) {
    target.hasUser = true;
    target.user = PercentDecoded(Narrow({parts.lpszUserName, parts.dwUserNameLength}));
    target.password = PercentDecoded(Narrow({parts.lpszPassword, parts.dwPasswordLength}));
  }
  return true;
}

// What the exchange's thread and its caller share; the thread holds it past the caller's return.
struct Exchange {
  HttpRequest request;
  Target target;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::atomic<bool> sent{false};        // the request went out
  std::atomic<bool> callerGone{false};  // nobody waits for the answer any more
  HttpAnswer answer;
};

void Fail(HttpAnswer& answer, DWORD code, bool sent) {
  answer.status = 0;
  answer.mayHaveArrived = sent || !NothingSent(code);
  answer.error = ErrorText(code);
  answer.headers.clear();
  answer.body.clear();
}

void ReadHeaders(HINTERNET request, HttpAnswer& answer) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return;
  }
  raw.resize(size / sizeof(wchar_t));
  const std::string text = Narrow(raw);
  std::size_t start = text.find("\r\n");  // after the status line
  while (start != std::string::npos && start + 2 < text.size()) {
    start += 2;
    const std::size_t end = text.find("\r\n", start);
    const std::string_view line(text.data() + start,
                                (end == std::string::npos ? text.size() : end) - start);
    if (auto field = HeaderField(line)) answer.headers.push_back(std::move(*field));
    start = end;
  }
}

// WinHTTP says when the request starts going out (in blocking mode too): from then on, an
// exchange that gets no answer may have reached the server.
void CALLBACK NoteSending(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && context != 0)
    reinterpret_cast<std::atomic<bool>*>(context)->store(true);
}

// Runs the whole exchange with WinHTTP's blocking calls; the answer goes into `exchange`.
void Run(Exchange& exchange) {
  const HttpRequest& request = exchange.request;
  const Target& target = exchange.target;
  HttpAnswer& answer = exchange.answer;
  const auto failed = [&](DWORD code) { Fail(answer, code, exchange.sent); };

  Handle session(::WinHttpOpen(L"Orvanel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failed(::GetLastError());
  const int timeoutMs = std::max(1, request.timeoutSeconds) * 1000;
  ::WinHttpSetTimeouts(session.get(), timeoutMs, timeoutMs, timeoutMs, timeoutMs);
  Handle connection(::WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
  if (!connection) return failed(::GetLastError());
  const std::wstring method = Wide(request.method);
  Handle handle(::WinHttpOpenRequest(connection.get(), method.c_str(), target.pathAndQuery.c_str(),
                                     nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return failed(::GetLastError());
  // A redirection is an answer, as with libcurl; WinHTTP would follow it.
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled));
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));

  std::string headers;
  bool hasContentType = false;
  bool hasAuthorization = false;
  for (const std::string& line : request.headers) {
    hasContentType = hasContentType || StartsWithIgnoringCase(line, "content-type:");
    hasAuthorization = hasAuthorization || StartsWithIgnoringCase(line, "authorization:");
    headers += line + "\r\n";
  }
  const bool post = request.method == "POST";
  // As libcurl does: a posted body is a form unless the caller says otherwise, and the URL's user
  // name and password go as Basic authentication.
  if (post && !hasContentType) headers += "Content-Type: application/x-www-form-urlencoded\r\n";
  if (target.hasUser && !hasAuthorization)
    headers += "Authorization: Basic " + Base64(target.user + ":" + target.password) + "\r\n";
  ::WinHttpSetStatusCallback(handle.get(), NoteSending, WINHTTP_CALLBACK_STATUS_SENDING_REQUEST, 0);
  const std::wstring wideHeaders = Wide(headers);
  const auto bodySize = static_cast<DWORD>(post ? request.body.size() : 0);
  if (!::WinHttpSendRequest(
          handle.get(), wideHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wideHeaders.c_str(),
          static_cast<DWORD>(wideHeaders.size()),
          bodySize > 0 ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA, bodySize,
          bodySize, reinterpret_cast<DWORD_PTR>(&exchange.sent))) {
    return failed(::GetLastError());
  }
  exchange.sent = true;
  if (!::WinHttpReceiveResponse(handle.get(), nullptr)) return failed(::GetLastError());

  DWORD status = 0;
  DWORD statusSize = sizeof(status);
  if (!::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                             WINHTTP_NO_HEADER_INDEX)) {
    return failed(::GetLastError());
  }
  ReadHeaders(handle.get(), answer);
  char block[16 * 1024];
  for (;;) {
    if (exchange.callerGone) return failed(ERROR_WINHTTP_OPERATION_CANCELLED);
    DWORD read = 0;
    if (!::WinHttpReadData(handle.get(), block, sizeof(block), &read))
      return failed(::GetLastError());
    if (read == 0) break;
    if (!request.keepAnswer) continue;
    if (answer.body.size() + read > request.mostAnswerBytes) {
      Fail(answer, 0, true);
      answer.error = AnswerTooLongError(request.mostAnswerBytes);
      return;
    }
    answer.body.append(block, read);
  }
  answer.status = static_cast<int>(status);
}

}  // namespace

std::string HttpPostReady() {
  return {};
}

HttpAnswer HttpExchange(const HttpRequest& request, const std::atomic<bool>& stop) {
  auto exchange = std::make_shared<Exchange>();
  exchange->request = request;
  if (!Crack(request.url, exchange->target, exchange->answer.error)) return exchange->answer;

  std::thread([exchange] {
    Run(*exchange);
    std::lock_guard lock(exchange->mutex);
    exchange->done = true;
    exchange->changed.notify_all();
  }).detach();

  // WinHTTP's timeouts hold for each step; the request's time holds for the whole exchange.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeoutSeconds);
  std::unique_lock lock(exchange->mutex);
  while (!exchange->changed.wait_for(lock, std::chrono::milliseconds(100),
                                     [&] { return exchange->done; })) {
    const bool timedOut = std::chrono::steady_clock::now() >= end;
    if (stop || timedOut) {
      // The thread ends by itself at WinHTTP's next timeout at the latest.
      exchange->callerGone = true;
      HttpAnswer answer;
      answer.mayHaveArrived = exchange->sent;
      answer.error = timedOut ? ErrorText(ERROR_WINHTTP_TIMEOUT) : "stopped";
      return answer;
    }
  }
  HttpAnswer answer = std::move(exchange->answer);
  answer.error = WithoutCredentials(answer.error);
  return answer;
}

}  // namespace orvanel
