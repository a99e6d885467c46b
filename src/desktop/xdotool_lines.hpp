#pragma once
// Each input operation as the xdotool command line that carries it out: the
// X11 backend runs these, and view-only mode prints them ("[sim] xdotool
// ..."), so that what the console shows is what control would have run.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovi {

// xdotool's pause after each wheel click of one scroll. Chromium scrolls
// the same distance per click at any pause from 0 to 100 ms (it merges close
// clicks); 1 ms is the least that gives each click a server timestamp of its
// own (at 0 most of a run's clicks share one, and GTK 3 programs such as
// Firefox drop a wheel event stamped like the smooth scroll before it, as
// its twin), and runs the most one scroll makes (maxScrollClicks) in about
// 0.12 s.
inline constexpr std::chrono::milliseconds wheelDelay{1};
// xdotool's own pause between the clicks of a double click, and the typing
// delay asked for.
inline constexpr std::chrono::milliseconds clickDelay{100};
inline constexpr std::chrono::milliseconds typeDelay{10};

// One xdotool run: its arguments and the time it spends in its own pauses.
struct XdotoolRun {
  std::vector<std::string> args;
  std::chrono::milliseconds planned{};
  bool operator==(const XdotoolRun&) const = default;
};

// Absolute coordinates are clamped at 0: xdotool reads "-960" as an option.
XdotoolRun moveToRun(int64_t x, int64_t y);
XdotoolRun clickAtRun(int64_t x, int64_t y);
XdotoolRun clickRun(const std::string& button, bool isDouble);
// xdotool's button number of a button name: "right" 3, "middle" 2, else 1.
std::string buttonNumber(const std::string& button);
XdotoolRun buttonRun(const std::string& button, bool pressed);
// Nothing for n = 0.
std::optional<XdotoolRun> scrollRun(int64_t n);
// Buttons 7 (right, n > 0) and 6 (left); nothing for n = 0.
std::optional<XdotoolRun> sidewaysRun(int64_t n);
XdotoolRun keyRun(const std::string& name);
XdotoolRun hotkeyRun(const std::vector<std::string>& names);
XdotoolRun typeRun(const std::string& text);

// The "[sim] xdotool ..." line of `args`, client text escaped.
std::string simLine(const std::vector<std::string>& args);

}  // namespace kovi
