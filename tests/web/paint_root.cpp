// Paints a known picture as the root window's background of the X server named
// by DISPLAY, so that a frame of the screen has colours at known spots.
// Usage: kovi_paint_root x,y,w,h,RRGGBB...   (rectangles over black, in order)
// Xvfb must run with -noreset: the picture lives as long as the server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  int s = DefaultScreen(d);
  Window root = RootWindow(d, s);
  int w = DisplayWidth(d, s), h = DisplayHeight(d, s);
  // 32 bits per pixel, blue first: the layout of a depth-24 TrueColor visual.
  auto* px = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(w) * h, 4));
  for (int i = 1; i < argc; ++i) {
    int x, y, rw, rh;
    unsigned rgb;
    if (std::sscanf(argv[i], "%d,%d,%d,%d,%x", &x, &y, &rw, &rh, &rgb) != 5) {
      std::fprintf(stderr, "bad rectangle: %s\n", argv[i]);
      return 2;
    }
    for (int yy = std::max(y, 0); yy < std::min(y + rh, h); ++yy)
      for (int xx = std::max(x, 0); xx < std::min(x + rw, w); ++xx) {
        unsigned char* p = px + (static_cast<size_t>(yy) * w + xx) * 4;
        p[0] = rgb & 0xff;
        p[1] = (rgb >> 8) & 0xff;
        p[2] = (rgb >> 16) & 0xff;
      }
  }
  unsigned depth = static_cast<unsigned>(DefaultDepth(d, s));
  XImage* img = XCreateImage(d, DefaultVisual(d, s), depth, ZPixmap, 0, reinterpret_cast<char*>(px),
                             static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  if (!img) return 1;
  img->byte_order = LSBFirst;
  Pixmap pm = XCreatePixmap(d, root, static_cast<unsigned>(w), static_cast<unsigned>(h), depth);
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XPutImage(d, pm, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XSetWindowBackgroundPixmap(d, root, pm);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XFreePixmap(d, pm);  // the root keeps its own reference
  XDestroyImage(img);  // frees px
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
