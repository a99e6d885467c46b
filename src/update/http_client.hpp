#pragma once
// The update's one outside dependency: fetching a URL over HTTP(S).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kovi {

// The final response's status line and length, once known.
struct HttpHead {
  long status = 0;
  int64_t contentLength = -1;  // -1 when the response states none
};

// How a GET ended.
struct HttpResult {
  enum class End {
    complete,  // the whole body was handed over
    stopped,   // a callback asked to stop
    failed,    // transport error, time-out, redirect limit
  };
  End end = End::failed;
  bool headSeen = false;  // onHead was called
  bool stalled = false;   // failed by the low-speed cut-off
  std::string error;      // for failed
};

// How long a GET may take. With a floor, a transfer that moves fewer than
// `floorBytesPerSecond` bytes a second (none at all included) for
// `stallAfter` fails as stalled, whether or not the head has come.
struct HttpLimits {
  std::chrono::milliseconds total;  // the whole exchange, body included
  std::chrono::seconds stallAfter{0};
  int64_t floorBytesPerSecond = 0;  // 0: no low-speed cut-off
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET `url`, following at most 10 redirects, each to an https address,
  // within `limits`. `onHead` is called once, before any body bytes;
  // `onBody` with each chunk as it arrives. Returning false from either
  // stops the transfer (End::stopped).
  virtual HttpResult get(const std::string& url, const HttpLimits& limits,
                         const std::function<bool(const HttpHead&)>& onHead,
                         const std::function<bool(std::string_view)>& onBody) = 0;
  // The same with `timeout` covering the whole exchange and no cut-off.
  HttpResult get(const std::string& url, std::chrono::milliseconds timeout,
                 const std::function<bool(const HttpHead&)>& onHead,
                 const std::function<bool(std::string_view)>& onBody) {
    return get(url, HttpLimits{.total = timeout}, onHead, onBody);
  }
};

// The certificate bundle the libcurl client verifies against: `fromEnv`
// (SSL_CERT_FILE) or libcurl's own default when `readable`, else the first
// readable one of the bundles that the major distributions keep (Debian and
// Ubuntu, Fedora and RHEL, Arch, openSUSE, Alpine). The program's libcurl is
// the laptop's, and its default may name no file there. Empty when none is
// found, leaving libcurl's default.
std::string caBundlePath(std::string_view fromEnv, std::string_view builtIn,
                         const std::function<bool(const std::string&)>& readable);

// The client the update uses: libcurl unless a test swapped it.
HttpClient& httpClient();
// Replaces the client (tests); nullptr restores libcurl.
void setHttpClient(HttpClient* client);

}  // namespace kovi
