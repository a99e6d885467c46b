#pragma once
// A D-Bus session bus of the test's own: dbus-daemon with a config written
// into a fresh directory, killed and removed after.
#include <string>

#include "child_process.hpp"

namespace kovi::test {

// Writes `path`, a dbus-daemon session configuration that listens on
// <dir>/bus and lets its clients own any name and see every message.
// `desktop`: also clients of every account (a desktop run as another user
// beside the test), and the system's session services activated on demand.
void writeBusConfig(const std::string& path, const std::string& dir, bool desktop);

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }  // "unix:path=…"
  const std::string& dir() const { return dir_; }           // scratch space for the test

 private:
  ChildProcess daemon_;
  std::string dir_;
  std::string address_;
};

}  // namespace kovi::test
