#include "backends/x11/x11_libraries.hpp"

namespace kovi::x11 {
namespace {

template <class... Tables>
std::string errorsOf() {
  std::string out;
  for (const std::string* e : {&libraryTable<Tables>().error()...})
    if (!e->empty()) out += (out.empty() ? "" : "; ") + *e;
  return out;
}

}  // namespace

std::string openX11Libraries() { return errorsOf<Xlib, Xext, Xrandr, Xinerama, Xfixes, Xdamage>(); }

}  // namespace kovi::x11
