// "/monitors" and "/frame" of the real program, with and without an X server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <memory>

#include "decode.hpp"
#include "http_client.hpp"
#include "kovi_process.hpp"
#include "x_scene.hpp"
#include "xvfb.hpp"

namespace kovi::test {
namespace {

// The process argument goes unread; taking it makes a caller show that one has been started before
// the token is fetched. A length other than 22 marks the test failed, but the token is still
// returned.
std::string tokenOf(KoviProcess&) {
  std::string token = fetchPairingToken();
  EXPECT_EQ(token.size(), 22u);
  return token;
}

// DISPLAY is handed over as the given optional, and PATH points to a directory that is not there,
// so the program finds no helper tools by name. The readiness check is an EXPECT because gtest's
// ASSERT macros need a function that returns void; on failure the process's error output is
// printed.
std::unique_ptr<KoviProcess> start(std::optional<std::string> display) {
  auto kovi = std::make_unique<KoviProcess>(
      ProcessOptions{.env = {{"DISPLAY", display}, {"PATH", "/nonexistent"}}});
  EXPECT_TRUE(kovi->waitReady()) << kovi->err();
  return kovi;
}

TEST(FrameE2E, RefusedWithoutTheToken) {
  auto kovi = start(std::nullopt);
  // The targets cover a token that is absent, empty or wrong, on both endpoints, and the reply
  // must be the same for them, so a caller can't tell which case it hit.
  for (const char* target : {"/frame", "/frame?w=960", "/frame?token=", "/monitors", "/monitors?token=x"}) {
    HttpReply r = get(target);
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_EQ(r.body, "forbidden\n");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  }
}

TEST(FrameE2E, NoDisplayDefaultListAndIdenticalStandby) {
  auto kovi = start(std::nullopt);
  std::string token = tokenOf(*kovi);
  HttpReply mons = get("/monitors?token=" + token);
  EXPECT_EQ(mons.status, 200);
  EXPECT_EQ(mons.header("content-type"), "application/json");
  EXPECT_EQ(mons.body, R"({"monitors":[{"id":1,"left":0,"top":0,"width":1920,"height":1080,"primary":true}]})");

  std::string first;
  // Valid sizes, garbage, a negative quality and an unknown display are all mixed in, because the
  // stand-by picture must not depend on the query. The first body becomes the reference for the
  // later ones.
  for (const char* q : {"", "&w=320&q=30", "&w=1920&q=90", "&w=abc&q=-4&mon=all", "&w=1&mon=2"}) {
    HttpReply r = get("/frame?token=" + token + q);
    EXPECT_EQ(r.status, 200) << q;
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    if (first.empty()) first = r.body;
    EXPECT_TRUE(r.body == first) << q;
  }
  auto pic = decodeJPEG(first);
  ASSERT_TRUE(pic);
  // The stand-by picture keeps its own 960x540, even though the loop also asked for widths of 320
  // and 1920.
  EXPECT_EQ(pic->width, 960);
  EXPECT_EQ(pic->height, 540);
  EXPECT_TRUE(pic->near(0, 0, {20, 20, 28}, 3));
}

TEST(FrameE2E, FramesOfAnXServer) {
  Xvfb xvfb("1920x1080x24");
  ASSERT_TRUE(xvfb.ok()) << xvfb.messages();
  ASSERT_TRUE(paintRoot(xvfb.display(), {{{0, 0, 960, 1080}, 200, 30, 30}, {{960, 0, 1920, 1080}, 30, 30, 200}}));
  auto kovi = start(xvfb.display());
  std::string token = tokenOf(*kovi);

  // Several frames on one kept-alive connection.
  Connection c;
  ASSERT_TRUE(c.ok());
  for (int i = 0; i < 3; ++i) {
    c.send("GET /frame?token=" + token + "&t=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    HttpReply r = c.readReply();
    ASSERT_EQ(r.status, 200);
    auto pic = decodeJPEG(r.body);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 960);
    EXPECT_EQ(pic->height, 540);
    EXPECT_TRUE(pic->near(100, 270, {200, 30, 30}, 12));
    EXPECT_TRUE(pic->near(860, 270, {30, 30, 200}, 12));
  }

  // Overlapping clients are all answered.
  std::vector<std::future<int>> clients;
  for (int i = 0; i < 4; ++i)
    clients.push_back(std::async(std::launch::async, [&token] {
      int good = 0;
      for (int k = 0; k < 5; ++k) {
        HttpReply r = get("/frame?token=" + token + "&w=640&q=40");
        auto pic = decodeJPEG(r.body);
        good += r.status == 200 && pic && pic->width == 640 && pic->height == 360;
      }
      return good;
    }));
  for (auto& cl : clients) EXPECT_EQ(cl.get(), 5);
}

TEST(FrameE2E, UnchangedFramesAreNotSentAgain) {
  Xvfb xvfb("1280x720x24");
  ASSERT_TRUE(xvfb.ok()) << xvfb.messages();
  ASSERT_TRUE(paintRoot(xvfb.display(), {{{0, 0, 1280, 720}, 30, 30, 200}}));
  auto kovi = start(xvfb.display());
  std::string token = tokenOf(*kovi);
  Connection c;
  ASSERT_TRUE(c.ok());
  auto ask = [&](const std::string& tag) {
    c.send("GET /frame?token=" + token + "&w=640 HTTP/1.1\r\nHost: x\r\n" +
           (tag.empty() ? "" : "If-None-Match: " + tag + "\r\n") + "\r\n");
    return c.readReply();
  };
  HttpReply first = ask("");
  ASSERT_EQ(first.status, 200);
  std::string tag = first.header("etag");
  ASSERT_FALSE(tag.empty());
  HttpReply second = ask("");  // no tag: the whole frame, as always
  ASSERT_EQ(second.status, 200);
  EXPECT_TRUE(second.body == first.body);
  tag = second.header("etag");

  // On the same kept-alive connection: no body, and the next request reads fine.
  for (int i = 0; i < 3; ++i) {
    HttpReply same = ask(tag);
    EXPECT_EQ(same.status, 304);
    EXPECT_FALSE(same.has("content-length"));
    EXPECT_EQ(same.header("etag"), tag);
  }
  ASSERT_TRUE(paintArea(xvfb.display(), {{600, 300, 700, 400}, 250, 250, 250}));
  HttpReply changed = ask(tag);
  ASSERT_EQ(changed.status, 200);
  EXPECT_NE(changed.header("etag"), tag);
  auto pic = decodeJPEG(changed.body);
  ASSERT_TRUE(pic);
  EXPECT_TRUE(pic->near(325, 175, {250, 250, 250}, 12));
}

TEST(FrameE2E, DisplayLeftOfTheFirst) {
  Xvfb xvfb("3200x1080x24");
  ASSERT_TRUE(xvfb.ok()) << xvfb.messages();
  ASSERT_TRUE(setMonitor(xvfb.display(), "A", {1280, 0, 3200, 1080}, "screen"));
  ASSERT_TRUE(setMonitor(xvfb.display(), "B", {0, 0, 1280, 1024}, "none"));
  ASSERT_TRUE(paintRoot(xvfb.display(), {{{0, 0, 1280, 1080}, 30, 200, 30}, {{1280, 0, 3200, 1080}, 200, 30, 30}}));
  auto kovi = start(xvfb.display());
  std::string token = tokenOf(*kovi);
  EXPECT_EQ(get("/monitors?token=" + token).body,
            R"({"monitors":[{"id":1,"left":0,"top":0,"width":1920,"height":1080,"primary":true},)"
            R"({"id":2,"left":-1280,"top":0,"width":1280,"height":1024,"primary":false}]})");
  auto one = decodeJPEG(get("/frame?token=" + token + "&mon=1").body);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->height, 540);
  EXPECT_TRUE(one->near(20, 20, {200, 30, 30}, 12));
  EXPECT_TRUE(one->near(940, 520, {200, 30, 30}, 12));
  auto two = decodeJPEG(get("/frame?token=" + token + "&mon=2&w=1280").body);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->height, 1024);
  EXPECT_TRUE(two->near(1260, 1000, {30, 200, 30}, 12));
}

// Takes the count from Linux's /proc status text. The label is 8 characters long, and stoi skips
// the white space after it. The result is -1 if the file can't be read or has no such line.
int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

// Frames fetched one after another on one kept-alive connection, sorted by
// what they show.
struct Watcher {
  enum Kind { before, standby, after, other, failed };
  // Indexed by Kind. The counters are atomic because the test reads and resets them while the
  // thread is still adding. They are declared before the thread, so they are zeroed before it
  // starts.
  std::array<std::atomic<int>, 5> seen{};
  std::thread thread;
  // The token is copied into the thread, but stop is held by reference and must outlive the
  // watcher.
  Watcher(const std::string& token, std::atomic<bool>& stop)
      : thread([this, token, &stop] {
          auto c = std::make_unique<Connection>();
          while (!stop) {
            c->send("GET /frame?token=" + token + "&w=640 HTTP/1.1\r\nHost: x\r\n\r\n");
            HttpReply r = c->readReply(false, std::chrono::seconds(10));
            auto pic = r.status == 200 ? decodeJPEG(r.body) : std::nullopt;
            // A status other than 200 or an undecodable body counts as a failure. The connection
            // is replaced so that the loop can go on from a clean state.
            if (!pic) {
              ++seen[failed];
              c = std::make_unique<Connection>();
            } else if (pic->width == 960 && pic->near(0, 0, {20, 20, 28}, 4)) {
              ++seen[standby];
            } else if (pic->width == 640 && pic->near(160, 90, {200, 30, 30}, 12)) {
              ++seen[before];
            } else if (pic->width == 640 && pic->near(160, 90, {30, 200, 30}, 12)) {
              ++seen[after];
            } else {
              ++seen[other];  // the new server before it is painted
            }
          }
        }) {}
  // The join waits until the loop has seen stop and finished the request in hand, so the counters
  // outlive their last use.
  ~Watcher() { thread.join(); }
};

TEST(FrameE2E, LostXServerCostsStandbyFramesOnly) {
  // A display number far above those that parallel tests' servers take
  // (the lowest free), so that none takes it while it is down.
  const std::vector<std::string> high{":" + std::to_string(300 + ::getpid() % 600)};
  auto first = std::make_unique<Xvfb>("1280x720x24", high);
  ASSERT_TRUE(first->ok());
  const std::string display = first->display();
  ASSERT_TRUE(paintRoot(display, {{{0, 0, 1280, 720}, 200, 30, 30}}));
  auto kovi = start(display);
  std::string token = tokenOf(*kovi);
  ASSERT_EQ(get("/frame?token=" + token).status, 200);
  const int idle = threadsOf(kovi->pid());

  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> stop{false};
    {
      std::vector<std::unique_ptr<Watcher>> watchers;
      for (int i = 0; i < 4; ++i) watchers.push_back(std::make_unique<Watcher>(token, stop));
      auto all = [&](Watcher::Kind k) {
        return std::all_of(watchers.begin(), watchers.end(), [k](auto& w) { return w->seen[k] > 0; });
      };
      auto waitFor = [&](Watcher::Kind k) {
        for (int i = 0; i < 400 && !all(k); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return all(k);
      };
      ASSERT_TRUE(waitFor(round == 0 ? Watcher::before : Watcher::after));
      // The server goes away with frames in flight: every watcher gets the
      // stand-by picture, never a failure. Then it comes back on the same
      // display, painted afresh.
      for (auto& w : watchers) w->seen[Watcher::standby] = 0;
      first.reset();
      EXPECT_TRUE(waitFor(Watcher::standby)) << "round " << round;
      first = std::make_unique<Xvfb>("1280x720x24", std::vector<std::string>{display});
      ASSERT_EQ(first->display(), display);
      ASSERT_TRUE(paintRoot(display, {{{0, 0, 1280, 720}, 30, 200, 30}}));
      for (auto& w : watchers) w->seen[Watcher::after] = 0;
      EXPECT_TRUE(waitFor(Watcher::after)) << "round " << round << ": " << [&] {
        std::string counts;
        for (auto& w : watchers)
          for (auto& n : w->seen) counts += std::to_string(n) + (&n == &w->seen.back() ? "; " : ",");
        return counts;
      }();
      stop = true;
      for (auto& w : watchers) EXPECT_EQ(w->seen[Watcher::failed], 0);
    }
    // No thread is left behind once the watchers' connections have closed.
    int now = threadsOf(kovi->pid());
    for (int i = 0; i < 100 && now > idle; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = threadsOf(kovi->pid());
    }
    EXPECT_LE(now, idle) << "round " << round;
  }
}

}  // namespace
}  // namespace kovi::test
