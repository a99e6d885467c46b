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

#include "screen/frame.hpp"
#include "screen/screen_source.hpp"

namespace {

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double serverCpuMs(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), {});
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

template <typename F>
void measure(const char* name, int frames, pid_t server, F&& once) {
  once();  // warm-up: connection, buffers
  std::vector<double> wall;
  double c0 = processCpuMs(), s0 = serverCpuMs(server);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    auto w0 = std::chrono::steady_clock::now();
    if (!once()) {
      std::fprintf(stderr, "%s failed\n", name);
      std::exit(1);
    }
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double ours = (processCpuMs() - c0) / frames, theirs = (serverCpuMs(server) - s0) / frames;
  std::sort(wall.begin(), wall.end());
  std::printf("%-8s %.1f fps, wall p50 %.2f ms, our CPU %.2f ms/frame, server CPU %.2f ms/frame\n", name,
              frames / seconds, wall[wall.size() / 2], ours, theirs);
}

}  // namespace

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
  }
  auto& source = kovi::screenSource();
  measure("capture", frames, server, [&] { return source.capture({0, 0, 1920, 1080}).has_value(); });
  measure("frame", frames, server, [] { return kovi::captureFrame("", 960, 52) != kovi::placeholderJPEG(); });
}
