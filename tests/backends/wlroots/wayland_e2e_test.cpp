// "/monitors" and "/frame" of the real program in a Wayland session:
// headless sway, the program run as the session's account.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "decode.hpp"
#include "http_client.hpp"
#include "kovi_process.hpp"
#include "sway.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* twoOutputs =
    R"({"monitors":[{"id":1,"left":0,"top":0,"width":1280,"height":720,"primary":true},)"
    R"({"id":2,"left":1280,"top":0,"width":1920,"height":1080,"primary":false}]})";

TEST(WaylandE2E, FramesAndDisplaysOfTheCompositor) {
  Sway sway({{1280, 720, 0, 0}, {1920, 1080, 1280, 0}},
            "for_window [app_id=\"probe\"] floating enable, resize set 400 300, move position 100 50\n");
  ASSERT_TRUE(sway.ok()) << sway.log();
  KoviProcess probe(sway.client({probeBinary(), "--app-id", "probe", "--color", "3366cc"}));
  ASSERT_TRUE(probe.waitForOutput("ready 400 300")) << probe.out() << probe.err();
  // An X server's name in the environment too: the Wayland session wins.
  auto options = sway.client({koviBinary()});
  options.env["DISPLAY"] = ":97";
  KoviProcess kovi(options);
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  std::string token = fetchPairingToken();

  EXPECT_EQ(get("/monitors?token=" + token).body, twoOutputs);

  // The first output at its own size: the window's colour where it lies.
  const Picture::Color blue{0x33, 0x66, 0xcc};
  std::optional<Picture> one;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    one = decodeJPEG(get("/frame?token=" + token + "&mon=1&w=1280&q=90").body);
  } while ((!one || !one->near(300, 200, blue, 12)) && std::chrono::steady_clock::now() < deadline &&
           (std::this_thread::sleep_for(50ms), true));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->width, 1280);
  EXPECT_EQ(one->height, 720);
  Picture::Color outside = one->at(40, 20);
  struct Point {
    int x, y;
    bool inside;
  };
  for (auto [x, y, inside] : {Point{104, 54, true}, Point{495, 345, true}, Point{300, 200, true},
                              Point{94, 200, false}, Point{300, 44, false}, Point{506, 200, false},
                              Point{300, 356, false}}) {
    EXPECT_TRUE(one->near(x, y, inside ? blue : outside, 12)) << x << "," << y;
  }
  EXPECT_FALSE(one->near(40, 20, blue, 60));

  // The second output: no window there.
  auto two = decodeJPEG(get("/frame?token=" + token + "&mon=2&w=960").body);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->width, 960);
  EXPECT_EQ(two->height, 540);
  EXPECT_TRUE(two->near(480, 270, outside, 12));

  // An output added while the program runs is listed and shown.
  auto r = sway.swaymsg({"create_output"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = sway.swaymsg({"output", "HEADLESS-3", "resolution", "1024x768", "position", "0", "720"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string want = std::string(twoOutputs, std::string(twoOutputs).size() - 2) +
                     R"(,{"id":3,"left":0,"top":720,"width":1024,"height":768,"primary":false}]})";
  std::string got;
  deadline = std::chrono::steady_clock::now() + 5s;
  while ((got = get("/monitors?token=" + token).body) != want && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(got, want);
  auto three = decodeJPEG(get("/frame?token=" + token + "&mon=3&w=1024").body);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->height, 768);
}

}  // namespace
}  // namespace kovi::test
