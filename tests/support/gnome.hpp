#pragma once
// Headless GNOME for tests: a private session bus (the desktop portal and
// GNOME's portal backend activated on it), PipeWire with WirePlumber, and
// mutter with one virtual monitor, all run as the unprivileged account
// `kovitest` in a private runtime directory, killed and removed after.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "kovi_process.hpp"

namespace kovi::test {

class Gnome {
 public:
  Gnome(int width = 1280, int height = 720);
  ~Gnome();
  Gnome(const Gnome&) = delete;
  Gnome& operator=(const Gnome&) = delete;

  // False when the account is missing or a part did not come up in time.
  bool ok() const { return ok_; }
  const std::string& runtimeDir() const { return dir_; }
  std::string busAddress() const { return "unix:path=" + dir_ + "/bus"; }
  static constexpr const char* display = "wayland-gnome";
  // What the bus (and the portals it started), PipeWire and mutter said.
  std::string log() const;
  // `argv` run as the account in this session (HOME and XDG_RUNTIME_DIR the
  // private directory, its bus, WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP=GNOME,
  // DISPLAY removed); the program is copied into the directory first.
  ProcessOptions client(const std::vector<std::string>& argv) const;

 private:
  std::unique_ptr<KoviProcess> start(const std::string& program, std::vector<std::string> args);
  bool waitForSocket(const std::string& name, KoviProcess& owner);

  uid_t uid_ = 0;
  std::string dir_;
  bool ok_ = false;
  // Stopped in reverse order; the bus's group takes the portals along.
  std::unique_ptr<KoviProcess> bus_, pipewire_, wireplumber_, mutter_;
};

}  // namespace kovi::test
