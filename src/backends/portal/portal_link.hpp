#pragma once
// The desktop portal for the whole run: one session at a time, with its
// screen streams. Opened at start; after the desktop ends the session (the
// person stopped sharing) or its portal goes away, the phone's next action
// asks on the laptop again, in the background, since only the person there
// can grant it. A refusal or an unanswered dialog ends the asking until KOVI
// starts again.
#include <memory>
#include <optional>
#include <string>

#include "backends/portal/portal.hpp"
#include "desktop/input_backend.hpp"
#include "desktop/screen_source.hpp"

namespace kovi {

// How the desktop portal's session went: nullopt when it opened, else why
// not; `captureError` is why its screen streams still did not start (empty
// when they did, or when the portal shared no screen: `noScreen`).
struct PortalOutcome {
  std::optional<PortalFailure> failure;
  bool noScreen = false;
  std::string captureError;
};

// The banner's one line about a Wayland session that goes through the portal.
std::string portalBannerLine(const PortalOutcome& outcome);

struct PortalLinked {
  // The input of whichever session is open, asking again for a new one
  // when needed; null when no session opened at start.
  std::unique_ptr<InputBackend> input;
  std::unique_ptr<ScreenSource> screen;  // the session's streams; none shared: no displays
};

// Prints the prompt, then opens the first session on the caller's thread;
// `outcome` says how that went.
PortalLinked linkPortal(const PortalOptions& options, PortalOutcome& outcome);

}  // namespace kovi
