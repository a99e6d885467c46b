#include "x_scene.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "kovi_process.hpp"

namespace kovi::test {

bool paintRootRGB(const std::string& display, int width, int height, const std::vector<uint8_t>& rgb) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  auto* data = static_cast<char*>(std::malloc(static_cast<size_t>(width) * height * 4));
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    data[4 * i + 0] = static_cast<char>(rgb[3 * i + 2]);
    data[4 * i + 1] = static_cast<char>(rgb[3 * i + 1]);
    data[4 * i + 2] = static_cast<char>(rgb[3 * i + 0]);
    data[4 * i + 3] = 0;
  }
  XImage* img = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                             ZPixmap, 0, data, static_cast<unsigned>(width), static_cast<unsigned>(height),
                             32, 0);
  bool ok = img != nullptr;
  if (ok) {
    img->byte_order = LSBFirst;
    Pixmap pm = XCreatePixmap(d, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              static_cast<unsigned>(DefaultDepth(d, screen)));
    GC gc = XCreateGC(d, pm, 0, nullptr);
    XPutImage(d, pm, gc, img, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSetWindowBackgroundPixmap(d, root, pm);
    XClearWindow(d, root);
    XFreeGC(d, gc);
    XFreePixmap(d, pm);  // the root keeps its own reference
    XDestroyImage(img);
  } else {
    std::free(data);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return ok;
}

bool paintRoot(const std::string& display, const std::vector<Fill>& fills) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  XCloseDisplay(d);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
  for (const Fill& f : fills)
    for (int64_t y = std::max<int64_t>(f.area.minY, 0); y < std::min<int64_t>(f.area.maxY, h); ++y)
      for (int64_t x = std::max<int64_t>(f.area.minX, 0); x < std::min<int64_t>(f.area.maxX, w); ++x) {
        uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = f.r;
        p[1] = f.g;
        p[2] = f.b;
      }
  return paintRootRGB(display, w, h, rgb);
}

bool paintArea(const std::string& display, const Fill& f) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetForeground(d, gc, (unsigned long)f.r << 16 | (unsigned long)f.g << 8 | f.b);
  XFillRectangle(d, root, gc, static_cast<int>(f.area.minX), static_cast<int>(f.area.minY),
                 static_cast<unsigned>(f.area.maxX - f.area.minX), static_cast<unsigned>(f.area.maxY - f.area.minY));
  XFreeGC(d, gc);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool movePointer(const std::string& display, int64_t x, int64_t y) {
  RunResult res = runProgram({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)},
                             {{"DISPLAY", display}});
  return res.status == 0;
}

bool setMonitor(const std::string& display, const std::string& name, const Rect& r,
                const std::string& output) {
  int64_t w = r.maxX - r.minX, h = r.maxY - r.minY;
  // Physical size in mm at about 96 dpi.
  std::string geometry = std::to_string(w) + "/" + std::to_string(w * 254 / 960) + "x" +
                         std::to_string(h) + "/" + std::to_string(h * 254 / 960) + "+" +
                         std::to_string(r.minX) + "+" + std::to_string(r.minY);
  RunResult res = runProgram({"/usr/bin/xrandr", "--setmonitor", name, geometry, output}, {{"DISPLAY", display}});
  if (res.status != 0) fprintf(stderr, "xrandr: %d %s\n", res.status, res.err.c_str());
  return res.status == 0;
}

}  // namespace kovi::test
