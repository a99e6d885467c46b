#pragma once
// The devices connected to the control channel: one per peer address that
// holds an open socket (a secure session, or a plain socket that showed the
// token), or that proved the token on a plain route ("/frame", "/api/",
// "/monitors", "/update") within the last minute, so that a stranger who
// learnt the token shows up on the page and on the console. A device in a
// secure session may end every other socket, and may have the pairing token
// replaced; the plain path may not, since its token could be a listener's.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovi {

// How long a request that proved the token counts its address: the page's
// plain path asks at least every 5 s while shown.
inline constexpr std::chrono::seconds deviceWindow{60};

enum class DeviceKind { secure, plain };

// One address as the page lists it.
struct DeviceEntry {
  boost::asio::ip::address address;
  bool secure = false;  // holds a secure session
  bool self = false;    // the asking socket's own address
  bool operator==(const DeviceEntry&) const = default;
};

// The book behind the functions below, with the time given: pure apart
// from its lock.
class DeviceBook {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends a socket from another thread; called under the book's lock, so the
  // socket's owner outlives the call as long as it closes its entry first.
  using Cut = std::function<void()>;
  struct Opened {
    std::uint64_t id = 0;
    bool fresh = false;  // the address was not counted just before: the caller prints its line
  };

  Opened open(const boost::asio::ip::address& address, DeviceKind kind, Cut cut, Clock::time_point now);
  void close(std::uint64_t id);
  // True when the address was not counted just before.
  bool seen(const boost::asio::ip::address& address, Clock::time_point now);
  int count(Clock::time_point now);
  // Each address once: `asker`'s first, the others in address order.
  std::vector<DeviceEntry> list(std::uint64_t asker, Clock::time_point now);
  // Runs `first`, then cuts every socket but `keep`'s and forgets the plain
  // routes' proofs of every other address, all under one lock: a socket that
  // opens after it sees what `first` did. False, doing nothing, when `keep`
  // is itself cut or closed.
  bool keepOnly(std::uint64_t keep, const std::function<void()>& first = {});

 private:
  struct Socket {
    boost::asio::ip::address address;
    DeviceKind kind;
    Cut cut;
  };
  bool counted(const boost::asio::ip::address& address, Clock::time_point now) const;
  void forget(Clock::time_point now);

  std::mutex mu_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Socket> open_;                         // live sockets by id
  std::map<boost::asio::ip::address, Clock::time_point> seen_;   // last proof on a plain route
};

// Counts its socket's address for as long as it lives. `proof`: the pairing
// token's generation the socket proved (PairingToken::generation, read
// before the proof); a socket whose token was replaced meanwhile does not
// count and its owner ends it (`counts()` false). `announce`: print the
// plain path's line when the address is new (a secure session prints its
// own).
class DeviceLease {
 public:
  DeviceLease(boost::asio::ip::address address, DeviceKind kind, DeviceBook::Cut cut, std::uint64_t proof,
              bool announce = false);
  DeviceLease(const DeviceLease&) = delete;
  DeviceLease& operator=(const DeviceLease&) = delete;
  ~DeviceLease();

  bool counts() const { return id_ != 0; }
  std::uint64_t id() const { return id_; }
  const boost::asio::ip::address& address() const { return address_; }

 private:
  boost::asio::ip::address address_;
  std::uint64_t id_ = 0;
};

// A request from `address` proved the token: it counts for deviceWindow,
// and a new address gets the console line "[info] plain connection from
// <address>".
void deviceSeen(const boost::asio::ip::address& address);

// How many different addresses count now.
int connectedDevices();

// The answer to a session's {"get":"devices"}: {"devices":N,"list":[{"address":
// "…","kind":"secure"|"plain","self":true|false},…]}, `asker`'s address first;
// with `done`, the command it answers as "done" after the list.
std::string devicesRecord(const DeviceLease& asker, std::string_view done = {});

// The records a secure session's {"action":"disconnect_others"} or
// {"action":"new_pairing_code"} sends back, in order; nothing when `action`
// is neither. "disconnect_others" ends every other socket and forgets the
// plain routes' devices, answered with the devices record "done":
// "disconnect_others"; "new_pairing_code" does that too under a fresh
// token, which it shows on the laptop and returns as {"token":"…"} first:
// from then on the old one opens nothing, while the asker's session stays.
std::optional<std::vector<std::string>> sessionCommand(std::string_view action, const DeviceLease& asker);

// How the laptop shows a new pairing code's address (the service prints its
// banner and QR code); set once at start.
void onNewPairingCode(std::function<void(const std::string& token)> show);

}  // namespace kovi
