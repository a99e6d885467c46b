#pragma once
// CPU time of our process and of another (the display server, a thread),
// and the timed loop the frame benchmarks share.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

inline double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// utime + stime of a /proc/…/stat file (a process's or a thread's), in ms.
inline double statCpuMs(const std::string& path) {
  std::ifstream f(path);
  std::string stat((std::istreambuf_iterator<char>(f)), {});
  if (stat.empty()) return 0;
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// `frames` calls of `once` after one to warm up: frames per second, the
// median wall time, and CPU per frame here and in process `server`.
template <typename F>
void measure(const char* name, int frames, pid_t server, F&& once) {
  once();
  std::vector<double> wall;
  const std::string serverStat = "/proc/" + std::to_string(server) + "/stat";
  double c0 = processCpuMs(), s0 = statCpuMs(serverStat);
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
  double ours = (processCpuMs() - c0) / frames, theirs = (statCpuMs(serverStat) - s0) / frames;
  std::sort(wall.begin(), wall.end());
  std::printf("%-8s %.1f fps, wall p50 %.2f ms, our CPU %.2f ms/frame, server CPU %.2f ms/frame\n", name,
              frames / seconds, wall[wall.size() / 2], ours, theirs);
}

}  // namespace bench
