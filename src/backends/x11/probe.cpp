#include "backends/x11/probe.hpp"

#include "backends/x11/xdotool_input.hpp"
#include "backends/x11/x11_source.hpp"

namespace kovi {

// Without xdotool the session is view-only, which the banner's own notice
// says; X11 needs no line of its own.
std::optional<DesktopPaths> openX11(const SessionEnv& env) {
  return DesktopPaths{inputInit(env.path), makeX11ScreenSource(), {}};
}

}  // namespace kovi
