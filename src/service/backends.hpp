#pragma once
// Which input and capture paths the session gets, chosen once at start.
#include <optional>
#include <string>
#include <vector>

#include "desktop/portal.hpp"

namespace kovi {

enum class SessionKind { wayland, x11 };

struct SessionEnv {
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string sessionType;     // XDG_SESSION_TYPE
  std::string display;         // DISPLAY
  std::string currentDesktop;  // XDG_CURRENT_DESKTOP: names separated by ':'
};

SessionEnv sessionEnvFromProcess();

// Wayland when the session says so, even with DISPLAY set as well: there
// xdotool and X11 capture reach only the windows of XWayland.
SessionKind sessionKind(const SessionEnv& env);

// What a Wayland compositor offers, from its registry's interface names
// (nullopt: it could not be reached).
struct WaylandPlan {
  bool reachable = false;
  bool wlrInput = false;             // virtual pointer and keyboard, and a seat
  std::vector<std::string> missing;  // what the input path lacks
  std::string capture;               // "ext-image-copy-capture", "wlr-screencopy" or empty
  // Neither input nor capture of its own (GNOME, KDE): the desktop portal.
  bool portal = false;
};
WaylandPlan planWayland(const std::optional<std::vector<std::string>>& globals);

// The banner's one line about a Wayland session. `inputError` and
// `captureError` are why a path the plan allowed still did not start.
std::string waylandBannerLine(const WaylandPlan& plan, const std::string& socket,
                              const std::string& inputError, const std::string& captureError);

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

// The start-up note of a start outside any desktop session (a terminal
// outside the desktop, a bare system): mouse, keyboard and screen have no
// display. Empty in a Wayland session or with DISPLAY set.
std::string noDisplayNote(const SessionEnv& env);

// Chooses and installs the input backend (and the screen source in a Wayland
// session); sets controlEnabled. Returns the banner line, empty on X11.
std::string chooseBackends();

}  // namespace kovi
