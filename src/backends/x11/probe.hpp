#pragma once
// The X11 backend: xdotool for input when it is on PATH, the X server for
// the screen. It serves any session the others leave, so it comes last.
#include <optional>

#include "desktop/session.hpp"

namespace kovi {

std::optional<DesktopPaths> openX11(const SessionEnv& env);

}  // namespace kovi
