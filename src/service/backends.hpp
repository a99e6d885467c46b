#pragma once
// Which input and capture paths the session gets, chosen once at start.
#include <optional>
#include <string>
#include <vector>

namespace kovi {

enum class SessionKind { wayland, x11 };

struct SessionEnv {
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string sessionType;     // XDG_SESSION_TYPE
  std::string display;         // DISPLAY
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
};
WaylandPlan planWayland(const std::optional<std::vector<std::string>>& globals);

// The banner's one line about a Wayland session. `inputError` and
// `captureError` are why a path the plan allowed still did not start.
std::string waylandBannerLine(const WaylandPlan& plan, const std::string& socket,
                              const std::string& inputError, const std::string& captureError);

// Chooses and installs the input backend (and the screen source in a Wayland
// session); sets controlEnabled. Returns the banner line, empty on X11.
std::string chooseBackends();

}  // namespace kovi
