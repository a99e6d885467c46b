// Load client for bench/control.sh: raw WebSocket frames against kovi on
// 127.0.0.1:8765, and the same xdotool runs spawned bare for the floor.
//
//   control_client moves N TOKEN         N moves back to back, then a ping
//                                        (moves that wait in a row are folded)
//   control_client paced-moves N TOKEN   N moves, each alone: move, ping, pong
//   control_client keys N TOKEN          N keys, each waiting for its ack
//   control_client page SECONDS TOKEN    moves at 60/s, as the page sends them
//   control_client floor-moves N         the xdotool runs of N moves, spawned bare
//   control_client floor-keys N          the xdotool runs of N keys, spawned bare
//   control_client scroll hold|flick TOKEN
//                                        scroll records as the page sends them
//                                        (hold: 66 of one step down at 60/s;
//                                        flick: 20 steps up over 4 frames, then
//                                        a right click), with the wheel clicks
//                                        watched on $DISPLAY
//   control_client floor-scroll N        N bare `xdotool click 5`, each from
//                                        spawn to its click landing
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
// After the system headers: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "control_client: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

struct Ws {
  int fd = -1;
  std::string pending;

  explicit Ws(const std::string& token) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8765);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
    int one = 1;  // as browsers do
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sendAll("GET /ws?token=" + token +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) fill();
    if (pending.compare(0, 12, "HTTP/1.1 101") != 0) {
      std::fprintf(stderr, "control_client: no upgrade: %s\n", pending.substr(0, end).c_str());
      std::exit(1);
    }
    pending.erase(0, end + 4);
  }
  ~Ws() { ::close(fd); }

  void sendAll(const std::string& b) {
    for (size_t off = 0; off < b.size();) {
      ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n <= 0) die("send");
      off += static_cast<size_t>(n);
    }
  }
  void fill() {
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) die("recv");
    pending.append(buf, static_cast<size_t>(n));
  }
  static std::string frame(int first, const std::string& payload) {
    static const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::string f(1, static_cast<char>(first));
    f += static_cast<char>(0x80 | payload.size());  // records stay below 126 bytes
    f.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return f;
  }
  // One server frame (short forms only: acks and small pongs).
  std::pair<int, std::string> read() {
    while (pending.size() < 2 || pending.size() < 2 + static_cast<size_t>(pending[1] & 0x7F)) fill();
    size_t n = pending[1] & 0x7F;
    std::pair<int, std::string> out{static_cast<unsigned char>(pending[0]), pending.substr(2, n)};
    pending.erase(0, 2 + n);
    return out;
  }
  // Waits for the pong of a fresh ping: everything sent before it is done.
  void sync() {
    sendAll(frame(0x89, "sync"));
    for (;;)
      if (read().first == 0x8A) return;
  }
};

std::string moveRecord(int i) {
  // Small alternating deltas keep the pointer on the screen.
  return i % 2 ? R"({"action":"move","dx":3,"dy":2})" : R"({"action":"move","dx":-3,"dy":-2})";
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void moves(int n, const std::string& token) {
  Ws ws(token);
  auto t0 = Clock::now();
  std::string batch;
  for (int i = 0; i < n; ++i) {
    batch += Ws::frame(0x81, moveRecord(i));
    if (batch.size() > 16384) ws.sendAll(std::exchange(batch, {}));
  }
  ws.sendAll(batch);
  ws.sync();
  double ms = msSince(t0);
  std::printf("moves %d total_ms %.1f per_action_us %.1f actions_per_s %.0f\n", n, ms, ms * 1000 / n,
              n / (ms / 1000));
}

// One move at a time, so that none is folded into another: the cost of a
// move as such, to compare with its bare xdotool runs.
void pacedMoves(int n, const std::string& token) {
  Ws ws(token);
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    ws.sendAll(Ws::frame(0x81, moveRecord(i)));
    ws.sync();
  }
  double ms = msSince(t0);
  std::printf("paced-moves %d total_ms %.1f per_action_us %.1f actions_per_s %.0f\n", n, ms,
              ms * 1000 / n, n / (ms / 1000));
}

void keys(int n, const std::string& token) {
  Ws ws(token);
  std::vector<double> lat;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto t = Clock::now();
    ws.sendAll(Ws::frame(0x81, R"({"action":"key","key":"shift"})"));
    auto [op, payload] = ws.read();
    if (op != 0x81 || payload != R"({"ack":"key"})") {
      std::fprintf(stderr, "control_client: unexpected frame\n");
      std::exit(1);
    }
    lat.push_back(msSince(t));
  }
  double ms = msSince(t0);
  std::printf("keys %d total_ms %.1f per_action_us %.1f actions_per_s %.0f ack_p50_ms %.3f ack_p99_ms %.3f\n", n,
              ms, ms * 1000 / n, n / (ms / 1000), percentile(lat, 0.5), percentile(lat, 0.99));
}

void page(int seconds, const std::string& token) {
  Ws ws(token);
  const auto period = std::chrono::microseconds(1000000 / 60);
  auto next = Clock::now();
  int n = seconds * 60;
  for (int i = 0; i < n; ++i) {
    std::this_thread::sleep_until(next);
    ws.sendAll(Ws::frame(0x81, moveRecord(i)));
    next += period;
  }
  auto last = Clock::now();
  ws.sync();
  std::printf("page moves %d lag_after_last_ms %.1f\n", n, msSince(last));
}

int spawnWait(std::vector<std::string> args, bool readOut) {
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (readOut) {
    if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) die("spawn");
  posix_spawn_file_actions_destroy(&fa);
  if (readOut) {
    ::close(fds[1]);
    char buf[4096];
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
    ::close(fds[0]);
  }
  int st;
  ::waitpid(pid, &st, 0);
  return st;
}

void floor(bool isMove, int n) {
  const char* xdo = "/usr/bin/xdotool";
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (isMove) {
      spawnWait({xdo, "getmouselocation", "--shell"}, true);
      spawnWait({xdo, "mousemove", i % 2 ? "503" : "500", i % 2 ? "402" : "400"}, false);
    } else {
      spawnWait({xdo, "key", "shift"}, false);
    }
  }
  double ms = msSince(t0);
  std::printf("floor-%s %d total_ms %.1f per_action_us %.1f\n", isMove ? "moves" : "keys", n, ms, ms * 1000 / n);
}

// Button presses on a window over the whole screen of $DISPLAY, under the
// pointer, each with the time it was read; watched on a thread of its own,
// the only one that touches the connection after the window is up.
class ButtonWatch {
 public:
  ButtonWatch() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) die("XOpenDisplay");
    Screen* s = DefaultScreenOfDisplay(dpy_);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | StructureNotifyMask;
    Window w = XCreateWindow(dpy_, RootWindowOfScreen(s), 0, 0, WidthOfScreen(s), HeightOfScreen(s), 0,
                             CopyFromParent, InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(dpy_, w);
    XEvent e;
    do XNextEvent(dpy_, &e);
    while (e.type != MapNotify);
    XWarpPointer(dpy_, 0, w, 0, 0, 0, 0, WidthOfScreen(s) / 2, HeightOfScreen(s) / 2);
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~ButtonWatch() {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    thread_.join();
    XCloseDisplay(dpy_);
  }
  // Waits until `count` presses of `button` have come, at most `limit`; the
  // time of the last of them, or nothing.
  std::optional<Clock::time_point> waitFor(unsigned button, size_t count, std::chrono::seconds limit) {
    std::unique_lock l(mu_);
    std::optional<Clock::time_point> last;
    cv_.wait_for(l, limit, [&] {
      size_t n = 0;
      for (auto& [b, t] : presses_)
        if (b == button && ++n == count) last = t;
      return last.has_value();
    });
    return last;
  }
  size_t count(unsigned button) {
    std::lock_guard l(mu_);
    return static_cast<size_t>(
        std::count_if(presses_.begin(), presses_.end(), [&](auto& p) { return p.first == button; }));
  }
  void clear() {
    std::lock_guard l(mu_);
    presses_.clear();
  }

 private:
  void loop() {
    for (;;) {
      {
        std::lock_guard l(mu_);
        if (stop_) return;
      }
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type != ButtonPress) continue;
        auto t = Clock::now();
        std::lock_guard l(mu_);
        presses_.emplace_back(e.xbutton.button, t);
        cv_.notify_all();
      }
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
  }
  Display* dpy_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<unsigned, Clock::time_point>> presses_;
  bool stop_ = false;
  std::thread thread_;
};

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void scroll(const std::string& kind, const std::string& token) {
  const bool hold = kind == "hold";
  // Wheel steps per frame as the page sends them (positive = up).
  const std::vector<int> frames = hold ? std::vector<int>(66, -1) : std::vector<int>{5, 5, 5, 5};
  const unsigned button = hold ? 5 : 4;
  const size_t steps = hold ? 66 : 20;
  ButtonWatch watch;
  Ws ws(token);
  const auto period = std::chrono::microseconds(1000000 / 60);
  auto next = Clock::now();
  for (int dy : frames) {
    std::this_thread::sleep_until(next);
    ws.sendAll(Ws::frame(0x81, R"({"action":"scroll","dy":)" + std::to_string(dy) + "}"));
    next += period;
  }
  auto lastSent = Clock::now();
  if (!hold) ws.sendAll(Ws::frame(0x81, R"({"action":"click","button":"right"})"));
  auto lastClick = watch.waitFor(button, steps, std::chrono::seconds(60));
  if (!lastClick) {
    std::fprintf(stderr, "control_client: %zu of %zu wheel clicks came\n", watch.count(button), steps);
    std::exit(1);
  }
  std::printf("scroll-%s steps %zu lag_after_last_ms %.1f", kind.c_str(), steps,
              msBetween(lastSent, *lastClick));
  if (!hold) {
    auto right = watch.waitFor(3, 1, std::chrono::seconds(60));
    if (!right) die("no right click");
    std::printf(" click_after_ms %.1f", msBetween(lastSent, *right));
  }
  std::printf("\n");
  ws.sync();  // every acknowledgement read, so none is cut off by the close
}

// The least any scroll can lag: one bare xdotool run, from its spawn to the
// wheel click landing.
void floorScroll(int n) {
  ButtonWatch watch;
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    watch.clear();
    auto t = Clock::now();
    spawnWait({"/usr/bin/xdotool", "click", "5"}, false);
    auto landed = watch.waitFor(5, 1, std::chrono::seconds(10));
    if (!landed) die("no wheel click");
    ms.push_back(msBetween(t, *landed));
  }
  std::printf("floor-scroll %d click_ms %.1f\n", n, percentile(ms, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: control_client moves|keys|page|floor-moves|floor-keys|floor-scroll N [TOKEN]\n"
                         "       control_client scroll hold|flick TOKEN\n");
    return 2;
  }
  std::string mode = argv[1];
  int n = std::atoi(argv[2]);
  std::string token = argc > 3 ? argv[3] : "";
  if (mode == "moves") moves(n, token);
  else if (mode == "paced-moves") pacedMoves(n, token);
  else if (mode == "keys") keys(n, token);
  else if (mode == "page") page(n, token);
  else if (mode == "floor-moves") floor(true, n);
  else if (mode == "floor-keys") floor(false, n);
  else if (mode == "scroll") scroll(argv[2], token);
  else if (mode == "floor-scroll") floorScroll(n);
  else return 2;
  return 0;
}
