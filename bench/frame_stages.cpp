// Where a frame's time goes: capture, scale, encode, each timed alone on the
// X server named by DISPLAY, with the same code the service runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "backends/x11/x11_source.hpp"
#include "screen/frame.hpp"
#include "screen/jpeg.hpp"
#include "desktop/screen_source.hpp"

namespace {

// Counts the calling thread alone, so time spent waiting for the X server shows up in the wall
// figure but not here.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Stat {
  std::vector<double> wall, cpu;
  void add(double w, double c) {
    wall.push_back(w);
    cpu.push_back(c);
  }
  // Takes a copy, so sorting leaves the samples in the order they were added. An even count gives
  // the upper of the two middle values: 300 samples give index 150, the 151st smallest. No samples
  // give 0.
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  void print(const char* name) const {
    std::printf("%-8s median wall %.3f ms, cpu %.3f ms\n", name, median(wall), median(cpu));
  }
};

// The CPU readings sit inside the wall readings, so the wall time also includes the cost of
// reading the CPU clock twice.
template <typename F>
void timed(Stat& s, F&& f) {
  auto w0 = std::chrono::steady_clock::now();
  double c0 = cpuMs();
  f();
  double c1 = cpuMs();
  auto w1 = std::chrono::steady_clock::now();
  s.add(std::chrono::duration<double, std::milli>(w1 - w0).count(), c1 - c0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  // As the program installs it at start: the frame path reads the source it was given.
  kovi::setScreenSource(kovi::makeX11ScreenSource().release());
  auto& source = kovi::screenSource();
  Stat capture, scale, encode, whole;
  std::vector<uint8_t> scaled;
  size_t bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    std::expected<kovi::CapturedImage, std::string> shot;
    timed(capture, [&] { shot = source.capture({0, 0, 1920, 1080}); });
    if (!shot) {
      std::fprintf(stderr, "capture failed: %s\n", shot.error().c_str());
      return 1;
    }
    timed(scale, [&] { kovi::scaleBilinear(shot->pixels, shot->stride, 1920, 1080, scaled, 960, 540); });
    shot->owner.reset();
    timed(encode, [&] { bytes = kovi::encodeJPEG(scaled.data(), 960 * 4, 960, 540, 52)->size(); });
    timed(whole, [&] { kovi::captureFrame("", 960, 52); });
  }
  capture.print("capture");
  scale.print("scale");
  encode.print("encode");
  whole.print("frame");
  std::printf("jpeg     %zu bytes\n", bytes);
}
