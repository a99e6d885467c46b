#include "backends/x11/x11_libraries.hpp"

namespace kovi::x11 {

std::string openX11Libraries() { return librariesProblem<Xlib, Xext, Xrandr, Xinerama, Xfixes, Xdamage>(); }

}  // namespace kovi::x11
