// Prints every pointer motion on the X server named by DISPLAY, as it is
// delivered: "<wall clock in microseconds> <x> <y>", one line each. Selecting
// motion on the root window of a bare Xvfb (no other windows) gets one event
// per warp that xdotool makes, so the time resolution is the event delivery
// (tens of microseconds), not a polling interval.
#include <X11/Xlib.h>

#include <cstdio>
#include <ctime>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, PointerMotionMask);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != MotionNotify) continue;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::printf("%lld %d %d\n", static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000,
                e.xmotion.x_root, e.xmotion.y_root);
    std::fflush(stdout);
  }
}
