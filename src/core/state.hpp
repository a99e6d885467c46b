#pragma once
// Process-wide values. Written only before the HTTP server starts, read
// without locks afterwards; the pairing token alone may be replaced while
// the server runs.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kovi {

// The version text, defined by the program (src/version.cpp), not the library.
extern const std::string_view appVersion;
inline constexpr int listenPort = 8765;

// The pairing token every guarded route checks (token.hpp). A phone in a
// secure session may have it replaced by a new pairing code while requests
// read it, so every read is a copy taken under its lock.
class PairingToken {
 public:
  struct Snapshot {
    std::string token;
    // Raised by every replacement: a proof made under an older one no
    // longer holds.
    std::uint64_t generation = 0;
  };

  Snapshot snapshot() const {
    std::lock_guard lock(mu_);
    return {token_, generation_};
  }
  std::string get() const { return snapshot().token; }
  std::uint64_t generation() const {
    std::lock_guard lock(mu_);
    return generation_;
  }
  void set(std::string token) {
    std::lock_guard lock(mu_);
    token_ = std::move(token);
    ++generation_;
  }
  PairingToken& operator=(std::string token) {
    set(std::move(token));
    return *this;
  }
  bool empty() const { return get().empty(); }
  void clear() { set({}); }

 private:
  mutable std::mutex mu_;
  std::string token_;
  std::uint64_t generation_ = 0;
};

extern PairingToken pairingToken;

// True when the session's input drives the desktop, false in view-only
// mode; written once at start, from the session's backend.
extern bool controlEnabled;

}  // namespace kovi
