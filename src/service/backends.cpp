/*
 * Decides how KOVI reaches the desktop, installs the input backend and screen source, and words
 * the outcome for the user. chooseBackends reads the environment; an X11 session gets inputInit()
 * alone, and a Wayland one is planned from the globals its compositor offers. The plan leads
 * either to the desktop portal or to the compositor's own protocols, where input and screen are
 * tried separately and one may work without the other. The plan and the errors met on the way then
 * go to the banner functions, which only build text.
 */
#include "service/backends.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/log.hpp"
#include "core/state.hpp"
#include "desktop/input_backend.hpp"
#include "desktop/input_linux.hpp"
#include "desktop/portal.hpp"
#include "desktop/wlr_input.hpp"
#include "screen/screen_source.hpp"
#include "service/portal_link.hpp"

namespace kovi {

namespace {

// An unset variable and an empty one come out alike, and the callers treat both as absent.
std::string envOf(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

// A Wayland session without a capture path: no displays and no pictures,
// so the viewer shows the stand-by picture rather than whatever XWayland
// would give.
class NoScreen final : public ScreenSource {
 public:
  int displayCount() override { return 0; }
  Rect displayBounds(int) override { return {}; }
  std::pair<int64_t, int64_t> desktopOrigin() override { return {0, 0}; }
  std::expected<CapturedImage, std::string> capture(const Rect&) override {
    return std::unexpected("no capture path in this Wayland session");
  }
};


}  // namespace

SessionEnv sessionEnvFromProcess() {
  return {envOf("WAYLAND_DISPLAY"), envOf("XDG_SESSION_TYPE"), envOf("DISPLAY"), envOf("XDG_CURRENT_DESKTOP")};
}

// DISPLAY is left out on purpose of the decision: XWayland sets it inside Wayland sessions too.
// With none of the variables set the answer is x11, a case noDisplayNote covers.
SessionKind sessionKind(const SessionEnv& env) {
  if (!env.waylandDisplay.empty() || env.sessionType == "wayland") return SessionKind::wayland;
  return SessionKind::x11;
}

// No list at all means the compositor could not be reached; an empty list means it was reached but
// offers nothing, which leads to the portal.
WaylandPlan planWayland(const std::optional<std::vector<std::string>>& globals) {
  WaylandPlan plan;
  if (!globals) return plan;
  plan.reachable = true;
  auto offers = [&](const char* name) {
    return std::find(globals->begin(), globals->end(), name) != globals->end();
  };
  // Input needs all three. Those not offered are kept by name for the banner.
  for (const char* needed : {"zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1", "wl_seat"})
    if (!offers(needed)) plan.missing.push_back(needed);
  plan.wlrInput = plan.missing.empty();
  // The ext protocol is preferred and counts only with both of its managers; with just one, the
  // choice falls to wlr-screencopy if that is offered.
  if (offers("ext_image_copy_capture_manager_v1") && offers("ext_output_image_capture_source_manager_v1"))
    plan.capture = "ext-image-copy-capture";
  else if (offers("zwlr_screencopy_manager_v1"))
    plan.capture = "wlr-screencopy";
  // The portal is for compositors with neither path. One that offers screencopy but no virtual
  // keyboard shows its screen view-only, and no portal dialog is asked for.
  plan.portal = !plan.wlrInput && plan.capture.empty();
  return plan;
}

// An empty error string means that part worked. An error counts only where the plan had a path to
// try; otherwise the line says what the compositor lacks.
std::string waylandBannerLine(const WaylandPlan& plan, const std::string& socket,
                              const std::string& inputError, const std::string& captureError) {
  const std::string name = escapeControls(socket.empty() ? "wayland-0" : socket);
  if (!plan.reachable)
    return "[info] Wayland session, but its compositor (" + name +
           ") cannot be reached: view-only mode and the stand-by picture. Start KOVI from a terminal "
           "of the desktop session, or log in to an X11 session.\n";
  std::string line = "[info] Wayland session: ";
  if (plan.wlrInput && inputError.empty())
    line += "mouse and keyboard through a virtual pointer and keyboard";
  else if (plan.wlrInput)
    line += "mouse and keyboard view-only (the virtual pointer and keyboard failed: " + inputError + ")";
  else
    line += "mouse and keyboard view-only, this compositor offers no " + joined(plan.missing) +
            " (sway, Hyprland, river, Wayfire and labwc do; or log in to an X11 session)";
  if (!plan.capture.empty() && captureError.empty())
    line += "; screen through " + plan.capture + ".\n";
  else if (!plan.capture.empty())
    line += "; stand-by picture instead of the screen (" + plan.capture + " failed: " + captureError + ").\n";
  else
    line += "; stand-by picture instead of the screen, this compositor offers neither "
            "ext-image-copy-capture nor wlr-screencopy.\n";
  return line;
}

PortalOptions portalOptionsFor(const SessionEnv& env) {
  PortalOptions options;
  std::string_view names = env.currentDesktop;
  // The variable is a colon-separated list, and whole entries are compared: "a:KDE" matches at its
  // second entry, "KDE2" does not. After the last entry find() gives npos, and the empty view ends
  // the loop.
  while (!names.empty()) {
    size_t end = names.find(':');
    if (names.substr(0, end) == "KDE") options.wheelAsAxis = true;
    names = end == std::string_view::npos ? std::string_view{} : names.substr(end + 1);
  }
  return options;
}

std::string portalBannerLine(const PortalOutcome& outcome) {
  // A failure covers input and screen together and ends here. Below it input works, and only the
  // screen's state is left to tell, with an unshared screen named before a capture error.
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

// Only for a session taken as X11 with DISPLAY empty; otherwise the text is empty.
std::string noDisplayNote(const SessionEnv& env) {
  if (sessionKind(env) != SessionKind::x11 || !env.display.empty()) return {};
  return "[warn] No desktop display (DISPLAY and WAYLAND_DISPLAY are unset): mouse and keyboard reach nothing "
         "and the stand-by picture stands in for the screen. Start KOVI from a terminal of the desktop session.\n";
}

// Returns the banner line, which is empty for X11.
std::string chooseBackends() {
  SessionEnv env = sessionEnvFromProcess();
  if (sessionKind(env) == SessionKind::x11) {
    inputInit();
    return {};
  }
  WaylandPlan plan = planWayland(waylandGlobals(env.waylandDisplay));
  if (plan.portal) {
    PortalOutcome outcome;
    PortalLinked linked = linkPortal(portalOptionsFor(env), outcome);
    // Control is switched on only once a backend is in place to take the events.
    if (linked.input) {
      setInputBackend(std::move(linked.input));
      controlEnabled = true;
    }
    setScreenSource(linked.screen.release());
    return portalBannerLine(outcome);
  }
  std::string inputError;
  if (plan.wlrInput) {
    auto backend = makeWlrInput(env.waylandDisplay);
    if (backend) {
      setInputBackend(std::move(*backend));
      controlEnabled = true;
    } else {
      inputError = backend.error();
    }
  }
  std::string captureError;
  std::unique_ptr<ScreenSource> screen;
  // Tried even when the plan found no capture protocol; the error from that is not printed, as the
  // banner then names the missing protocols instead.
  if (plan.reachable) {
    auto source = makeWaylandScreenSource(env.waylandDisplay);
    if (source)
      screen = std::move(*source);
    else
      captureError = source.error();
  }
  // An unreachable compositor and a failed capture both end here, so a source is set in either
  // case.
  if (!screen) screen = std::make_unique<NoScreen>();
  // Never destroyed, as the X11 source: request threads may still capture
  // while the process exits.
  setScreenSource(screen.release());
  return waylandBannerLine(plan, env.waylandDisplay, inputError, captureError);
}

}  // namespace kovi
