#include "backends/x11/probe.hpp"

#include "backends/x11/clipboard.hpp"
#include "backends/x11/x11_libraries.hpp"
#include "backends/x11/xdotool_input.hpp"
#include "backends/x11/x11_source.hpp"

namespace kovi {

std::string x11BannerLine(const std::string& missing, bool control) {
  if (missing.empty()) return {};
  // A backend's line stands in for the banner's view-only notice, so it
  // carries that notice too.
  return std::string(control ? "" : "[info] Mouse/keyboard control is not active on this machine (view-only mode).\n") +
         "[info] X11: stand-by picture instead of the screen, " + missing + ".\n";
}

// Without xdotool the session is view-only, which the banner's own notice
// says; xdotool needs none of the X libraries.
std::optional<DesktopPaths> openX11(const SessionEnv& env) {
  std::string missing = x11::openX11Libraries();
  auto input = inputInit(env.path);
  std::string line = x11BannerLine(missing, input != nullptr);
  return DesktopPaths{std::move(input), missing.empty() ? makeX11ScreenSource() : nullptr, std::move(line),
                      x11Clipboard(env.path)};
}

}  // namespace kovi
