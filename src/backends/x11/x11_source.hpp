#pragma once
// The screen of an X server: RandR monitors (or Xinerama screens) for the
// display list, MIT-SHM (or plain GetImage) for captures, the pointer drawn
// in from XFixes, and DAMAGE to tell a still screen.
#include <memory>
#include <string>

#include "desktop/screen_source.hpp"

namespace kovi {

// Which multi-screen query an X11 source uses.
enum class ScreenQuery { automatic, randr, xinerama };
// A source for the X server `display` (":N"; empty = DISPLAY).
std::unique_ptr<ScreenSource> makeX11ScreenSource(std::string display = {},
                                                  ScreenQuery query = ScreenQuery::automatic);

}  // namespace kovi
