#pragma once
// The portal backend's probe: GNOME and KDE Plasma on Wayland, whose
// compositors offer neither input nor capture to clients, go through the
// desktop portal. It serves any Wayland session the wlroots backend leaves.
#include <optional>
#include <string>

#include "backends/portal/portal.hpp"
#include "desktop/session.hpp"

namespace kovi {

// How the desktop portal's session went: nullopt when it opened, else why
// not; `captureError` is why its screen streams still did not start (empty
// when they did, or when the portal shared no screen: `noScreen`).
struct PortalOutcome {
  std::optional<PortalFailure> failure;
  bool noScreen = false;
  std::string captureError;
};
// The portal session's options for this desktop: the desktop's name picks
// the portal's backend, whose wheel differs.
PortalOptions portalOptionsFor(const SessionEnv& env);

// The banner's one line about a Wayland session that goes through the portal.
std::string portalBannerLine(const PortalOutcome& outcome);

// Prints the portal's prompt and opens its session before the banner, since
// Start waits for the person at the dialog.
std::optional<DesktopPaths> openPortal(const SessionEnv& env);

}  // namespace kovi
