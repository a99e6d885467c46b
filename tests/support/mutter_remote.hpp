#pragma once
// Mutter's own remote desktop (org.gnome.Mutter.RemoteDesktop with a
// ScreenCast stream of the primary monitor on the same session): a test-only
// way to click into the desktop portal's dialogs and to see the screen. It
// asks no one; GNOME keeps it for its own remote-desktop service.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "dbus/handles.hpp"

namespace kovi::test {

class MutterRemote {
 public:
  // How the stream carries the pointer (mutter's cursor-mode).
  enum class Pointer : uint32_t { hidden = 0, drawnIn = 1, beside = 2 };
  // Opens the session on the bus at `busAddress`; ok() tells.
  explicit MutterRemote(const std::string& busAddress, Pointer pointer = Pointer::drawnIn);
  ~MutterRemote();
  MutterRemote(const MutterRemote&) = delete;
  MutterRemote& operator=(const MutterRemote&) = delete;
  bool ok() const { return node_ != 0; }
  const std::string& error() const { return error_; }
  // The monitor stream's PipeWire node.
  uint32_t node() const { return node_; }

  // Pointer to (x, y) of the monitor, then a left click there.
  bool click(double x, double y);
  bool moveTo(double x, double y);

 private:
  bool call(const char* path, const char* interface, const char* member, const char* types, ...);
  dbus::Bus bus_;
  dbus::Slot streamSlot_;
  std::string rdSession_, scSession_, stream_;
  uint32_t node_ = 0;
  std::string error_;
};

}  // namespace kovi::test
