// "/monitors" and "/frame" of the real program, with and without an X server.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "decode.hpp"
#include "http_client.hpp"
#include "kovi_process.hpp"
#include "x_scene.hpp"
#include "xvfb.hpp"

namespace kovi::test {
namespace {

std::string tokenOf(KoviProcess&) {
  std::string token = fetchPairingToken();
  EXPECT_EQ(token.size(), 22u);
  return token;
}

std::unique_ptr<KoviProcess> start(std::optional<std::string> display) {
  auto kovi = std::make_unique<KoviProcess>(
      ProcessOptions{.env = {{"DISPLAY", display}, {"PATH", "/nonexistent"}}});
  EXPECT_TRUE(kovi->waitReady()) << kovi->err();
  return kovi;
}

TEST(FrameE2E, RefusedWithoutTheToken) {
  auto kovi = start(std::nullopt);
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
  EXPECT_EQ(pic->width, 960);
  EXPECT_EQ(pic->height, 540);
  EXPECT_TRUE(pic->near(0, 0, {20, 20, 28}, 3));
}

TEST(FrameE2E, FramesOfAnXServer) {
  Xvfb xvfb("1920x1080x24");
  ASSERT_TRUE(xvfb.ok());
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

TEST(FrameE2E, DisplayLeftOfTheFirst) {
  Xvfb xvfb("3200x1080x24");
  ASSERT_TRUE(xvfb.ok());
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

}  // namespace
}  // namespace kovi::test
