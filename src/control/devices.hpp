#pragma once
// The devices connected to the control channel: one per peer address that
// holds an open socket (a secure session, or a plain socket that showed the
// token), so that a stranger who learnt the token shows up on the page.
#include <boost/asio/ip/address.hpp>

namespace kovi {

// Counts its address for as long as it lives.
class DeviceLease {
 public:
  explicit DeviceLease(boost::asio::ip::address address);
  DeviceLease(const DeviceLease&) = delete;
  DeviceLease& operator=(const DeviceLease&) = delete;
  ~DeviceLease();

 private:
  boost::asio::ip::address address_;
};

// How many different addresses hold a lease now.
int connectedDevices();

}  // namespace kovi
