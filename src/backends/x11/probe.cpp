#include "backends/x11/probe.hpp"

#include "backends/x11/input_linux.hpp"
#include "backends/x11/x11_libraries.hpp"
#include "backends/x11/x11_source.hpp"

namespace kovi {

std::string x11BannerLine(const std::string& missing) {
  if (missing.empty()) return {};
  return "[info] X11: stand-by picture instead of the screen, " + missing + ".\n";
}

// Without xdotool the session is view-only, which the banner's own notice
// says; xdotool needs none of the X libraries.
std::optional<DesktopPaths> openX11(const SessionEnv& env) {
  std::string missing = x11::openX11Libraries();
  return DesktopPaths{inputInit(env.path), missing.empty() ? makeX11ScreenSource() : nullptr,
                      x11BannerLine(missing)};
}

}  // namespace kovi
