// The Wayland screen source against a real compositor: headless sway.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "backends/wlroots/wayland_source.hpp"
#include "desktop/screen_source.hpp"
#include "sway.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;

// A floating probe window at a known place on the first output.
const std::string probeRule =
    "for_window [app_id=\"probe\"] floating enable, resize set 400 300, move position 100 50\n";

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

Rgb pixel(const CapturedImage& img, int x, int y) {
  const uint8_t* p = img.pixels + y * img.stride + x * 4;
  return {p[2], p[1], p[0]};
}

std::unique_ptr<ScreenSource> connect(const Sway& sway) {
  auto source = makeWaylandScreenSource(sway.runtimeDir() + "/" + sway.display());
  EXPECT_TRUE(source) << source.error();
  return source ? std::move(*source) : nullptr;
}

// Waits until the probe window's colour shows at (x, y) of `r`.
bool waitForColour(ScreenSource& source, const Rect& r, int x, int y, Rgb want) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto shot = source.capture(r);
    if (shot && pixel(*shot, x, y) == want) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(Wayland, DisplaysAreTheOutputsAtTheirLogicalPlaces) {
  Sway sway({{1280, 720, 0, 0}, {1920, 1080, 1280, 0}});
  ASSERT_TRUE(sway.ok()) << sway.log();
  auto source = connect(sway);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->displayCount(), 2);
  EXPECT_EQ(source->displayBounds(0), (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(source->displayBounds(1), (Rect{1280, 0, 3200, 1080}));
  EXPECT_EQ(source->displayBounds(2), Rect{});
  EXPECT_EQ(source->desktopOrigin(), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(Wayland, DesktopCountsFromTheFirstOutputsCorner) {
  // A scaled output: its logical size is the mode divided by the scale.
  Sway sway({{1280, 720, 640, 360}, {1280, 720, 0, 0}}, "output HEADLESS-2 scale 2\n");
  ASSERT_TRUE(sway.ok()) << sway.log();
  auto source = connect(sway);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->displayCount(), 2);
  EXPECT_EQ(source->desktopOrigin(), (std::pair<int64_t, int64_t>{640, 360}));
  EXPECT_EQ(source->displayBounds(0), (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(source->displayBounds(1), (Rect{-640, -360, 0, 0}));

  // The scaled output's frame comes at twice the size and is brought to
  // the logical one; a rectangle over both outputs' corners and the gap
  // between them is black where no output is.
  auto scaled = source->capture({0, 0, 640, 360});
  ASSERT_TRUE(scaled) << scaled.error();
  EXPECT_EQ(scaled->width, 640);
  EXPECT_EQ(scaled->height, 360);
  Rgb background = pixel(*scaled, 639, 359);
  ASSERT_NE(background, (Rgb{0, 0, 0})) << "an output's empty background must differ from the black off every output";
  auto unscaled = source->capture({640, 360, 700, 400});
  ASSERT_TRUE(unscaled) << unscaled.error();
  EXPECT_EQ(pixel(*unscaled, 0, 0), background);
  auto both = source->capture({600, 340, 680, 380});
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(pixel(*both, 10, 10), background);   // scaled output
  EXPECT_EQ(pixel(*both, 70, 30), background);   // first output
  EXPECT_EQ(pixel(*both, 70, 10), (Rgb{0, 0, 0}));  // neither
  EXPECT_EQ(pixel(*both, 10, 30), (Rgb{0, 0, 0}));
}

TEST(Wayland, CaptureShowsTheWindowAtItsPlaceAndSize) {
  Sway sway({{1280, 720, 0, 0}, {1920, 1080, 1280, 0}}, probeRule);
  ASSERT_TRUE(sway.ok()) << sway.log();
  KoviProcess probe(sway.client({probeBinary(), "--app-id", "probe", "--color", "3366cc"}));
  ASSERT_TRUE(probe.waitForOutput("ready 400 300")) << probe.out() << probe.err() << sway.log();
  auto source = connect(sway);
  ASSERT_TRUE(source);
  const Rgb blue{0x33, 0x66, 0xcc};

  // The first output whole: handed out without a copy.
  Rect first{0, 0, 1280, 720};
  ASSERT_TRUE(waitForColour(*source, first, 300, 200, blue));
  auto shot = source->capture(first);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, 1280);
  EXPECT_EQ(shot->height, 720);
  Rgb background = pixel(*shot, 50, 25);
  EXPECT_NE(background, blue);
  struct Probe {
    int x, y;
    bool inside;
  };
  for (auto [x, y, inside] : {Probe{100, 50, true}, Probe{499, 349, true}, Probe{99, 50, false},
                              Probe{100, 49, false}, Probe{500, 200, false}, Probe{300, 350, false}}) {
    EXPECT_EQ(pixel(*shot, x, y), inside ? blue : background) << x << "," << y;
  }

  // A rectangle over both outputs and past the desktop's edge: the window at
  // its offset, the part below the first output black.
  Rect wide{90, 40, 1290, 740};
  auto across = source->capture(wide);
  ASSERT_TRUE(across) << across.error();
  EXPECT_EQ(across->width, 1200);
  EXPECT_EQ(across->height, 700);
  EXPECT_EQ(pixel(*across, 10, 10), blue);
  EXPECT_EQ(pixel(*across, 9, 10), background);
  EXPECT_EQ(pixel(*across, 500, 690), (Rgb{0, 0, 0}));   // below the first output
  EXPECT_EQ(pixel(*across, 1195, 690), background);      // on the second

  // Holding an image does not let the next capture write into it.
  auto held = source->capture(first);
  ASSERT_TRUE(held);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(source->capture(first));
  EXPECT_EQ(pixel(*held, 300, 200), blue);
}

TEST(Wayland, AnOutputAddedLaterIsListed) {
  Sway sway;
  ASSERT_TRUE(sway.ok()) << sway.log();
  auto source = connect(sway);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->displayCount(), 1);
  auto r = sway.swaymsg({"create_output"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  sway.swaymsg({"output", "HEADLESS-2", "resolution", "1024x768", "position", "1280", "0"});
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (source->displayBounds(1) != Rect{1280, 0, 2304, 768} && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(source->displayCount(), 2);
  EXPECT_EQ(source->displayBounds(1), (Rect{1280, 0, 2304, 768}));
  auto shot = source->capture({1280, 0, 2304, 768});
  EXPECT_TRUE(shot) << shot.error();
}

TEST(Wayland, NoCompositorIsAClearFailure) {
  auto source = makeWaylandScreenSource("/nonexistent/wayland-9");
  ASSERT_FALSE(source);
  EXPECT_NE(source.error().find("cannot connect"), std::string::npos) << source.error();
}

TEST(Wayland, ALostCompositorFailsCallsThenTheSourceConnectsAgain) {
  Sway sway;
  ASSERT_TRUE(sway.ok()) << sway.log();
  std::string socket = sway.display();
  auto source = connect(sway);
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->capture({0, 0, 64, 64}));
  sway.stop();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(source->capture({0, 0, 64, 64}));
  EXPECT_EQ(source->displayCount(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  sway.restart();
  ASSERT_TRUE(sway.ok()) << sway.log();
  ASSERT_EQ(sway.display(), socket);
  EXPECT_EQ(source->displayCount(), 1);
  EXPECT_EQ(source->displayBounds(0), (Rect{0, 0, 1280, 720}));
  EXPECT_TRUE(source->capture({0, 0, 64, 64}));
}

TEST(Wayland, AFrozenCompositorFailsCallsInBoundedTime) {
  Sway sway;
  ASSERT_TRUE(sway.ok()) << sway.log();
  auto source = connect(sway);
  ASSERT_TRUE(source);
  ::kill(sway.pid(), SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(source->capture({0, 0, 64, 64}));
  EXPECT_FALSE(source->capture({0, 0, 64, 64}));
  auto took = std::chrono::steady_clock::now() - start;
  ::kill(sway.pid(), SIGCONT);
  EXPECT_LT(took, 6s);
  // Once it runs again, so does the capture.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  bool back = false;
  while (!back && std::chrono::steady_clock::now() < deadline) back = source->capture({0, 0, 64, 64}).has_value();
  EXPECT_TRUE(back);
}

}  // namespace
}  // namespace kovi::test
