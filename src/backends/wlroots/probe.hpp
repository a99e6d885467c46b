#pragma once
// The wlroots backend's probe: what the compositor's registry offers (its
// name is never asked), and the paths it gives a Wayland session whose
// compositor has an input or a capture protocol of its own.
#include <optional>
#include <string>
#include <vector>

#include "desktop/session.hpp"

namespace kovi {

// What a Wayland compositor offers, from its registry's interface names
// (nullopt: it could not be reached).
struct WaylandPlan {
  bool reachable = false;
  bool wlrInput = false;             // virtual pointer and keyboard, and a seat
  std::vector<std::string> missing;  // what the input path lacks
  std::string capture;               // "ext-image-copy-capture", "wlr-screencopy" or empty
  bool dataControl = false;          // a clipboard manager a client without a window may use
  // Neither input nor capture of its own (GNOME, KDE): the desktop portal.
  bool portal = false;
};
WaylandPlan planWayland(const std::optional<std::vector<std::string>>& globals);

// The banner's one line about a Wayland session. `inputError` and
// `captureError` are why a path the plan allowed still did not start.
std::string waylandBannerLine(const WaylandPlan& plan, const std::string& socket,
                              const std::string& inputError, const std::string& captureError);

// The banner's line when libwayland-client cannot be used (`missing` says
// why and which package brings it).
std::string waylandMissingLine(const std::string& missing);

// A Wayland session whose compositor can be reached and offers neither the
// input nor a capture protocol is not this backend's: the portal's.
std::optional<DesktopPaths> openWlroots(const SessionEnv& env);

}  // namespace kovi
