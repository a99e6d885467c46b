/*
 * Decides from the interface names in the compositor's registry which paths a Wayland session
 * gets, then starts them. openWlroots checks that the client library loads, has planWayland judge
 * the globals, opens input and screen where the plan lets it, and collects the reason when one
 * fails. waylandBannerLine turns the plan and those reasons into one line for the user. A path
 * that fails to start leaves the others in place.
 */
#include "backends/wlroots/probe.hpp"

#include <algorithm>

#include "backends/wlroots/clipboard.hpp"
#include "backends/wlroots/wayland_libraries.hpp"
#include "backends/wlroots/wayland_source.hpp"
#include "backends/wlroots/wlr_input.hpp"
#include "core/log.hpp"

namespace kovi {
namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

}  // namespace

WaylandPlan planWayland(const std::optional<std::vector<std::string>>& globals) {
  WaylandPlan plan;
  // Not the same as an empty list: unreachable leaves `portal` false, so openWlroots still returns
  // paths with a banner, while an empty list sets `portal` and the session is passed on.
  if (!globals) return plan;
  plan.reachable = true;
  auto offers = [&](const char* name) {
    return std::find(globals->begin(), globals->end(), name) != globals->end();
  };
  for (const char* needed : {"zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1", "wl_seat"})
    if (!offers(needed)) plan.missing.push_back(needed);
  plan.wlrInput = plan.missing.empty();
  // The ext protocol needs both managers, since a session captures a source made from an output.
  // With only one of them the choice falls to wlr-screencopy.
  if (offers("ext_image_copy_capture_manager_v1") && offers("ext_output_image_capture_source_manager_v1"))
    plan.capture = "ext-image-copy-capture";
  else if (offers("zwlr_screencopy_manager_v1"))
    plan.capture = "wlr-screencopy";
  plan.dataControl = offers("zwlr_data_control_manager_v1") || offers("ext_data_control_manager_v1");
  // Either path of its own keeps the session here: capture without a virtual pointer gives a
  // view-only screen, not the portal.
  plan.portal = !plan.wlrInput && plan.capture.empty();
  return plan;
}

std::string waylandBannerLine(const WaylandPlan& plan, const std::string& socket,
                              const std::string& inputError, const std::string& captureError) {
  const std::string name = escapeControls(socket.empty() ? "wayland-0" : socket);
  if (!plan.reachable)
    return "[info] Wayland session, but its compositor (" + name +
           ") cannot be reached: view-only mode and the stand-by picture. Start KOVI from a terminal "
           "of the desktop session, or log in to an X11 session.\n";
  std::string line = "[info] Wayland session: ";
  // `inputError` counts only when the plan allowed input; otherwise `missing` gives the reason.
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

std::string waylandMissingLine(const std::string& missing) {
  return "[info] Wayland session: view-only mode and the stand-by picture, " + missing + ".\n";
}

std::optional<DesktopPaths> openWlroots(const SessionEnv& env) {
  if (!env.wayland()) return std::nullopt;
  // Every Wayland desktop has the library; without it nothing can tell this
  // compositor from one the portal serves, so the line says what to install.
  if (std::string missing = librariesProblem<wl::Wayland>(); !missing.empty())
    return DesktopPaths{nullptr, nullptr, waylandMissingLine(missing), nullptr};
  WaylandPlan plan = planWayland(waylandGlobals(env.waylandDisplay));
  if (plan.portal) return std::nullopt;
  DesktopPaths paths;
  std::string inputError;
  // Tested before the input is made, so a missing libxkbcommon costs the keyboard and mouse but
  // the screen is still tried.
  if (plan.wlrInput && !libraryTable<XkbCommon>().ok()) {
    inputError = librariesProblem<XkbCommon>();
  } else if (plan.wlrInput) {
    if (auto backend = makeWlrInput(env.waylandDisplay))
      paths.input = std::move(*backend);
    else
      inputError = backend.error();
  }
  std::string captureError;
  // Tried even when the plan found no capture protocol; the error is then left out of the banner,
  // which names the missing protocols instead.
  if (plan.reachable) {
    if (auto source = makeWaylandScreenSource(env.waylandDisplay))
      paths.screen = std::move(*source);
    else
      captureError = source.error();
  }
  paths.clipboard = wlrClipboard(plan.dataControl, env.path);
  paths.bannerLine = waylandBannerLine(plan, env.waylandDisplay, inputError, captureError);
  return paths;
}

}  // namespace kovi
