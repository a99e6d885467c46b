#pragma once
// Input on wlroots compositors (sway, river, Wayfire, labwc, Hyprland): one
// virtual pointer and one virtual keyboard, made once on a Wayland connection
// of their own and kept for the whole run.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/input_backend.hpp"

namespace kovi {

// A frozen compositor stalls the input thread, not the caller: a caller waits
// this long past an action's own pauses, then goes on without it.
inline constexpr std::chrono::milliseconds waylandInputLimit{3000};

// An output in layout pixels.
struct OutputBox {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

// An absolute pointer position as the virtual pointer takes it: a point in an
// extent that the compositor stretches over the bounding box of all outputs.
struct AbsolutePoint {
  uint32_t x = 0, y = 0, xExtent = 0, yExtent = 0;
  bool operator==(const AbsolutePoint&) const = default;
};

// Where layout point (x, y) goes, clamped into the bounding box; nullopt
// without outputs.
std::optional<AbsolutePoint> absolutePoint(std::span<const OutputBox> outputs, int64_t x, int64_t y);

// The interface names the compositor `display` offers (a socket name or
// path; empty = WAYLAND_DISPLAY); nullopt when it cannot be reached.
std::optional<std::vector<std::string>> waylandGlobals(const std::string& display);

// The backend on the compositor `display` (a socket name or path; empty =
// WAYLAND_DISPLAY), or why there is none.
std::expected<std::unique_ptr<InputBackend>, std::string> makeWlrInput(const std::string& display = {});

}  // namespace kovi
