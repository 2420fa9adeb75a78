// The command line's transport, on libcurl. libcurl is opened when forwarding is asked for, not
// at start: its many libraries would otherwise make every start of orvanel-cli several times
// slower.
#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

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

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

const Curl& LoadedCurl() {
  static Curl curl;
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr const char* kLibrary = "libcurl.so.4";
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      curl.error =
          std::string(kLibrary) + " cannot be loaded" + (why ? std::string(": ") + why : "");
      return;
    }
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

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// Called about once a second even while nothing moves; non-zero ends the transfer.
int StopWhenAsked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

}  // namespace

std::string HttpPostReady() {
  return LoadedCurl().error;
}

PostResult HttpPostForm(const std::string& url, const std::string& body,
                        const std::atomic<bool>& stop) {
  PostResult result;
  const Curl& curl = LoadedCurl();
  if (!curl.error.empty()) {
    result.error = curl.error;
    return result;
  }
  CURL* handle = curl.easyInit();
  if (handle == nullptr) {
    result.error = "libcurl could not be started";
    return result;
  }
  curl_slist* headers =
      curl.slistAppend(nullptr, "Content-Type: application/x-www-form-urlencoded");
  char detail[CURL_ERROR_SIZE] = "";
  curl.setopt(handle, CURLOPT_URL, url.c_str());
  curl.setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl.setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  curl.setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl.setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(kPostTimeoutSeconds));
  curl.setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
  curl.setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl.setopt(handle, CURLOPT_XFERINFOFUNCTION, StopWhenAsked);
  curl.setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
  curl.setopt(handle, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl.perform(handle);
  long status = 0;
  curl.getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  long requestBytes = 0;
  curl.getinfo(handle, CURLINFO_REQUEST_SIZE, &requestBytes);
  curl.slistFreeAll(headers);
  curl.cleanup(handle);
  if (code == CURLE_OK) {
    result.status = static_cast<int>(status);
    return result;
  }
  result.mayHaveArrived = requestBytes > 0;
  result.error = WithoutCredentials(detail[0] != '\0' ? detail : curl.strerror(code));
  return result;
}

}  // namespace orvanel
