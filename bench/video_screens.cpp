// The four screens of bench/video.sh on the root window of DISPLAY, over the
// busy-screen fixture: "still" (nothing changes), "cursor" (a text cursor
// blinking every 530 ms), "scroll" (the page moving up 8 px a frame at 60/s)
// and "video" (a 640x360 moving picture at 30/s). Every change also writes
// a 16-bit counter as black and white 24-px cells along the top-left corner
// and appends "<counter> <CLOCK_REALTIME ms>" to the log, so that whoever
// reads the cells off a picture knows how old it is.
//   video_screens <fixture.png> <mode> <log>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int cell = 24;
constexpr int bits = 16;

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void sleepMs(double ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(std::fmod(ms, 1000.0) * 1e6)};
  nanosleep(&ts, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[2];
  FILE* log = std::fopen(argv[3], "w");
  if (!log) return 1;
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
  const int w = static_cast<int>(png.width), h = static_cast<int>(png.height);
  unsigned depth = static_cast<unsigned>(DefaultDepth(d, s));
  XImage* img = XCreateImage(d, DefaultVisual(d, s), depth, ZPixmap, 0, pixels, w, h, 32, 0);
  img->byte_order = LSBFirst;
  Pixmap fixture = XCreatePixmap(d, root, w, h, depth);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XPutImage(d, fixture, gc, img, 0, 0, 0, 0, w, h);
  XCopyArea(d, fixture, root, gc, 0, 0, w, h, 0, 0);

  GC black = XCreateGC(d, root, 0, nullptr), white = XCreateGC(d, root, 0, nullptr);
  XSetForeground(d, black, 0x000000);
  XSetForeground(d, white, 0xffffff);
  unsigned counter = 0;
  auto stamp = [&] {
    ++counter;
    for (int b = 0; b < bits; ++b)
      XFillRectangle(d, root, (counter >> (bits - 1 - b)) & 1 ? white : black, b * cell, 0, cell, cell);
    XSync(d, False);
    std::fprintf(log, "%u %.3f\n", counter & 0xffff, nowMs());
    std::fflush(log);
  };
  stamp();

  const int vw = 640, vh = 360, vx = 640, vy = 360;
  std::vector<uint32_t> movie(static_cast<size_t>(vw) * vh);
  XImage* frame = XCreateImage(d, DefaultVisual(d, s), depth, ZPixmap, 0, reinterpret_cast<char*>(movie.data()),
                               vw, vh, 32, 0);
  frame->byte_order = LSBFirst;
  unsigned seed = 1;
  for (int i = 1;; ++i) {
    if (mode == "still") {
      sleepMs(1000);
      continue;
    }
    if (mode == "cursor") {
      sleepMs(530);
      XFillRectangle(d, root, i % 2 ? black : white, 700, 500, 2, 20);
    } else if (mode == "scroll") {
      sleepMs(1000.0 / 60);
      int off = (i * 8) % h;
      XCopyArea(d, fixture, root, gc, 0, off, w, h - off, 0, 0);
      XCopyArea(d, fixture, root, gc, 0, 0, w, off, 0, h - off);
    } else {
      sleepMs(1000.0 / 30);
      // Moving bands and some grain: a film's worth of change, not noise.
      for (int y = 0; y < vh; ++y)
        for (int x = 0; x < vw; ++x) {
          seed = seed * 1103515245 + 12345;
          unsigned g = (seed >> 28) & 0xf;
          unsigned r = (x + i * 6) & 0xff, gg = (y * 2 + i * 3) & 0xff, b = ((x + y) / 2 + i * 4) & 0xff;
          movie[static_cast<size_t>(y) * vw + x] = ((r ^ g) << 16) | ((gg ^ g) << 8) | (b ^ g);
        }
      XPutImage(d, root, gc, frame, 0, 0, vx, vy, vw, vh);
    }
    stamp();
  }
}
