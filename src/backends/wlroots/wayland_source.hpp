#pragma once
// The screen of a Wayland compositor that offers a capture protocol of its
// own (wlroots compositors, and any with ext-image-copy-capture).
#include <expected>
#include <memory>
#include <string>

#include "desktop/screen_source.hpp"

namespace kovi {

// A source for the Wayland compositor `display` (a socket name or path;
// empty = WAYLAND_DISPLAY). Displays are the compositor's outputs at their
// logical positions and sizes (xdg-output), in the order the compositor
// announced them; root coordinates are the compositor's global logical
// space. Captures go through ext-image-copy-capture when the compositor
// offers it, else wlr-screencopy, into shared memory. Fails, with
// one line a person can act on, when the compositor cannot be reached
// within 2 s or offers no capture protocol; the connection it opened is kept.
std::expected<std::unique_ptr<ScreenSource>, std::string> makeWaylandScreenSource(std::string display = {});

}  // namespace kovi
