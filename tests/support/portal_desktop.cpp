/*
 * Brings up a headless desktop session as child processes of the test, in the order of their
 * needs: bus, PipeWire, WirePlumber, compositor, and last an update of the bus's activation
 * environment. The constructor waits for the sockets of the bus, PipeWire and the compositor
 * before it goes on, and an early return leaves ok_ false with the processes so far still owned,
 * so the destructor cleans up and log() can tell why. Programs launched through start() share one
 * environment, while client() describes a program that joins the running session.
 */
#include "portal_desktop.hpp"

#include "private_bus.hpp"
#include "test_account.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kovi::test {
namespace fs = std::filesystem;
PortalDesktop::PortalDesktop(Desktop desktop, int width, int height) : desktop_(desktop) {
  TestAccount account = openTestAccount("kovi-desktop");
  // No account or no directory: uid_ stays 0 and dir_ empty, so nothing is started or removed.
  if (account.dir.empty()) return;
  uid_ = account.uid;
  gid_ = account.gid;
  dir_ = account.dir;

  // A session bus that lets the test (root) in as well, with the system's
  // session services to activate.
  std::string config = dir_ + "/bus.conf";
  writeBusConfig(config, dir_, true);
  bus_ = start("/usr/bin/dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile"});
  if (!waitForSocket("bus", *bus_)) return;
  pipewire_ = start("/usr/bin/pipewire", {});
  if (!waitForSocket("pipewire-0", *pipewire_)) return;
  wireplumber_ = start("/usr/bin/wireplumber", {});
  // Services that the bus activates inherit the bus's environment, so what they need of the
  // compositor must be handed to the bus separately.
  std::vector<std::string> activation{std::string("WAYLAND_DISPLAY=") + display(),
                                      std::string("XDG_CURRENT_DESKTOP=") + currentDesktop()};
  if (desktop_ == Desktop::gnome) {
    compositor_ = start("/usr/bin/mutter", {"--headless", "--virtual-monitor",
                                            std::to_string(width) + "x" + std::to_string(height), "--no-x11",
                                            std::string("--wayland-display=") + display()});
    activation.push_back("GSK_RENDERER=cairo");
  } else {
    // The installed KWin carries a file capability this sandbox may not
    // grant; a plain copy runs, as long as it keeps its name.
    std::string kwin = dir_ + "/bin/kwin_wayland";
    std::error_code ec;
    fs::create_directory(dir_ + "/bin", ec);
    fs::copy_file("/usr/bin/kwin_wayland", kwin, fs::copy_options::overwrite_existing, ec);
    // The copy's result replaces the directory's in `ec`; without the directory the copy fails
    // too, so one check covers both.
    if (ec || ::chown((dir_ + "/bin").c_str(), uid_, gid_) != 0) return;
    compositor_ = start(kwin, {"--virtual", "--width", std::to_string(width), "--height", std::to_string(height),
                               "--socket", display(), "--no-lockscreen"});
    // Activated services shall open real windows, so this replaces the `offscreen` that start()
    // gave the bus.
    activation.push_back("QT_QPA_PLATFORM=wayland");
  }
  if (!waitForSocket(display(), *compositor_)) return;
  // The portals are started by the bus: they need the compositor's socket.
  auto env = start("/usr/bin/dbus-update-activation-environment", activation);
  // The last step: ok_ turns true after the three socket waits passed and this helper exited with
  // 0 within ten seconds.
  ok_ = env->waitExit(std::chrono::seconds(10)) == 0;
}

// The resets are spelled out because members are destroyed after this body, and the directory must
// outlast the processes that use it.
PortalDesktop::~PortalDesktop() {
  compositor_.reset();
  wireplumber_.reset();
  pipewire_.reset();
  bus_.reset();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

// The bus address is derived from dir_ alone, so it can be set for the bus itself, before its
// socket exists.
std::unique_ptr<KoviProcess> PortalDesktop::start(const std::string& program, std::vector<std::string> args) {
  return std::make_unique<KoviProcess>(ProcessOptions{
      .args = std::move(args),
      .env = {{"HOME", dir_},
              {"XDG_RUNTIME_DIR", dir_},
              {"DBUS_SESSION_BUS_ADDRESS", busAddress()},
              {"XDG_CURRENT_DESKTOP", currentDesktop()},
              {"XDG_SESSION_TYPE", "wayland"},
              {"GSK_RENDERER", "cairo"},
              {"QT_QPA_PLATFORM", "offscreen"},
              {"DISPLAY", std::nullopt}},
      .program = program,
      .uid = uid_});
}

// Looks about every 20 ms for up to 15 s. Waiting on `owner` serves as the pause, so a process
// that dies ends the wait early.
bool PortalDesktop::waitForSocket(const std::string& name, KoviProcess& owner) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::is_socket(dir_ + "/" + name, ec)) return true;
    if (owner.waitExit(std::chrono::milliseconds(20))) return false;
  }
  return false;
}

// Processes that were not reached in the constructor are null and left out.
std::string PortalDesktop::log() const {
  std::string out;
  auto add = [&](const char* name, const std::unique_ptr<KoviProcess>& p) {
    if (p) out += std::string("--- ") + name + "\n" + p->out() + p->err();
  };
  add("bus and portals", bus_);
  add("pipewire", pipewire_);
  add("wireplumber", wireplumber_);
  add(desktop_ == Desktop::gnome ? "mutter" : "kwin", compositor_);
  return out;
}

ProcessOptions PortalDesktop::client(const std::vector<std::string>& argv) const {
  return asTestAccount({uid_, gid_, dir_}, argv,
                       {{"DBUS_SESSION_BUS_ADDRESS", busAddress()},
                        {"WAYLAND_DISPLAY", display()},
                        {"XDG_CURRENT_DESKTOP", currentDesktop()},
                        {"XDG_SESSION_TYPE", "wayland"},
                        {"DISPLAY", std::nullopt}});
}

}  // namespace kovi::test
