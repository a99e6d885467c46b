// The X11 screen source under the screen view: the display list and whole
// frames on a real X server (Xvfb).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <memory>

#include "decode.hpp"
#include "kovi_process.hpp"
#include "fake_screen_source.hpp"
#include "backends/x11/x11_source.hpp"
#include "screen/frame.hpp"
#include "screen/monitors.hpp"
#include "screen/standby.hpp"
#include "desktop/screen_source.hpp"
#include "wait.hpp"
#include "x_scene.hpp"
#include "xvfb.hpp"

namespace kovi {
namespace {

using test::decodeJPEG;
using test::Fill;
using test::Picture;
using test::ScopedScreenSource;
using test::Xvfb;

const Picture::Color red{230, 20, 20}, green{20, 200, 40}, blue{30, 40, 220}, white{250, 250, 250},
    black{0, 0, 0};

Fill fill(Rect r, Picture::Color c) {
  return {r, static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)};
}

// An Xvfb of one screen with a source that reads it.
struct Screen {
  explicit Screen(const std::string& size, ScreenQuery query = ScreenQuery::automatic)
      : xvfb(size + "x24") {
    source = makeX11ScreenSource(xvfb.display(), query);
  }
  Xvfb xvfb;
  std::unique_ptr<ScreenSource> source;
};

std::vector<Rect> boundsOf(ScreenSource& s) {
  std::vector<Rect> out;
  for (int i = 0, n = s.displayCount(); i < n; ++i) out.push_back(s.displayBounds(i));
  return out;
}

std::optional<Picture> frame(const char* selector, int64_t width, int64_t quality = 90) {
  return decodeJPEG(captureFrame(selector, width, quality));
}

TEST(X11, OneDisplayQuadrantsScaled) {
  Screen s("1920x1080");
  ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
  ASSERT_TRUE(test::paintRoot(s.xvfb.display(), {fill({0, 0, 960, 540}, red), fill({960, 0, 1920, 540}, green),
                                                 fill({0, 540, 960, 1080}, blue), fill({960, 540, 1920, 1080}, white)}));
  EXPECT_EQ(boundsOf(*s.source), (std::vector<Rect>{{0, 0, 1920, 1080}}));
  EXPECT_EQ(s.source->desktopOrigin(), std::make_pair(int64_t{0}, int64_t{0}));
  ScopedScreenSource use(*s.source);
  EXPECT_EQ(getMonitors(), (std::vector<monitor>{defaultMonitor}));

  auto pic = frame("", 960, 52);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 960);
  EXPECT_EQ(pic->height, 540);
  EXPECT_TRUE(pic->near(240, 135, red, 12));
  EXPECT_TRUE(pic->near(720, 135, green, 12));
  EXPECT_TRUE(pic->near(240, 405, blue, 12));
  EXPECT_TRUE(pic->near(720, 405, white, 12));

  auto small = frame("primary", 1);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 320);
  EXPECT_EQ(small->height, 180);
  EXPECT_TRUE(small->near(80, 45, red, 12));
}

// A server without MIT-SHM (like a remote one): plain GetImage.
TEST(X11, WithoutSharedMemory) {
  Xvfb xvfb("1366x768x24", {"-extension", "MIT-SHM"});
  ASSERT_TRUE(xvfb.ok()) << xvfb.messages();
  ASSERT_TRUE(test::paintRoot(xvfb.display(), {fill({0, 0, 683, 768}, red), fill({683, 0, 1366, 768}, blue)}));
  auto source = makeX11ScreenSource(xvfb.display());
  ScopedScreenSource use(*source);
  for (int i = 0; i < 2; ++i) {
    auto pic = frame("", 960);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 960);
    EXPECT_EQ(pic->height, 539);
    EXPECT_TRUE(pic->near(200, 270, red, 12));
    EXPECT_TRUE(pic->near(760, 270, blue, 12));
  }
}

TEST(X11, WorkedSizes) {
  {
    Screen s("1366x768");
    ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
    ScopedScreenSource use(*s.source);
    auto pic = frame("", 960);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 960);
    EXPECT_EQ(pic->height, 539);
  }
  {
    Screen s("1280x1024");
    ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
    ASSERT_TRUE(test::paintRoot(s.xvfb.display(), {fill({0, 0, 1280, 1024}, blue), fill({1270, 1014, 1280, 1024}, white)}));
    ScopedScreenSource use(*s.source);
    auto pic = frame("", 1920);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 1280);
    EXPECT_EQ(pic->height, 1024);
    EXPECT_TRUE(pic->near(5, 5, blue, 12));
    EXPECT_TRUE(pic->near(1275, 1019, white, 12));  // the last pixels are captured too
  }
}

TEST(X11, QualityClampingShowsInTheOutput) {
  Screen s("1280x720");
  ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
  std::vector<Fill> stripes;
  for (int i = 0; i < 64; ++i)
    stripes.push_back(fill({i * 20, 0, i * 20 + 10, 720}, {i * 4, 255 - i * 4, (i * 37) % 256}));
  ASSERT_TRUE(test::paintRoot(s.xvfb.display(), stripes));
  ScopedScreenSource use(*s.source);
  std::string q1 = captureFrame("", 960, 1), q30 = captureFrame("", 960, 30);
  std::string q90 = captureFrame("", 960, 90), q100 = captureFrame("", 960, 100);
  EXPECT_EQ(q1, q30);
  EXPECT_EQ(q100, q90);
  EXPECT_LT(q30.size(), q90.size());
}

// Two 1920x1080 displays side by side on one 3840x1080 screen.
TEST(X11, SideBySide) {
  for (ScreenQuery query : {ScreenQuery::randr, ScreenQuery::xinerama}) {
    Screen s("3840x1080", query);
    ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
    ASSERT_TRUE(test::setMonitor(s.xvfb.display(), "A", {0, 0, 1920, 1080}, "screen"));
    ASSERT_TRUE(test::setMonitor(s.xvfb.display(), "B", {1920, 0, 3840, 1080}, "none"));
    ASSERT_TRUE(test::paintRoot(s.xvfb.display(), {fill({0, 0, 1920, 1080}, red), fill({1920, 0, 3840, 1080}, blue)}));
    ScopedScreenSource use(*s.source);
    EXPECT_EQ(getMonitors(), (std::vector<monitor>{{1, 0, 0, 1920, 1080, true}, {2, 1920, 0, 1920, 1080, false}}))
        << static_cast<int>(query);

    auto all = frame("all", 960);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->width, 960);
    EXPECT_EQ(all->height, 270);
    EXPECT_TRUE(all->near(200, 135, red, 12));
    EXPECT_TRUE(all->near(760, 135, blue, 12));
    auto two = frame("2", 960);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->height, 540);
    EXPECT_TRUE(two->near(10, 10, blue, 12));
    EXPECT_TRUE(two->near(950, 530, blue, 12));
  }
}

// The server lists first a display at root x 1280; a smaller one lies left
// of it at the root origin. Desktop coordinates start at the first display,
// root coordinates at the root window.
TEST(X11, DisplayLeftOfTheFirst) {
  for (ScreenQuery query : {ScreenQuery::randr, ScreenQuery::xinerama}) {
    Screen s("3200x1080", query);
    ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
    ASSERT_TRUE(test::setMonitor(s.xvfb.display(), "A", {1280, 0, 3200, 1080}, "screen"));
    ASSERT_TRUE(test::setMonitor(s.xvfb.display(), "B", {0, 0, 1280, 1024}, "none"));
    ASSERT_TRUE(test::paintRoot(s.xvfb.display(), {fill({0, 0, 1280, 1080}, green), fill({1280, 0, 3200, 1080}, red),
                                                   fill({1280, 0, 1300, 20}, white)}));
    ScopedScreenSource use(*s.source);
    EXPECT_EQ(getMonitors(), (std::vector<monitor>{{1, 0, 0, 1920, 1080, true}, {2, -1280, 0, 1280, 1024, false}}));
    EXPECT_EQ(resolveMonitor("all"), (monitor{0, -1280, 0, 3200, 1080, false}));
    EXPECT_EQ(desktopToRoot(0, 0), std::make_pair(int64_t{1280}, int64_t{0}));
    EXPECT_EQ(desktopToRoot(-1280, 100), std::make_pair(int64_t{0}, int64_t{100}));

    // Display 1 is all red with its white corner mark at its own top-left.
    auto one = frame("1", 1920);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->width, 1920);
    EXPECT_TRUE(one->near(5, 5, white, 12));
    EXPECT_TRUE(one->near(100, 500, red, 12));
    EXPECT_TRUE(one->near(1900, 1000, red, 12));
    auto two = frame("2", 1280);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->height, 1024);
    EXPECT_TRUE(two->near(10, 10, green, 12));
    EXPECT_TRUE(two->near(1270, 1000, green, 12));
    auto all = frame("all", 3200);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->width, 3200);
    EXPECT_TRUE(all->near(600, 500, green, 12));
    EXPECT_TRUE(all->near(2500, 500, red, 12));
  }
}

TEST(X11, MirroredDisplaysAreBothPrimary) {
  Screen s("1920x1080");
  ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
  ASSERT_TRUE(test::setMonitor(s.xvfb.display(), "A", {0, 0, 1920, 1080}, "screen"));
  ASSERT_TRUE(test::setMonitor(s.xvfb.display(), "B", {0, 0, 1280, 720}, "none"));
  ScopedScreenSource use(*s.source);
  EXPECT_EQ(getMonitors(), (std::vector<monitor>{{1, 0, 0, 1920, 1080, true}, {2, 0, 0, 1280, 720, true}}));
  EXPECT_EQ(resolveMonitor("primary").ID, 1);
}

TEST(X11, OffRootPartsAreBlack) {
  Screen s("640x480");
  ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
  ASSERT_TRUE(test::paintRoot(s.xvfb.display(), {fill({0, 0, 640, 480}, white)}));
  auto at = [](const CapturedImage& img, int x, int y) {
    const uint8_t* p = img.pixels + y * img.stride + x * 4;
    return Picture::Color{p[2], p[1], p[0]};
  };
  auto same = [](Picture::Color a, Picture::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; };

  auto part = s.source->capture({-100, -50, 200, 100});
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(part->width, 300);
  EXPECT_EQ(part->height, 150);
  EXPECT_TRUE(same(at(*part, 10, 10), black));
  EXPECT_TRUE(same(at(*part, 150, 20), black));   // above the root
  EXPECT_TRUE(same(at(*part, 50, 80), black));    // left of the root
  EXPECT_TRUE(same(at(*part, 100, 50), {250, 250, 250}));
  EXPECT_TRUE(same(at(*part, 299, 149), {250, 250, 250}));

  auto beyond = s.source->capture({600, 400, 700, 500});
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(same(at(*beyond, 39, 79), {250, 250, 250}));
  EXPECT_TRUE(same(at(*beyond, 40, 80), black));

  auto outside = s.source->capture({5000, 5000, 5010, 5010});
  ASSERT_TRUE(outside);
  EXPECT_TRUE(same(at(*outside, 5, 5), black));

  auto inside = s.source->capture({10, 20, 110, 70});
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->width, 100);
  EXPECT_TRUE(same(at(*inside, 99, 49), {250, 250, 250}));
}

TEST(X11, NoDisplayGivesTheDefaultAndStandby) {
  // A display number with no server behind it.
  auto source = makeX11ScreenSource(":64999");
  EXPECT_EQ(source->displayCount(), 0);
  EXPECT_EQ(source->displayBounds(0), Rect{});
  EXPECT_FALSE(source->capture({0, 0, 1920, 1080}));
  ScopedScreenSource use(*source);
  EXPECT_EQ(getMonitors(), (std::vector<monitor>{defaultMonitor}));
  EXPECT_EQ(resolveMonitor("all"), (monitor{0, 0, 0, 1920, 1080, false}));
  for (int64_t w : {1, 960, 4000})
    for (int64_t q : {1, 52, 100}) EXPECT_EQ(captureFrame("", w, q), placeholderJPEG());
}

TEST(X11, DisplayUnset) {
  const char* saved = std::getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  auto source = makeX11ScreenSource();
  EXPECT_EQ(source->displayCount(), 0);
  EXPECT_FALSE(source->capture({0, 0, 100, 100}));
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
}

TEST(X11, LostServerEndsOnlyTheConnection) {
  // A display number no parallel test's server takes while this one is
  // gone: the source would reach that server instead.
  auto xvfb = std::make_unique<Xvfb>("800x600x24", std::vector<std::string>{":" + std::to_string(900 + ::getpid() % 90)});
  ASSERT_TRUE(xvfb->ok());
  auto source = makeX11ScreenSource(xvfb->display());
  ASSERT_EQ(source->displayCount(), 1);
  ASSERT_TRUE(source->capture({0, 0, 800, 600}));
  xvfb.reset();  // the server goes away under open connections
  EXPECT_FALSE(source->capture({0, 0, 800, 600}));
  EXPECT_EQ(source->displayCount(), 0);
  EXPECT_FALSE(source->capture({0, 0, 800, 600}));
}

TEST(X11, LostServerComesBackOnTheSameDisplay) {
  // A display number far above those that parallel tests' servers take
  // (the lowest free), so that none takes it while it is down.
  const std::vector<std::string> high{":" + std::to_string(300 + ::getpid() % 600)};
  auto xvfb = std::make_unique<Xvfb>("800x600x24", high);
  ASSERT_TRUE(xvfb->ok());
  const std::string display = xvfb->display();
  auto source = makeX11ScreenSource(display);
  ASSERT_TRUE(source->capture({0, 0, 800, 600}));
  xvfb.reset();
  EXPECT_FALSE(source->capture({0, 0, 800, 600}));
  xvfb = std::make_unique<Xvfb>("640x480x24", std::vector<std::string>{display});
  ASSERT_EQ(xvfb->display(), display);
  EXPECT_EQ(boundsOf(*source), (std::vector<Rect>{{0, 0, 640, 480}}));
  auto shot = source->capture({0, 0, 640, 480});
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 640);
}

TEST(X11, FrozenServerCallsGiveUpAndRecover) {
  using namespace std::chrono_literals;
  Screen s("800x600");
  ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
  ASSERT_TRUE(s.source->capture({0, 0, 800, 600}));
  ASSERT_EQ(s.source->displayCount(), 1);
  ::kill(s.xvfb.pid(), SIGSTOP);
  // The first call on each connection waits out its limit and fails; the
  // kept display list is no longer trusted once it is old, and the list call
  // that then asks the server fails the same way.
  EXPECT_FALSE(s.source->capture({0, 0, 800, 600}));
  EXPECT_TRUE(test::waitFor([&] { return s.source->displayCount() == 0; }, 30s));
  // Both connections are now stuck past the limit: later calls fail at once
  // instead of each waiting out the limit behind the stuck one.
  std::vector<std::future<std::chrono::steady_clock::duration>> calls;
  for (int i = 0; i < 6; ++i)
    calls.push_back(std::async(std::launch::async, [&s, i] {
      auto start = std::chrono::steady_clock::now();
      bool failed = i % 2 ? s.source->displayCount() == 0 : !s.source->capture({0, 0, 800, 600});
      EXPECT_TRUE(failed) << i;
      return std::chrono::steady_clock::now() - start;
    }));
  for (auto& c : calls) EXPECT_LT(c.get(), 1s);  // the limit is 2 s
  ::kill(s.xvfb.pid(), SIGCONT);
  EXPECT_TRUE(test::waitFor(
      [&] { return s.source->capture({0, 0, 800, 600}).has_value() && s.source->displayCount() == 1; }, 30s));
}

TEST(X11, ConcurrentFramesAndListings) {
  Screen s("1920x1080");
  ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
  ASSERT_TRUE(test::paintRoot(s.xvfb.display(), {fill({0, 0, 1920, 1080}, green)}));
  ScopedScreenSource use(*s.source);
  std::vector<std::future<bool>> work;
  for (int t = 0; t < 4; ++t)
    work.push_back(std::async(std::launch::async, [t] {
      bool ok = true;
      for (int i = 0; i < 10; ++i) {
        if (t % 2 == 0) {
          auto pic = frame("", 640 + 80 * t, 52);
          ok = ok && pic && pic->near(100, 100, green, 12);
        } else {
          ok = ok && getMonitors() == std::vector<monitor>{defaultMonitor};
        }
      }
      return ok;
    }));
  for (auto& w : work) EXPECT_TRUE(w.get());
}

// Counts the captures of the source it wraps.
class CountingSource : public ScreenSource {
 public:
  explicit CountingSource(ScreenSource& inner) : inner_(inner) {}
  int displayCount() override { return inner_.displayCount(); }
  Rect displayBounds(int index) override { return inner_.displayBounds(index); }
  std::pair<int64_t, int64_t> desktopOrigin() override { return inner_.desktopOrigin(); }
  std::optional<uint64_t> changeStamp(const Rect& r) override { return inner_.changeStamp(r); }
  std::expected<CapturedImage, std::string> capture(const Rect& r) override {
    ++captures;
    return inner_.capture(r);
  }
  std::atomic<int> captures{0};

 private:
  ScreenSource& inner_;
};

// Two 960x540 displays side by side, A red and B blue, the pointer parked
// on B's far corner.
struct TwoDisplays {
  TwoDisplays() : s("1920x540") {
    ok = s.xvfb.ok() && test::setMonitor(s.xvfb.display(), "A", {0, 0, 960, 540}, "screen") &&
         test::setMonitor(s.xvfb.display(), "B", {960, 0, 1920, 540}, "none") &&
         test::paintRoot(s.xvfb.display(), {fill({0, 0, 960, 540}, red), fill({960, 0, 1920, 540}, blue)}) &&
         test::movePointer(s.xvfb.display(), 1915, 535);
  }
  Screen s;
  bool ok = false;
};

TEST(X11, StillScreenReusesItsFrameUntilItsDisplayChanges) {
  TwoDisplays t;
  ASSERT_TRUE(t.ok);
  CountingSource counting(*t.s.source);
  ScopedScreenSource use(counting);
  frameFor("1", 960, 52);  // connects and starts watching
  Frame one = frameFor("1", 960, 52);
  Frame two = frameFor("2", 960, 52);
  int captured = counting.captures;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(frameFor("1", 960, 52).jpeg.get(), one.jpeg.get());
    EXPECT_EQ(frameFor("2", 960, 52).etag, two.etag);
  }
  EXPECT_EQ(counting.captures, captured);

  // Drawing on B changes B's frame at once, and A's not at all.
  ASSERT_TRUE(test::paintArea(t.s.xvfb.display(), fill({1400, 200, 1500, 300}, white)));
  EXPECT_EQ(frameFor("1", 960, 52).etag, one.etag);
  Frame twoAfter = frameFor("2", 960, 52);
  EXPECT_NE(twoAfter.etag, two.etag);
  auto pic = decodeJPEG(*twoAfter.jpeg);
  ASSERT_TRUE(pic);
  EXPECT_TRUE(pic->near(490, 250, white, 12));

  // One pixel at A's last corner is a change too, and so is the whole desktop's.
  Frame all = frameFor("all", 960, 52);
  ASSERT_TRUE(test::paintArea(t.s.xvfb.display(), fill({959, 539, 960, 540}, white)));
  EXPECT_NE(frameFor("1", 960, 52).etag, one.etag);
  EXPECT_NE(frameFor("all", 960, 52).etag, all.etag);
  EXPECT_EQ(frameFor("2", 960, 52).etag, twoAfter.etag);
}

TEST(X11, DisplayListFollowsTheServer) {
  Screen s("1920x540");
  ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
  ScopedScreenSource use(*s.source);
  EXPECT_EQ(getMonitors().size(), 1u);
  EXPECT_EQ(getMonitors().size(), 1u);
  ASSERT_TRUE(test::setMonitor(s.xvfb.display(), "A", {0, 0, 960, 540}, "screen"));
  ASSERT_TRUE(test::setMonitor(s.xvfb.display(), "B", {960, 0, 1920, 540}, "none"));
  // Monitors set by a client raise no event: they show within a moment.
  const std::vector<monitor> two{{1, 0, 0, 960, 540, true}, {2, 960, 0, 960, 540, false}};
  EXPECT_TRUE(test::waitFor([&] { return getMonitors() == two; }, std::chrono::seconds(5)));
  EXPECT_EQ(getMonitors(), two);

  ASSERT_EQ(test::runProgram({"/usr/bin/xrandr", "--delmonitor", "B"}, {{"DISPLAY", s.xvfb.display()}}).status, 0);
  EXPECT_TRUE(test::waitFor([&] { return getMonitors().size() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(getMonitors(), (std::vector<monitor>{{1, 0, 0, 960, 540, true}}));
}

// The darkest pixel of a picture's area, where the pointer's black outline
// shows on a light screen.
int darkestIn(const Picture& pic, int x0, int y0, int x1, int y1) {
  int darkest = 255 * 3;
  for (int y = std::max(y0, 0); y < std::min(y1, pic.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, pic.width); ++x) {
      auto c = pic.at(x, y);
      darkest = std::min(darkest, c.r + c.g + c.b);
    }
  return darkest;
}

TEST(X11, PointerDrawnWhereItIsAndOnlyThere) {
  Screen s("1920x540");
  ASSERT_TRUE(s.xvfb.ok()) << s.xvfb.messages();
  ASSERT_TRUE(test::setMonitor(s.xvfb.display(), "A", {0, 0, 960, 540}, "screen"));
  ASSERT_TRUE(test::setMonitor(s.xvfb.display(), "B", {960, 0, 1920, 540}, "none"));
  ASSERT_TRUE(test::paintRoot(s.xvfb.display(), {fill({0, 0, 1920, 540}, white)}));
  ScopedScreenSource use(*s.source);
  auto darkNear = [](const char* mon, int64_t width, int x, int y) {
    auto pic = decodeJPEG(captureFrame(mon, width, 90));
    return pic ? darkestIn(*pic, x - 12, y - 12, x + 12, y + 12) < 200 : false;
  };

  ASSERT_TRUE(test::movePointer(s.xvfb.display(), 300, 200));
  captureFrame("1", 960, 90);
  EXPECT_TRUE(darkNear("1", 960, 300, 200));
  EXPECT_FALSE(darkNear("1", 960, 600, 400));
  EXPECT_TRUE(darkNear("1", 480, 150, 100));  // scaled with the picture

  // It moves with xdotool, in the very next frame.
  ASSERT_TRUE(test::movePointer(s.xvfb.display(), 600, 400));
  EXPECT_TRUE(darkNear("1", 960, 600, 400));
  EXPECT_FALSE(darkNear("1", 960, 300, 200));

  // On B it is drawn in B's frame and not in A's, even at A's edge.
  ASSERT_TRUE(test::movePointer(s.xvfb.display(), 962, 270));
  EXPECT_TRUE(darkNear("2", 960, 2, 270));
  auto a = decodeJPEG(captureFrame("1", 960, 90));
  ASSERT_TRUE(a);
  EXPECT_GT(darkestIn(*a, 0, 0, 960, 540), 600);
  EXPECT_TRUE(darkNear("all", 1920, 962, 270));
}

}  // namespace
}  // namespace kovi
