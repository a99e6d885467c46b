#include "desktop/session.hpp"

#include <cstdlib>

namespace kovi {
namespace {

// An unset variable and an empty one both come out as an empty string.
std::string envOf(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

bool SessionEnv::wayland() const { return !waylandDisplay.empty() || sessionType == "wayland"; }

std::string noDisplayNote(const SessionEnv& env) {
  if (env.wayland() || !env.display.empty()) return {};
  return "[warn] No desktop display (DISPLAY and WAYLAND_DISPLAY are unset): mouse and keyboard reach nothing "
         "and the stand-by picture stands in for the screen. Start KOVI from a terminal of the desktop session.\n";
}

SessionEnv sessionEnvFromProcess() {
  // Filled by position, so the order must follow SessionEnv's fields.
  return {envOf("WAYLAND_DISPLAY"), envOf("XDG_SESSION_TYPE"), envOf("DISPLAY"), envOf("XDG_CURRENT_DESKTOP"),
          envOf("PATH")};
}

Desktop chooseDesktop(const SessionEnv& env, std::span<const DesktopBackend> backends) {
  Desktop desktop;
  for (const auto& backend : backends) {
    auto paths = backend.open(env);
    if (!paths) continue;
    desktop.input = std::move(paths->input);
    desktop.screen = std::move(paths->screen);
    desktop.bannerLine = std::move(paths->bannerLine);
    desktop.clipboard = std::move(paths->clipboard);
    break;
  }
  desktop.control = desktop.input != nullptr;
  if (!desktop.input) desktop.input = std::make_unique<ViewOnlyInput>();
  if (!desktop.screen) desktop.screen = std::make_unique<NoScreen>();
  if (!desktop.clipboard) desktop.clipboard = std::make_unique<NoClipboard>();
  return desktop;
}

}  // namespace kovi
