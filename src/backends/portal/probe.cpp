#include "backends/portal/probe.hpp"

#include "backends/portal/portal_libraries.hpp"
#include "backends/portal/portal_link.hpp"
#include "core/log.hpp"
#include "dbus/sdbus_library.hpp"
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

std::optional<DesktopPaths> openPortal(const SessionEnv& env) {
  if (!env.wayland()) return std::nullopt;
  // The portal's keys are keysyms too.
  if (std::string missing = librariesProblem<dbus::Sdbus, XkbCommon>(); !missing.empty())
    return DesktopPaths{nullptr, nullptr,
                        "[info] Wayland session: view-only mode and the stand-by picture, " + missing + ".\n",
                        nullptr};
  PortalOutcome outcome;
  PortalLinked linked = linkPortal(portalOptionsFor(env), outcome);
  // The session does not ask for the portal's Clipboard interface (new in
  // xdg-desktop-portal 1.18, which Debian 12 lacks): the page is told the
  // desktop does not allow it.
  return DesktopPaths{std::move(linked.input), std::move(linked.screen), portalBannerLine(outcome),
                      std::make_unique<NoClipboard>(ClipError::unsupported)};
}

}  // namespace kovi
