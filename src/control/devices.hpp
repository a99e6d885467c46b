#pragma once
// The devices connected to the control channel: one per peer address that
// holds an open socket (a secure session, or a plain socket that showed the
// token), or that proved the token on a plain route ("/frame", "/api/",
// "/monitors", "/update") within the last minute, so that a stranger who
// learnt the token shows up on the page and on the console.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <map>
#include <mutex>

namespace kovi {

// How long a request that proved the token counts its address: the page's
// plain path asks at least every 5 s while shown.
inline constexpr std::chrono::seconds deviceWindow{60};

// The book behind the functions below, with the time given: pure apart
// from its lock.
class DeviceBook {
 public:
  using Clock = std::chrono::steady_clock;
  // Each returns true when the address was not counted just before: the
  // caller prints its line.
  bool open(const boost::asio::ip::address& address, Clock::time_point now);
  void close(const boost::asio::ip::address& address);
  bool seen(const boost::asio::ip::address& address, Clock::time_point now);
  int count(Clock::time_point now);

 private:
  bool counted(const boost::asio::ip::address& address, Clock::time_point now) const;
  void forget(Clock::time_point now);

  std::mutex mu_;
  std::map<boost::asio::ip::address, int> open_;                 // sockets by address
  std::map<boost::asio::ip::address, Clock::time_point> seen_;   // last proof on a plain route
};

// Counts its address for as long as it lives. `announce`: print the plain
// path's line when the address is new (a secure session prints its own).
class DeviceLease {
 public:
  explicit DeviceLease(boost::asio::ip::address address, bool announce = false);
  DeviceLease(const DeviceLease&) = delete;
  DeviceLease& operator=(const DeviceLease&) = delete;
  ~DeviceLease();

 private:
  boost::asio::ip::address address_;
};

// A request from `address` proved the token: it counts for deviceWindow,
// and a new address gets the console line "[info] plain connection from
// <address>".
void deviceSeen(const boost::asio::ip::address& address);

// How many different addresses count now.
int connectedDevices();

}  // namespace kovi
