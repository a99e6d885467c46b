#pragma once
// A headless GNOME or KDE Plasma session for tests: a private session bus
// (the desktop portal and the desktop's portal backend activated on it),
// PipeWire with WirePlumber, and the compositor (mutter or KWin) with one
// virtual monitor, all run as the unprivileged account `kovitest` in a
// private runtime directory, killed and removed after.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "kovi_process.hpp"

namespace kovi::test {

enum class Desktop { gnome, kde };

class PortalDesktop {
 public:
  explicit PortalDesktop(Desktop desktop, int width = 1280, int height = 720);
  ~PortalDesktop();
  PortalDesktop(const PortalDesktop&) = delete;
  PortalDesktop& operator=(const PortalDesktop&) = delete;

  // False when the account is missing or a part did not come up in time.
  bool ok() const { return ok_; }
  const std::string& runtimeDir() const { return dir_; }
  std::string busAddress() const { return "unix:path=" + dir_ + "/bus"; }
  const char* display() const { return desktop_ == Desktop::gnome ? "wayland-gnome" : "wayland-kde"; }
  // What the bus (and the portals it started), PipeWire and the compositor said.
  std::string log() const;
  // `argv` run as the account in this session (HOME and XDG_RUNTIME_DIR the
  // private directory, its bus, WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP,
  // DISPLAY removed); the program is copied into the directory first.
  ProcessOptions client(const std::vector<std::string>& argv) const;

 private:
  const char* currentDesktop() const { return desktop_ == Desktop::gnome ? "GNOME" : "KDE"; }
  std::unique_ptr<KoviProcess> start(const std::string& program, std::vector<std::string> args);
  bool waitForSocket(const std::string& name, KoviProcess& owner);

  Desktop desktop_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string dir_;
  bool ok_ = false;
  // Stopped in reverse order; the bus's group takes the portals along.
  std::unique_ptr<KoviProcess> bus_, pipewire_, wireplumber_, compositor_;
};

}  // namespace kovi::test
