#pragma once
// The single choice: given the session's environment, the backends are
// tried in order, and the first that serves the session gives its input,
// its screen and the banner's line about them. The list is the caller's
// (the program's composition), so this seam knows no backend by name.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/clipboard.hpp"
#include "desktop/input_backend.hpp"
#include "desktop/screen_source.hpp"

namespace kovi {

struct SessionEnv {
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string sessionType;     // XDG_SESSION_TYPE
  std::string display;         // DISPLAY
  std::string currentDesktop;  // XDG_CURRENT_DESKTOP: names separated by ':'
  std::string path;            // PATH, where the programs a backend runs are found

  // Wayland when the session says so, even with DISPLAY set as well: there
  // xdotool and X11 capture reach only the windows of XWayland.
  bool wayland() const;
};

SessionEnv sessionEnvFromProcess();

// What a backend gives the session it serves; what it leaves out is
// view-only (no input) or the stand-by picture (no screen).
struct DesktopPaths {
  std::unique_ptr<InputBackend> input;
  std::unique_ptr<ScreenSource> screen;
  std::string bannerLine;  // its lines, each with its line feed; empty: none
  std::unique_ptr<Clipboard> clipboard;  // none: the desktop's is out of reach
};

struct DesktopBackend {
  std::string_view name;
  // The backend's paths in `env`, or nothing when the session is not one it
  // serves, so that the next backend is tried.
  std::optional<DesktopPaths> (*open)(const SessionEnv& env);
};

// What the session gets: always an input and a screen source.
struct Desktop {
  std::unique_ptr<InputBackend> input;   // view-only when no backend controls
  std::unique_ptr<ScreenSource> screen;  // no displays when none captures
  bool control = false;                  // false: view-only mode
  std::string bannerLine;
  std::unique_ptr<Clipboard> clipboard;  // NoClipboard when the backend has none
};

Desktop chooseDesktop(const SessionEnv& env, std::span<const DesktopBackend> backends);

// The start-up note of a start outside any desktop session (a terminal
// outside the desktop, a bare system): mouse, keyboard and screen have no
// display. Empty in a Wayland session or with DISPLAY set.
std::string noDisplayNote(const SessionEnv& env);

}  // namespace kovi
