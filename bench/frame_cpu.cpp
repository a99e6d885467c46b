// CPU per frame in our process and in the display server, and frames per
// second, for the capture alone and for the whole of "/frame" (capture,
// scale to 960 wide, JPEG q52) with the code the service runs. The X server
// named by DISPLAY, or with a third argument the Wayland compositor at that
// socket. Our CPU is the whole process's: on Wayland the capture runs on the
// source's worker thread.
// Usage: frame_cpu <frames> <display server pid> [wayland socket]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "measure.hpp"
#include "backends/wlroots/wayland_source.hpp"
#include "backends/x11/x11_source.hpp"
#include "screen/frame.hpp"
#include "screen/standby.hpp"
#include "desktop/screen_source.hpp"

using bench::measure;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: frame_cpu <frames> <server pid> [wayland socket]\n");
    return 2;
  }
  int frames = std::atoi(argv[1]);
  pid_t server = std::atoi(argv[2]);
  if (argc > 3) {
    auto source = kovi::makeWaylandScreenSource(argv[3]);
    if (!source) {
      std::fprintf(stderr, "%s\n", source.error().c_str());
      return 1;
    }
    kovi::setScreenSource(source->release());
  } else {
    kovi::setScreenSource(kovi::makeX11ScreenSource().release());
  }
  auto& source = kovi::screenSource();
  measure("capture", frames, server, [&] { return source.capture({0, 0, 1920, 1080}).has_value(); });
  measure("frame", frames, server, [] { return kovi::captureFrame("", 960, 52) != kovi::placeholderJPEG(); });
}
