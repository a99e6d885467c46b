#pragma once
// The update's HTTP client for unit tests: scripted replies by URL, and a
// record of every request.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "update/http_client.hpp"

namespace kovi::test {

class FakeHttpClient : public HttpClient {
 public:
  struct Scripted {
    long status = 200;
    std::string body;
    int64_t contentLength = -1;
    bool failBeforeHead = false;  // a transport error
  };
  struct Request {
    std::string url;
    std::chrono::milliseconds timeout;  // the whole exchange's
    HttpLimits limits;
  };

  // The destructor sets nullptr, not the client set before, so keep one instance alive at a time.
  FakeHttpClient() { setHttpClient(this); }
  ~FakeHttpClient() override { setHttpClient(nullptr); }

  void reply(const std::string& url, Scripted s) {
    std::lock_guard lock(mu_);
    replies_[url] = std::move(s);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Bytes handed to onBody before it asked to stop, per request.
  std::vector<size_t> delivered() const {
    std::lock_guard lock(mu_);
    return delivered_;
  }

  using HttpClient::get;
  HttpResult get(const std::string& url, const HttpLimits& limits,
                 const std::function<bool(const HttpHead&)>& onHead,
                 const std::function<bool(std::string_view)>& onBody) override {
    Scripted s;
    {
      std::lock_guard lock(mu_);
      requests_.push_back({url, limits.total, limits});
      auto it = replies_.find(url);
      if (it == replies_.end()) s.failBeforeHead = true;
      else s = it->second;
    }
    HttpResult r;
    if (s.failBeforeHead) {
      r.error = "Couldn't connect to server";
      return r;
    }
    r.headSeen = true;
    r.end = HttpResult::End::stopped;
    size_t given = 0;
    if (onHead({s.status, s.contentLength})) {
      constexpr size_t chunk = 16 * 1024;
      bool more = true;
      for (size_t off = 0; more && off < s.body.size(); off += chunk) {
        std::string_view piece = std::string_view(s.body).substr(off, chunk);
        given += piece.size();
        more = onBody(piece);
      }
      if (more) r.end = HttpResult::End::complete;
    }
    std::lock_guard lock(mu_);
    delivered_.push_back(given);
    return r;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Scripted> replies_;
  std::vector<Request> requests_;
  std::vector<size_t> delivered_;
};

}  // namespace kovi::test
