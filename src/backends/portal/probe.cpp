#include "backends/portal/probe.hpp"

#include "backends/portal/portal_libraries.hpp"
#include "backends/portal/portal_link.hpp"
#include "core/log.hpp"
#include "desktop/xkb_library.hpp"

namespace kovi {

PortalOptions portalOptionsFor(const SessionEnv& env) {
  PortalOptions options;
  std::string_view names = env.currentDesktop;
  while (!names.empty()) {
    size_t end = names.find(':');
    if (names.substr(0, end) == "KDE") options.wheelAsAxis = true;
    names = end == std::string_view::npos ? std::string_view{} : names.substr(end + 1);
  }
  return options;
}

std::string portalBannerLine(const PortalOutcome& outcome) {
  if (outcome.failure) {
    std::string why;
    switch (*outcome.failure) {
      case PortalFailure::unavailable:
        why = "this compositor offers neither a virtual pointer and keyboard nor screen capture (sway, "
              "Hyprland, river, Wayfire and labwc do), and no remote-desktop portal answers (GNOME and "
              "KDE Plasma have one); or log in to an X11 session";
        break;
      case PortalFailure::refused:
        why = "remote control was refused in the dialog on the laptop; start KOVI again to be asked again";
        break;
      case PortalFailure::timedOut:
        why = "nobody answered the dialog on the laptop; start KOVI again to be asked again";
        break;
      case PortalFailure::failed:
        why = "the desktop portal failed";
        break;
    }
    return "[info] Wayland session: view-only mode and the stand-by picture, " + why + ".\n";
  }
  std::string line = "[info] Wayland session: mouse and keyboard through the desktop portal";
  if (outcome.noScreen)
    line += "; stand-by picture instead of the screen, no screen was shared.\n";
  else if (!outcome.captureError.empty())
    line += "; stand-by picture instead of the screen (PipeWire: " + escapeControls(outcome.captureError) + ").\n";
  else
    line += "; screen through the portal's screen cast.\n";
  return line;
}

std::optional<DesktopPaths> openPortal(const SessionEnv& env) {
  if (!env.wayland()) return std::nullopt;
  // The portal's keys are keysyms too.
  if (std::string missing = librariesProblem<portal::Sdbus, XkbCommon>(); !missing.empty())
    return DesktopPaths{nullptr, nullptr,
                        "[info] Wayland session: view-only mode and the stand-by picture, " + missing + ".\n"};
  PortalOutcome outcome;
  PortalLinked linked = linkPortal(portalOptionsFor(env), outcome);
  return DesktopPaths{std::move(linked.input), std::move(linked.screen), portalBannerLine(outcome)};
}

}  // namespace kovi
