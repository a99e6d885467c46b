#pragma once
// The X11 backend: xdotool for input when it is on PATH, the X server for
// the screen. It serves any session the others leave, so it comes last.
#include <optional>
#include <string>

#include "desktop/session.hpp"

namespace kovi {

std::optional<DesktopPaths> openX11(const SessionEnv& env);

// The banner's line when X libraries the screen needs are missing (`missing`
// says which and where they come from), after the view-only notice when
// there is no `control`; empty when none is missing.
std::string x11BannerLine(const std::string& missing, bool control);

}  // namespace kovi
