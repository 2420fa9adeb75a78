// The command line's transport, on libcurl. libcurl is opened when forwarding is asked for, not
// at start: its many libraries would otherwise make every start of orvanel-cli several times
// slower.
#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>
#include <string_view>

#include "live/forwarding.h"
#include "live/http_post.h"

namespace orvanel {
namespace {

// The few functions of libcurl this transport uses.
struct Curl {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_easy_getinfo) getinfo = nullptr;
  decltype(&curl_easy_cleanup) cleanup = nullptr;
  decltype(&curl_easy_strerror) strerror = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  std::string error;  // why it cannot be used; empty when it can
};

// Looks up `name` in the opened library and stores it cast to the pointer's own type; false when
// the symbol is missing, so the chain below stops at the first one lacking and leaves the rest
// null.
template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Opens libcurl once per process, on the first call from any thread; every later call returns the
// same Curl, a failure included, which is never retried.
const Curl& LoadedCurl() {
  static Curl curl;
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr const char* kLibrary = "libcurl.so.4";
    // RTLD_NOW resolves all of the library's symbols here, so a broken install fails now rather
    // than in the middle of a post; RTLD_LOCAL keeps its symbols out of the global lookup.
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      // dlerror may give null, and the message then ends at "cannot be loaded".
      const char* why = ::dlerror();
      curl.error =
          std::string(kLibrary) + " cannot be loaded" + (why ? std::string(": ") + why : "");
      return;
    }
    // When any lookup fails, the pointers found before it stay set: callers look at error, never
    // at the pointers.
    if (!Find(library, "curl_global_init", curl.globalInit) ||
        !Find(library, "curl_easy_init", curl.easyInit) ||
        !Find(library, "curl_easy_setopt", curl.setopt) ||
        !Find(library, "curl_easy_perform", curl.perform) ||
        !Find(library, "curl_easy_getinfo", curl.getinfo) ||
        !Find(library, "curl_easy_cleanup", curl.cleanup) ||
        !Find(library, "curl_easy_strerror", curl.strerror) ||
        !Find(library, "curl_slist_append", curl.slistAppend) ||
        !Find(library, "curl_slist_free_all", curl.slistFreeAll)) {
      curl.error = std::string(kLibrary) + " lacks a function this program needs";
      return;
    }
    // Not thread-safe in older libcurl: done here, before any post.
    if (curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      curl.error = "libcurl could not be started";
  });
  return curl;
}

// Where the answer goes while it comes.
struct Receiving {
  HttpAnswer* answer = nullptr;
  std::size_t mostBytes = 0;
  bool keep = true;
  bool tooLong = false;
};

// libcurl's write callback. Returning fewer bytes than it was given makes libcurl end the transfer
// with an error. With keep false, every chunk counts as taken and is dropped.
std::size_t KeepBody(char* bytes, std::size_t size, std::size_t count, void* data) {
  auto& receiving = *static_cast<Receiving*>(data);
  const std::size_t length = size * count;
  if (!receiving.keep) return length;
  // With mostBytes 100, a body of 90 and a chunk of 20, 110 > 100: nothing of the chunk is kept,
  // and tooLong makes HttpExchange report the length instead of libcurl's write error.
  if (receiving.answer->body.size() + length > receiving.mostBytes) {
    receiving.tooLong = true;
    return 0;  // ends the transfer
  }
  receiving.answer->body.append(bytes, length);
  return length;
}

// One header line at a time; a status line starts the fields anew, so that only the final
// answer's remain (after a "100 Continue").
std::size_t KeepHeader(char* bytes, std::size_t size, std::size_t count, void* data) {
  auto& answer = *static_cast<Receiving*>(data)->answer;
  const std::string_view line(bytes, size * count);
  if (line.starts_with("HTTP/")) {
    answer.headers.clear();
  } else if (auto field = HeaderField(line)) {
    answer.headers.push_back(std::move(*field));
  }
  return size * count;
}

// Called about once a second even while nothing moves; non-zero ends the transfer.
int StopWhenAsked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Non-zero makes libcurl abort the transfer with an error, so a stop shows as a failed exchange
  // with status 0.
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

}  // namespace

std::string HttpPostReady() {
  return LoadedCurl().error;
}

HttpAnswer HttpExchange(const HttpRequest& request, const std::atomic<bool>& stop) {
  HttpAnswer answer;
  const Curl& curl = LoadedCurl();
  if (!curl.error.empty()) {
    answer.error = curl.error;
    return answer;
  }
  CURL* handle = curl.easyInit();
  if (handle == nullptr) {
    answer.error = "libcurl could not be started";
    return answer;
  }
  curl_slist* headers = nullptr;
  for (const std::string& line : request.headers)
    headers = curl.slistAppend(headers, line.c_str());
  // Both receiving and answer outlive perform: the callbacks only run inside it.
  Receiving receiving{&answer, request.mostAnswerBytes, request.keepAnswer};
  // Starts empty, so that curl.strerror's general text is used when libcurl writes no detail.
  char detail[CURL_ERROR_SIZE] = "";
  curl.setopt(handle, CURLOPT_URL, request.url.c_str());
  if (headers != nullptr) curl.setopt(handle, CURLOPT_HTTPHEADER, headers);
  if (request.method == "POST") {
    // libcurl reads the body from the request without copying it; the request outlives perform
    // because it is held by reference throughout.
    curl.setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
    curl.setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  } else {
    curl.setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  curl.setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds));
  // Keeps libcurl from using signals for its timeouts, which would be unsafe with several threads.
  curl.setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.setopt(handle, CURLOPT_WRITEFUNCTION, KeepBody);
  curl.setopt(handle, CURLOPT_WRITEDATA, &receiving);
  curl.setopt(handle, CURLOPT_HEADERFUNCTION, KeepHeader);
  curl.setopt(handle, CURLOPT_HEADERDATA, &receiving);
  curl.setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl.setopt(handle, CURLOPT_XFERINFOFUNCTION, StopWhenAsked);
  curl.setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
  // Without this, the progress callback is never called and `stop` would go unheard.
  curl.setopt(handle, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl.perform(handle);
  long status = 0;
  curl.getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  long requestBytes = 0;
  // Any byte sent means the server may have the body, which decides mayHaveArrived below.
  curl.getinfo(handle, CURLINFO_REQUEST_SIZE, &requestBytes);
  curl.slistFreeAll(headers);
  curl.cleanup(handle);
  if (code == CURLE_OK) {
    answer.status = static_cast<int>(status);
    return answer;
  }
  // On failure the status stays 0. The error prefers the too-long message, then libcurl's detail,
  // then its code's text, and is passed through WithoutCredentials because libcurl may quote the
  // URL. A partly received body is cleared.
  answer.mayHaveArrived = requestBytes > 0;
  answer.error = receiving.tooLong
                     ? AnswerTooLongError(request.mostAnswerBytes)
                     : WithoutCredentials(detail[0] != '\0' ? detail : curl.strerror(code));
  answer.body.clear();
  return answer;
}

}  // namespace orvanel
