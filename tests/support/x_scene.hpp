#pragma once
// Sets up what an Xvfb shows: a picture on the root window and RandR
// monitors.
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/screen_source.hpp"

namespace kovi::test {

struct Fill {
  Rect area;  // root coordinates
  uint8_t r, g, b;
};

// Makes the root window's background a picture of `fills` (later ones on top)
// over black. False when the display cannot be opened.
bool paintRoot(const std::string& display, const std::vector<Fill>& fills);

// Draws one filled rectangle straight onto the root window, leaving the rest
// of the screen untouched (the way an application redraws part of it).
bool paintArea(const std::string& display, const Fill& fill);

// Moves the pointer with `xdotool mousemove X Y`.
bool movePointer(const std::string& display, int64_t x, int64_t y);

// Shows an image file on the root window (RGB rows), for benchmarks.
bool paintRootRGB(const std::string& display, int width, int height, const std::vector<uint8_t>& rgb);

// `xrandr --setmonitor NAME WxH+X+Y OUTPUT` (OUTPUT "screen" takes over the
// server's own output, "none" adds a monitor without one).
bool setMonitor(const std::string& display, const std::string& name, const Rect& r,
                const std::string& output);

}  // namespace kovi::test
