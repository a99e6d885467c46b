// The PipeWire screen source against a private PipeWire daemon with
// WirePlumber, fed by video source nodes that send a frame only when the
// test paints, as a compositor's screen cast sends one only on damage.
#include <gtest/gtest.h>
#include <spa/param/video/raw.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pipewire.hpp"
#include "backends/portal/pipewire_source.hpp"
#include "desktop/screen_source.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }

Rgb pixel(const CapturedImage& img, int x, int y) {
  const uint8_t* p = img.pixels + y * img.stride + x * 4;
  return {p[2], p[1], p[0]};
}
Rgb rgbOf(uint32_t c) { return {static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF)}; }

constexpr uint32_t blue = 0x3366CC, orange = 0xE07020, green = 0x20A040;

class PipeWireSource : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.ok()) << daemon.log(); }
  std::unique_ptr<ScreenSource> open(std::vector<ScreenStream> streams) {
    int fd = daemon.connect();
    EXPECT_GE(fd, 0);
    auto source = makePipeWireScreenSource(UniqueFd(fd), std::move(streams));
    EXPECT_TRUE(source) << source.error() << daemon.log();
    return source ? std::move(*source) : nullptr;
  }
  // Waits until (x, y) of a capture of `r` shows `want`.
  static bool waitForColour(ScreenSource& source, const Rect& r, int x, int y, Rgb want) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto shot = source.capture(r);
      if (shot && pixel(*shot, x, y) == want) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  PipeWireDaemon daemon;
};

TEST_F(PipeWireSource, KeepsTheLatestFrameAndServesItWhileTheScreenIsStill) {
  VideoProducer screen(daemon, 320, 200, SPA_VIDEO_FORMAT_BGRx);
  screen.paint(blue);
  uint32_t node = screen.node();
  ASSERT_NE(node, 0u) << daemon.log();
  auto source = open({{node, {0, 0, 320, 200}}});
  ASSERT_TRUE(source);
  ASSERT_EQ(source->displayCount(), 1);
  EXPECT_EQ(source->displayBounds(0), (Rect{0, 0, 320, 200}));

  const Rect all{0, 0, 320, 200};
  ASSERT_TRUE(waitForColour(*source, all, 160, 100, rgbOf(blue)));
  // No new frame comes while the screen is still: every capture is the
  // same kept picture, handed out without a copy.
  int sent = screen.framesSent();
  auto a = source->capture(all);
  auto b = source->capture(all);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pixels, b->pixels);
  EXPECT_EQ(a->width, 320);
  EXPECT_EQ(a->height, 200);
  EXPECT_EQ(screen.framesSent(), sent);

  // A change arrives as one frame; a caller that still holds the old
  // picture keeps it intact (its buffer went back to the producer long ago).
  screen.paint(orange);
  ASSERT_TRUE(waitForColour(*source, all, 0, 0, rgbOf(orange)));
  screen.paint(green);
  ASSERT_TRUE(waitForColour(*source, all, 319, 199, rgbOf(green)));
  EXPECT_EQ(pixel(*a, 0, 0), rgbOf(blue));
  EXPECT_EQ(pixel(*a, 319, 199), rgbOf(blue));

  // Part of the display, and a rectangle reaching past it: black outside.
  auto part = source->capture({300, 190, 340, 210});
  ASSERT_TRUE(part) << part.error();
  ASSERT_EQ(part->width, 40);
  ASSERT_EQ(part->height, 20);
  EXPECT_EQ(pixel(*part, 0, 0), rgbOf(green));
  EXPECT_EQ(pixel(*part, 19, 9), rgbOf(green));
  EXPECT_EQ(pixel(*part, 20, 9), (Rgb{0, 0, 0}));
  EXPECT_EQ(pixel(*part, 5, 10), (Rgb{0, 0, 0}));
}

TEST_F(PipeWireSource, ChangeStampsMoveWithEveryFrameOfTheStreamsARectangleTouches) {
  VideoProducer left(daemon, 320, 200, SPA_VIDEO_FORMAT_BGRx);
  VideoProducer right(daemon, 320, 200, SPA_VIDEO_FORMAT_BGRx);
  ASSERT_NE(left.node(), 0u) << daemon.log();
  ASSERT_NE(right.node(), 0u) << daemon.log();
  auto source = open({{left.node(), {0, 0, 320, 200}}, {right.node(), {320, 0, 640, 200}}});
  ASSERT_TRUE(source);
  const Rect one{0, 0, 320, 200}, two{320, 0, 640, 200}, all{0, 0, 640, 200};
  EXPECT_FALSE(source->changeStamp(one));  // no frame yet: nothing to keep
  left.paint(blue);
  right.paint(blue);
  ASSERT_TRUE(waitForColour(*source, all, 10, 10, rgbOf(blue)));
  ASSERT_TRUE(waitForColour(*source, all, 630, 190, rgbOf(blue)));

  auto s1 = source->changeStamp(one), s2 = source->changeStamp(two), sAll = source->changeStamp(all);
  ASSERT_TRUE(s1 && s2 && sAll);
  EXPECT_EQ(source->changeStamp(one), s1);
  EXPECT_EQ(source->changeStamp(all), sAll);

  // A frame of the right display moves its stamps and not the left one's.
  right.paint(green);
  ASSERT_TRUE(waitForColour(*source, two, 10, 10, rgbOf(green)));
  EXPECT_EQ(source->changeStamp(one), s1);
  EXPECT_NE(source->changeStamp(two), s2);
  EXPECT_NE(source->changeStamp(all), sAll);
}

TEST_F(PipeWireSource, ThePointerComesBesideTheFramesAndIsDrawnIn) {
  VideoProducer left(daemon, 64, 48, SPA_VIDEO_FORMAT_BGRx);
  VideoProducer right(daemon, 64, 48, SPA_VIDEO_FORMAT_BGRx);
  ASSERT_NE(left.node(), 0u) << daemon.log();
  ASSERT_NE(right.node(), 0u) << daemon.log();
  auto source = open({{left.node(), {0, 0, 64, 48}}, {right.node(), {64, 0, 128, 48}}});
  ASSERT_TRUE(source);
  const Rect one{0, 0, 64, 48}, all{0, 0, 128, 48};
  left.paint(blue);
  right.paint(blue);
  ASSERT_TRUE(waitForColour(*source, all, 127, 47, rgbOf(blue)));
  auto still = source->changeStamp(one);
  ASSERT_TRUE(still);

  // Its image and place, without a picture: a 4-pixel square whose hot
  // spot (1,1) is at (10,10), over the kept frame.
  left.point(10, 10, 4, orange);
  ASSERT_TRUE(waitForColour(*source, one, 9, 9, rgbOf(orange)));
  auto shot = source->capture(one);
  ASSERT_TRUE(shot);
  EXPECT_EQ(pixel(*shot, 12, 12), rgbOf(orange));
  EXPECT_EQ(pixel(*shot, 8, 9), rgbOf(blue));
  EXPECT_EQ(pixel(*shot, 13, 12), rgbOf(blue));
  auto pointed = source->changeStamp(one);
  EXPECT_NE(pointed, still);

  // A move alone keeps the image; a frame alone keeps the pointer.
  left.point(40, 30);
  ASSERT_TRUE(waitForColour(*source, one, 39, 29, rgbOf(orange)));
  EXPECT_EQ(pixel(*source->capture(one), 9, 9), rgbOf(blue));
  EXPECT_NE(source->changeStamp(one), pointed);
  left.paint(green);
  ASSERT_TRUE(waitForColour(*source, one, 5, 5, rgbOf(green)));
  EXPECT_EQ(pixel(*source->capture(one), 39, 29), rgbOf(orange));

  // It belongs to its display's picture: at the edge, the next display
  // does not show the rest of it.
  left.point(63, 10);
  ASSERT_TRUE(waitForColour(*source, all, 62, 9, rgbOf(orange)));
  EXPECT_EQ(pixel(*source->capture(all), 63, 12), rgbOf(orange));
  EXPECT_EQ(pixel(*source->capture(all), 64, 10), rgbOf(blue));

  // An empty image hides it.
  left.point(40, 30, 0);
  ASSERT_TRUE(waitForColour(*source, one, 62, 9, rgbOf(green)));
  EXPECT_EQ(pixel(*source->capture(one), 39, 29), rgbOf(green));
}

// A source is dropped whenever the portal session ends, while its
// compositor may still be sending.
TEST_F(PipeWireSource, GoesAwayWhileFramesArrive) {
  VideoProducer screen(daemon, 320, 200, SPA_VIDEO_FORMAT_BGRx);
  ASSERT_NE(screen.node(), 0u) << daemon.log();
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    for (uint32_t i = 0; painting; ++i) {
      screen.paint(i & 1 ? blue : orange);
      screen.point(static_cast<int>(i % 300), 50, i % 50 == 0 ? std::optional<int>(8) : std::nullopt, green);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int round = 0; round < 20; ++round) {
    auto source = open({{screen.node(), {0, 0, 320, 200}}});
    ASSERT_TRUE(source);
    for (int i = 0; i < round % 4; ++i) (void)source->capture({0, 0, 320, 200});
  }
  painting = false;
  painter.join();
}

TEST_F(PipeWireSource, EveryOfferedByteOrderComesOutAsBgrx) {
  for (uint32_t format : {SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_xBGR,
                          SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA}) {
    SCOPED_TRACE(format);
    VideoProducer screen(daemon, 64, 48, format);
    screen.paint(orange);
    uint32_t node = screen.node();
    ASSERT_NE(node, 0u) << daemon.log();
    auto source = open({{node, {0, 0, 64, 48}}});
    ASSERT_TRUE(source);
    EXPECT_TRUE(waitForColour(*source, {0, 0, 64, 48}, 10, 10, rgbOf(orange)));
  }
}

TEST_F(PipeWireSource, StreamsAtTheirLogicalPlacesAScaledOneBroughtToItsSize) {
  // The second display is 640x360 logical pixels, scaled by 2: its stream
  // is 1280x720. The desktop starts at the first display's corner.
  VideoProducer left(daemon, 320, 200, SPA_VIDEO_FORMAT_BGRx);
  VideoProducer right(daemon, 1280, 720, SPA_VIDEO_FORMAT_BGRx);
  left.paint(blue);
  right.paint(orange);
  ASSERT_NE(left.node(), 0u);
  ASSERT_NE(right.node(), 0u);
  auto source = open({{left.node(), {100, 50, 420, 250}}, {right.node(), {420, 0, 1060, 360}}});
  ASSERT_TRUE(source);
  ASSERT_EQ(source->displayCount(), 2);
  EXPECT_EQ(source->desktopOrigin(), (std::pair<int64_t, int64_t>{100, 50}));
  EXPECT_EQ(source->displayBounds(0), (Rect{0, 0, 320, 200}));
  EXPECT_EQ(source->displayBounds(1), (Rect{320, -50, 960, 310}));

  const Rect both{100, 0, 1060, 360};
  ASSERT_TRUE(waitForColour(*source, both, 0, 50, rgbOf(blue)));
  ASSERT_TRUE(waitForColour(*source, both, 959, 359, rgbOf(orange)));
  auto shot = source->capture(both);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, 960);
  EXPECT_EQ(shot->height, 360);
  EXPECT_EQ(pixel(*shot, 319, 249), rgbOf(blue));
  EXPECT_EQ(pixel(*shot, 320, 0), rgbOf(orange));
  // Above and below the first display no stream lies.
  EXPECT_EQ(pixel(*shot, 10, 10), (Rgb{0, 0, 0}));
  EXPECT_EQ(pixel(*shot, 10, 300), (Rgb{0, 0, 0}));

  // The scaled display alone comes at its logical size.
  auto scaled = source->capture({420, 0, 1060, 360});
  ASSERT_TRUE(scaled) << scaled.error();
  EXPECT_EQ(scaled->width, 640);
  EXPECT_EQ(scaled->height, 360);
  EXPECT_EQ(pixel(*scaled, 639, 359), rgbOf(orange));
}

TEST_F(PipeWireSource, AStreamWithoutAPlaceTakesItsOwnSize) {
  VideoProducer screen(daemon, 200, 100, SPA_VIDEO_FORMAT_BGRx);
  screen.paint(green);
  ASSERT_NE(screen.node(), 0u);
  auto source = open({{screen.node(), {}}});
  ASSERT_TRUE(source);
  ASSERT_EQ(source->displayCount(), 1);
  EXPECT_EQ(source->displayBounds(0), (Rect{0, 0, 200, 100}));
  EXPECT_TRUE(waitForColour(*source, {0, 0, 200, 100}, 199, 99, rgbOf(green)));
}

TEST_F(PipeWireSource, FailuresAreBoundedAndSaySo) {
  // A node that does not exist: WirePlumber fails the stream, at once when
  // it is not busy.
  auto start = std::chrono::steady_clock::now();
  auto none = makePipeWireScreenSource(UniqueFd(daemon.connect()), {{99999, {0, 0, 100, 100}}});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error() == "the screen streams failed to start" ||
              none.error() == "no screen stream started within 3 s")
      << none.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // A connection that is not PipeWire's.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  auto broken = makePipeWireScreenSource(UniqueFd(fds[0]), {{1, {0, 0, 100, 100}}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "PipeWire closed the connection the portal gave");

  // PipeWire goes away under a running source: captures fail at once,
  // rather than serve the last picture as if it were the screen.
  VideoProducer screen(daemon, 64, 48, SPA_VIDEO_FORMAT_BGRx);
  screen.paint(blue);
  ASSERT_NE(screen.node(), 0u);
  auto source = open({{screen.node(), {0, 0, 64, 48}}});
  ASSERT_TRUE(source);
  ASSERT_TRUE(waitForColour(*source, {0, 0, 64, 48}, 1, 1, rgbOf(blue)));
  daemon.stop();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  std::expected<CapturedImage, std::string> shot;
  do {
    start = std::chrono::steady_clock::now();
    shot = source->capture({0, 0, 64, 48});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  } while (shot && std::chrono::steady_clock::now() < deadline);
  EXPECT_FALSE(shot);
}

}  // namespace
}  // namespace kovi::test
