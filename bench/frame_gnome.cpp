// The screen of headless GNOME through PipeWire, as the portal path gets
// it (mutter's screen cast of the monitor, here asked for through mutter's
// own interface, which the portal's GNOME backend uses too). Frames come
// only when the screen changes, so two cases. "still": the capture and
// "/frame" served from the kept frame, and "encoded": a whole frame each
// time, kept frames missed on purpose. "changing" (a window that redraws
// itself at every frame mutter draws): how many frames mutter delivers per
// second, what receiving one costs on our PipeWire thread, what mutter
// spends per delivered frame, and "/frame" served meanwhile. "pointer" and
// "pointer-drawn-in": the same counts while only the pointer moves (every
// 16 ms) over the still screen, with the pointer sent beside the frames
// (the portal path's choice) or drawn into them by mutter.
// Usage: frame_gnome <frames> <mutter pid> <runtime dir> <width> <height>
//        still|changing|pointer|pointer-drawn-in
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measure.hpp"
#include "mutter_remote.hpp"
#include "backends/portal/pipewire_source.hpp"
#include "screen/frame.hpp"
#include "screen/standby.hpp"
#include "desktop/screen_source.hpp"

namespace {

using bench::measure;
using bench::statCpuMs;

// Our PipeWire thread, by the name its loop gives it.
std::string pipewireThread() {
  DIR* d = opendir("/proc/self/task");
  std::string found;
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "kovi-pipewire") found = std::string("/proc/self/task/") + e->d_name + "/stat";
  }
  if (d) closedir(d);
  return found;
}

// A whole frame every time (capture, scale, encode), as the X11 rows with
// their changing screen: a width the last four frames kept did not have.
bool encodedFrame() {
  static int i = 0;
  return kovi::captureFrame("", 956 + (i++ % 5) * 2, 52) != kovi::placeholderJPEG();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: frame_gnome <frames> <mutter pid> <runtime dir> <width> <height> still|changing\n");
    return 2;
  }
  const std::string mode = argv[6];
  const bool pointerOnly = mode == "pointer" || mode == "pointer-drawn-in";
  int frames = std::atoi(argv[1]);
  pid_t mutter = std::atoi(argv[2]);
  std::string dir = argv[3];
  int width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  using Pointer = kovi::test::MutterRemote::Pointer;
  kovi::test::MutterRemote remote("unix:path=" + dir + "/bus", mode == "pointer" ? Pointer::beside : Pointer::drawnIn);
  if (!remote.ok()) {
    std::fprintf(stderr, "mutter: %s\n", remote.error().c_str());
    return 1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/pipewire-0";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("pipewire");
    return 1;
  }
  auto source = kovi::makePipeWireScreenSource(kovi::UniqueFd(fd), {{remote.node(), {0, 0, width, height}}});
  if (!source) {
    std::fprintf(stderr, "%s\n", source.error().c_str());
    return 1;
  }
  auto& screen = **source;
  const kovi::Rect all{0, 0, width, height};
  // The first frame, and the pointer parked.
  remote.moveTo(width - 1, height - 1);
  for (int i = 0; i < 200 && !screen.capture(all); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kovi::setScreenSource(source->release());

  if (mode == "still") {
    measure("capture", frames, mutter, [&] { return kovi::screenSource().capture(all).has_value(); });
    measure("frame", frames, mutter, [] { return kovi::captureFrame("", 960, 52) != kovi::placeholderJPEG(); });
    measure("encoded", frames, mutter, encodedFrame);
    return 0;
  }

  std::atomic<bool> moving{pointerOnly};
  std::thread mover([&] {
    for (int i = 0; moving; ++i) {
      remote.moveTo(width / 4 + (i * 7) % (width / 2), height / 4 + (i * 3) % (height / 2));
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  });
  // A new frame is a new kept picture: its memory changes.
  std::string thread = pipewireThread();
  std::string mutterStat = "/proc/" + std::to_string(mutter) + "/stat";
  double p0 = statCpuMs(thread), m0 = statCpuMs(mutterStat);
  auto t0 = std::chrono::steady_clock::now();
  const void* last = nullptr;
  int received = 0;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
    auto shot = kovi::screenSource().capture(all);
    if (shot && shot->owner.get() != last) {
      last = shot->owner.get();
      ++received;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double ours = statCpuMs(thread) - p0, theirs = statCpuMs(mutterStat) - m0;
  if (received == 0) {
    moving = false;
    mover.join();
    std::fprintf(stderr, "no frame while the screen changed\n");
    return 1;
  }
  std::printf("received %.1f fps, our PipeWire thread %.2f ms/frame, mutter CPU %.2f ms/frame\n", received / seconds,
              ours / received, theirs / received);
  measure("frame", frames, mutter, [] { return kovi::captureFrame("", 960, 52) != kovi::placeholderJPEG(); });
  measure("encoded", frames, mutter, encodedFrame);
  moving = false;
  mover.join();
}
