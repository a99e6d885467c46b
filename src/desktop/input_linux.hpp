#pragma once
// The input operations, and their X11 implementation: pointer and keyboard
// through xdotool; "[sim]" lines in view-only mode.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovi {

extern const std::map<std::string, std::string> keyNames;

// Bounds on what one request can make xdotool do, so that a single action
// cannot hold the desktop for minutes.
inline constexpr int64_t maxScrollClicks = 100;
inline constexpr size_t maxTypedBytes = 2048;

// xdotool's pause after each wheel click of one scroll. Chromium scrolls
// the same distance per click at any pause from 0 to 100 ms (it merges close
// clicks); 1 ms is the least that gives each click a server timestamp of its
// own (at 0 most of a run's clicks share one, and GTK 3 programs such as
// Firefox drop a wheel event stamped like the smooth scroll before it, as
// its twin), and runs the most one scroll makes (maxScrollClicks) in about
// 0.12 s.
inline constexpr std::chrono::milliseconds wheelDelay{1};

// With a frozen X server every xdotool run hangs. A run is killed when it
// takes this much longer than its own planned delays...
inline constexpr std::chrono::milliseconds xdotoolLimit{3000};
// ...and at most this many run at once: at the page's 60 moves a second a
// one-minute stall would otherwise leave thousands of waiting processes.
// Moves that find no free slot are dropped (the next one starts from where
// the pointer is); other actions wait for a slot up to xdotoolLimit.
inline constexpr int maxXdotoolRuns = 4;

void inputInit();
// Runs xdotool, or prints the "[sim]" line in view-only mode. `planned` is
// the time the run spends in its own delays (typing, repeated clicks).
void xd(const std::vector<std::string>& args, std::chrono::milliseconds planned = {});
std::pair<int64_t, int64_t> mousePos();
// The operations the dispatcher calls; each goes to inputBackend().
void inputMove(int64_t dx, int64_t dy);
void inputClickAt(int64_t x, int64_t y);
void inputClick(const std::string& button, bool isDouble);
void inputScroll(int64_t n);
void inputKey(const std::string& name);
void inputHotkey(const std::vector<std::string>& names);
void inputType(const std::string& text);
std::string xKey(const std::string& name);

// Wheel clicks one scroll request makes: |n|, at most maxScrollClicks.
int64_t scrollClicks(int64_t n);
// The part of `text` that is typed: at most maxTypedBytes, whole characters.
std::string_view typedPart(std::string_view text);

// The "X=" and "Y=" lines of `xdotool getmouselocation --shell`; a missing or
// unreadable coordinate is 0.
std::pair<int64_t, int64_t> parseMouseLocation(std::string_view output);

// The absolute path of an executable `name` in the PATH directories, or empty.
std::string findOnPath(std::string_view name);

}  // namespace kovi
