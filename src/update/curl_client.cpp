// The HTTP client on libcurl: certificates verified against the system's
// store, http and https only, and redirects to https only, so that a
// redirect never drops the transport security of the address it started from.
#include <curl/curl.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/state.hpp"
#include "update/http_client.hpp"

namespace kovi {
namespace {

struct Transfer {
  CURL* handle;
  const std::function<bool(const HttpHead&)>* onHead;
  const std::function<bool(std::string_view)>* onBody;
  bool headSeen = false;
  bool stopped = false;

  // The head of the final response: redirects' bodies never reach the write
  // callback, so the first body bytes (or the end) belong to the last one.
  bool deliverHead() {
    headSeen = true;
    HttpHead head;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
      head.contentLength = length;
    if (!(*onHead)(head)) stopped = true;
    return !stopped;
  }
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->headSeen && !t->deliverHead()) return 0;
  if (!(*t->onBody)(std::string_view(data, n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

// libcurl before 7.84 cannot tell its default; then only the list counts.
std::string curlDefaultCaBundle(CURL* h) {
  char* path = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CAINFO, &path) != CURLE_OK || !path) return {};
  return path;
}

class CurlClient : public HttpClient {
 public:
  using HttpClient::get;
  HttpResult get(const std::string& url, const HttpLimits& limits,
                 const std::function<bool(const HttpHead&)>& onHead,
                 const std::function<bool(std::string_view)>& onBody) override {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpResult result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
      result.error = "curl_easy_init failed";
      return result;
    }
    CURL* h = handle.get();
    Transfer t{h, &onHead, &onBody};
    std::string agent = "kovi/" + std::string(appVersion);
    // The supervisor's health checks are on loopback and must never go
    // through a proxy from the environment; the user's own exceptions stay.
    std::string noProxy = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"})
      if (const char* v = std::getenv(name); v && *v) noProxy += std::string(",") + v;
    static const std::string caBundle = caBundlePath(
        [] {
          const char* v = std::getenv("SSL_CERT_FILE");
          return std::string(v ? v : "");
        }(),
        curlDefaultCaBundle(h), [](const std::string& p) { return ::access(p.c_str(), R_OK) == 0; });
    if (!caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    const bool floor = limits.floorBytesPerSecond > 0 && limits.stallAfter.count() > 0;
    if (floor) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.floorBytesPerSecond));
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stallAfter.count()));
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // many threads; no SIGALRM for DNS
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK && !t.headSeen) t.deliverHead();  // an empty body
    result.headSeen = t.headSeen;
    if (t.stopped) {
      result.end = HttpResult::End::stopped;
    } else if (code == CURLE_OK) {
      result.end = HttpResult::End::complete;
    } else {
      result.end = HttpResult::End::failed;
      result.error = curl_easy_strerror(code);
      // Both limits end in the same code; the whole-exchange one only at its
      // end (its own clock may start a little later than libcurl's total).
      curl_off_t took = 0;
      curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &took);
      result.stalled = floor && code == CURLE_OPERATION_TIMEDOUT &&
                       std::chrono::microseconds(took) + std::chrono::seconds(1) < limits.total;
    }
    return result;
  }
};

std::atomic<HttpClient*> swapped{nullptr};

}  // namespace

std::string caBundlePath(std::string_view fromEnv, std::string_view builtIn,
                         const std::function<bool(const std::string&)>& readable) {
  static constexpr std::string_view known[] = {
      "/etc/ssl/certs/ca-certificates.crt",                // Debian, Ubuntu, Arch, Gentoo
      "/etc/pki/tls/certs/ca-bundle.crt",                  // Fedora, RHEL
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", // Fedora, RHEL: the source of the above
      "/etc/ca-certificates/extracted/tls-ca-bundle.pem",  // Arch: the source of its Debian-style link
      "/etc/ssl/ca-bundle.pem",                            // openSUSE
      "/var/lib/ca-certificates/ca-bundle.pem",            // openSUSE: the source of the above
      "/etc/ssl/cert.pem",                                 // Alpine, Void, Arch
  };
  for (std::string_view first : {fromEnv, builtIn})
    if (!first.empty() && readable(std::string(first))) return std::string(first);
  for (std::string_view path : known)
    if (readable(std::string(path))) return std::string(path);
  return {};
}

HttpClient& httpClient() {
  static CurlClient real;
  HttpClient* c = swapped.load();
  return c ? *c : real;
}

void setHttpClient(HttpClient* client) { swapped.store(client); }

}  // namespace kovi
