// Shows a PNG as the root window's background of the X server named by
// DISPLAY (ImageMagick's `display -window root` fails on Xvfb here). With
// --tick it then keeps a 40x40 square moving over it every 0.5 ms, a screen
// that changes between any two frames, until killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, argv[1])) return 1;
  png.format = PNG_FORMAT_BGRA;
  auto* pixels = static_cast<char*>(std::malloc(PNG_IMAGE_SIZE(png)));
  if (!png_image_finish_read(&png, nullptr, pixels, 0, nullptr)) return 1;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  int s = DefaultScreen(d);
  Window root = RootWindow(d, s);
  unsigned w = png.width, h = png.height, depth = static_cast<unsigned>(DefaultDepth(d, s));
  XImage* img = XCreateImage(d, DefaultVisual(d, s), depth, ZPixmap, 0, pixels, w, h, 32, 0);
  img->byte_order = LSBFirst;
  Pixmap pm = XCreatePixmap(d, root, w, h, depth);
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XPutImage(d, pm, gc, img, 0, 0, 0, 0, w, h);
  XSetWindowBackgroundPixmap(d, root, pm);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XFreePixmap(d, pm);
  XDestroyImage(img);
  XSync(d, False);
  if (argc > 2 && std::strcmp(argv[2], "--tick") == 0) {
    GC ink = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, ink, 0xff00ff);
    for (int i = 0, x = 0, y = 0;; ++i) {
      XClearArea(d, root, x, y, 40, 40, False);
      x = (i * 7) % static_cast<int>(w - 40), y = (i * 3) % static_cast<int>(h - 40);
      XFillRectangle(d, root, ink, x, y, 40, 40);
      XSync(d, False);
      usleep(500);
    }
  }
  XCloseDisplay(d);
  return 0;
}
