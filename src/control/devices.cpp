#include "control/devices.hpp"

#include <map>
#include <mutex>

namespace kovi {
namespace {

std::mutex devicesMu;

std::map<boost::asio::ip::address, int>& leases() {
  // Never destroyed: detached connection threads may still end their leases
  // while the process exits.
  static auto& m = *new std::map<boost::asio::ip::address, int>;
  return m;
}

}  // namespace

DeviceLease::DeviceLease(boost::asio::ip::address address) : address_(std::move(address)) {
  std::lock_guard lock(devicesMu);
  ++leases()[address_];
}

DeviceLease::~DeviceLease() {
  std::lock_guard lock(devicesMu);
  auto it = leases().find(address_);
  if (it != leases().end() && --it->second == 0) leases().erase(it);
}

int connectedDevices() {
  std::lock_guard lock(devicesMu);
  return static_cast<int>(leases().size());
}

}  // namespace kovi
