#include "control/devices.hpp"

#include "core/log.hpp"

namespace kovi {
namespace {

DeviceBook& book() {
  // Never destroyed: detached connection threads may still end their leases
  // while the process exits.
  static auto& b = *new DeviceBook;
  return b;
}

void announce(const boost::asio::ip::address& address) {
  printOut("[info] plain connection from " + address.to_string() + "\n");
}

}  // namespace

bool DeviceBook::counted(const boost::asio::ip::address& address, Clock::time_point now) const {
  if (open_.contains(address)) return true;
  auto it = seen_.find(address);
  return it != seen_.end() && now - it->second < deviceWindow;
}

void DeviceBook::forget(Clock::time_point now) {
  for (auto it = seen_.begin(); it != seen_.end();)
    it = now - it->second >= deviceWindow ? seen_.erase(it) : std::next(it);
}

bool DeviceBook::open(const boost::asio::ip::address& address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  bool fresh = !counted(address, now);
  ++open_[address];
  return fresh;
}

void DeviceBook::close(const boost::asio::ip::address& address) {
  std::lock_guard lock(mu_);
  auto it = open_.find(address);
  if (it != open_.end() && --it->second == 0) open_.erase(it);
}

bool DeviceBook::seen(const boost::asio::ip::address& address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  forget(now);
  bool fresh = !counted(address, now);
  seen_[address] = now;
  return fresh;
}

int DeviceBook::count(Clock::time_point now) {
  std::lock_guard lock(mu_);
  forget(now);
  int n = static_cast<int>(open_.size());
  for (const auto& [address, when] : seen_)
    if (!open_.contains(address)) ++n;
  return n;
}

DeviceLease::DeviceLease(boost::asio::ip::address address, bool announceNew) : address_(std::move(address)) {
  if (book().open(address_, DeviceBook::Clock::now()) && announceNew) announce(address_);
}

DeviceLease::~DeviceLease() { book().close(address_); }

void deviceSeen(const boost::asio::ip::address& address) {
  if (book().seen(address, DeviceBook::Clock::now())) announce(address);
}

int connectedDevices() { return book().count(DeviceBook::Clock::now()); }

}  // namespace kovi
