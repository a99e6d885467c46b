#pragma once
// The portal backend's probe: GNOME and KDE Plasma on Wayland, whose
// compositors offer neither input nor capture to clients, go through the
// desktop portal. It serves any Wayland session the wlroots backend leaves.
#include <optional>
#include <string>

#include "backends/portal/portal.hpp"
#include "desktop/session.hpp"

namespace kovi {

// The portal session's options for this desktop: the desktop's name picks
// the portal's backend, whose wheel differs.
PortalOptions portalOptionsFor(const SessionEnv& env);

// Prints the portal's prompt and opens its session before the banner, since
// Start waits for the person at the dialog.
std::optional<DesktopPaths> openPortal(const SessionEnv& env);

}  // namespace kovi
