// A frozen X server (SIGSTOP) under the real program: xdotool runs end at
// their limit without piling up, frames fall back to the stand-by picture,
// and everything works again once the server runs on.
#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <future>

#include "control_env.hpp"
#include "backends/x11/xdotool_input.hpp"
#include "decode.hpp"
#include "x_scene.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;

// Processes whose parent is `pid`.
int childrenOf(pid_t pid) {
  int n = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    n += parent == pid && state != 'Z';
  }
  ::closedir(proc);
  return n;
}

// Resumes the server whatever way the test ends.
struct Frozen {
  explicit Frozen(pid_t p) : pid(p) { ::kill(pid, SIGSTOP); }
  ~Frozen() { ::kill(pid, SIGCONT); }
  pid_t pid;
};

TEST(FrozenXServer, BoundedRunsStandbyFramesAndRecovery) {
  ControlEnv env;
  ASSERT_TRUE(env.ready()) << env.why();
  ASSERT_TRUE(paintRoot(env.display(), {{{0, 0, 1280, 800}, 200, 30, 30}}));
  const std::string token = env.token();
  // Replies may wait for a run slot (3 s) and then the run's limit (3 s).
  auto fetch = [](const std::string& head, const std::string& body = "") {
    Connection c;
    c.send(head + "Host: x\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body);
    return c.readReply(false, 15s);
  };
  auto action = [&](const std::string& name, const std::string& fields) {
    return fetch("POST /api/" + name + " HTTP/1.1\r\nContent-Type: application/json\r\n", "{\"token\":\"" + token + "\"," + fields + "}").status;
  };
  ASSERT_EQ(action("key", R"("key":"f")"), 200);
  ASSERT_TRUE(env.waitRuns(1));

  {
    Frozen frozen(env.xvfbPid());
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread watch([&] {
      while (!done) {
        most = std::max(most.load(), childrenOf(env.kovi().pid()));
        std::this_thread::sleep_for(20ms);
      }
    });
    // The page's pace for one second: 60 moves, and a few keys and clicks.
    std::vector<std::future<int>> replies;
    for (int i = 0; i < 60; ++i) {
      replies.push_back(std::async(std::launch::async, [&, i] {
        if (i % 10 == 5) return action("key", R"("key":"k")");
        if (i % 10 == 7) return action("click", R"("button":"left")");
        return action("move", R"("dx":3,"dy":2)");
      }));
      std::this_thread::sleep_for(16ms);
    }
    HttpReply frame = fetch("GET /frame?token=" + token + " HTTP/1.1\r\n");
    HttpReply monitors = fetch("GET /monitors?token=" + token + " HTTP/1.1\r\n");
    for (auto& r : replies) EXPECT_EQ(r.get(), 200);
    done = true;
    watch.join();
    EXPECT_LE(most.load(), maxXdotoolRuns);
    EXPECT_EQ(frame.status, 200);
    auto pic = decodeJPEG(frame.body);
    ASSERT_TRUE(pic);
    EXPECT_TRUE(pic->width == 960 && pic->near(0, 0, {20, 20, 28}, 4));
    EXPECT_EQ(monitors.status, 200);
  }

  // Running again: the killed runs are gone, actions and frames work.
  for (int i = 0; i < 100 && childrenOf(env.kovi().pid()) > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(childrenOf(env.kovi().pid()), 0);
  env.clearLog();
  EXPECT_EQ(action("key", R"("key":"enter")"), 200);
  EXPECT_TRUE(env.waitRuns(1));
  EXPECT_EQ(env.runs(), std::vector<std::string>{"key\tReturn"});
  std::optional<Picture> live;
  for (int i = 0; i < 50; ++i) {
    live = decodeJPEG(get("/frame?token=" + token + "&w=640").body);
    if (live && live->width == 640) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(live);
  EXPECT_EQ(live->width, 640);
  EXPECT_TRUE(live->near(40, 40, {200, 30, 30}, 12));  // clear of the pointer, drawn in near the middle
}

// Where the pointer is, as xdotool tells it.
std::string pointerAt(const std::string& display) {
  auto r = runProgram({"/usr/bin/xdotool", "getmouselocation", "--shell"}, {{"DISPLAY", display}});
  if (r.status != 0) return {};
  return r.out.substr(0, r.out.find("SCREEN"));
}

// A stall longer than the position query's limit (3 s) but shorter than the
// move's own: the query gives up, and a move aimed from a guessed (0, 0)
// used to land at the corner when the server woke.
TEST(FrozenXServer, AStallNeverThrowsThePointerToTheCorner) {
  ControlEnv env;
  ASSERT_TRUE(env.ready()) << env.why();
  ASSERT_EQ(runProgram({"/usr/bin/xdotool", "mousemove", "640", "400"}, {{"DISPLAY", env.display()}}).status, 0);
  ASSERT_EQ(pointerAt(env.display()), "X=640\nY=400\n");
  auto move = [&](int dx, int dy) {
    return std::async(std::launch::async, [&, dx, dy] {
      return request("POST", "/api/move", "{\"token\":\"" + env.token() + "\",\"dx\":" + std::to_string(dx) +
                                  ",\"dy\":" + std::to_string(dy) + "}");
    });
  };
  {
    Frozen frozen(env.xvfbPid());
    auto reply = move(7, 7);
    std::this_thread::sleep_for(4500ms);  // the stall itself
    ::kill(env.xvfbPid(), SIGCONT);
    HttpReply r = reply.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":false,"error":"failed"})");
  }
  EXPECT_EQ(pointerAt(env.display()), "X=640\nY=400\n");
  // The next move starts from where the pointer really is.
  EXPECT_EQ(move(10, -5).get().body, R"({"ok":true})");
  EXPECT_EQ(pointerAt(env.display()), "X=650\nY=395\n");
}

}  // namespace
}  // namespace kovi::test
