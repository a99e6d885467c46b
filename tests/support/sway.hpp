#pragma once
// A real Wayland compositor for tests: headless sway with the pixman
// renderer, run as the unprivileged account `kovitest` (sway refuses root)
// in a private runtime directory, stopped and removed after.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "kovi_process.hpp"

namespace kovi::test {

struct SwayOutput {
  int width = 1280;
  int height = 720;
  int x = 0;
  int y = 0;
};

class Sway {
 public:
  // One headless output per entry, named HEADLESS-1, HEADLESS-2, … in order.
  // `extraConfig` is appended to the generated configuration.
  explicit Sway(std::vector<SwayOutput> outputs = {SwayOutput{}}, const std::string& extraConfig = {});
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  // False when the account is missing or sway did not open its sockets in time.
  bool ok() const { return !socket_.empty(); }
  pid_t pid() const { return sway_.pid(); }
  uid_t uid() const { return uid_; }
  const std::string& runtimeDir() const { return dir_; }
  const std::string& display() const { return socket_; }  // WAYLAND_DISPLAY
  std::string log() const;  // sway's standard error so far
  // Stops sway and starts it again in the same directory, with the same
  // configuration (a compositor that went away and came back).
  void restart();
  void stop();

  // `swaymsg <args…>` against this compositor, as the account.
  RunResult swaymsg(const std::vector<std::string>& args) const;
  // `argv` run as the account against this compositor (HOME and
  // XDG_RUNTIME_DIR the private directory, WAYLAND_DISPLAY set, DISPLAY
  // removed). The program is copied into the runtime directory first, as
  // the account may not reach the build tree.
  ProcessOptions client(const std::vector<std::string>& argv) const;

 private:
  void start();

  ChildProcess sway_;
  size_t outputs_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string dir_;
  std::string socket_;
  std::string ipc_;
};

// The test window (tests/support/wl_probe.cpp): KOVI_WL_PROBE, set by CTest.
std::string probeBinary();

}  // namespace kovi::test
