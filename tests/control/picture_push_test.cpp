// The pushed pictures' flow control, on a fake screen: a picture only when
// the screen changed, at most one on its way, the newest one after "seen".
#include "control/picture_push.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

// A screen whose picture is its tag; what was sent, in order ("still" for
// the still record).
struct Fixture {
  std::atomic<int> version{1};
  std::atomic<int> looks{0};
  std::atomic<bool> sendOk{true};
  std::mutex mu;
  std::vector<std::string> sent;
  std::vector<std::string> watched;

  PicturePush::Look look() {
    return [this](const PictureWatch& w) {
      looks++;
      std::string tag = "\"" + w.mon + "-" + std::to_string(version.load()) + "\"";
      {
        std::lock_guard lock(mu);
        watched.push_back(w.mon);
      }
      return Frame{std::make_shared<const std::string>("jpeg " + tag), tag};
    };
  }
  PicturePush::Send send() {
    return [this](const Frame* f) {
      std::lock_guard lock(mu);
      sent.push_back(f ? f->etag : "still");
      return sendOk.load();
    };
  }
  std::vector<std::string> got() {
    std::lock_guard lock(mu);
    return sent;
  }
  std::size_t pictures() {
    std::size_t n = 0;
    for (const auto& s : got()) n += s != "still";
    return n;
  }
  std::size_t stills() { return got().size() - pictures(); }
};

const PicturePush::Timing fast{1ms, 50ms};

TEST(PicturePush, AStillScreenSendsOnePictureThenOnlyStillRecords) {
  Fixture fx;
  PicturePush push(fx.look(), fx.send(), fast);
  ASSERT_TRUE(push.watch({"1", 960, 52, ""}));
  ASSERT_TRUE(waitFor([&] { return fx.pictures() == 1; }));
  push.seen();
  ASSERT_TRUE(waitFor([&] { return fx.stills() >= 3; }));
  // Looked hundreds of times a second, said still only once per period.
  EXPECT_GT(fx.looks.load(), 3 * static_cast<int>(fx.stills()));
  EXPECT_EQ(fx.pictures(), 1u);
  EXPECT_EQ(fx.got().front(), "\"1-1\"");
}

TEST(PicturePush, AtMostOnePictureUnseenAndTheNewestNext) {
  Fixture fx;
  PicturePush push(fx.look(), fx.send(), fast);
  ASSERT_TRUE(push.watch({"1", 960, 52, ""}));
  ASSERT_TRUE(waitFor([&] { return fx.pictures() == 1; }));
  // The screen changes many times while the phone draws the first picture:
  // nothing more goes out, not even a still record.
  for (int v = 2; v <= 20; ++v) {
    fx.version = v;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(fx.got(), std::vector<std::string>{"\"1-1\""});
  push.seen();
  ASSERT_TRUE(waitFor([&] { return fx.pictures() == 2; }));
  EXPECT_EQ(fx.got().back(), "\"1-20\"");
  // A "seen" counts once: the next change goes out, the one after waits.
  push.seen();
  push.seen();
  fx.version = 21;
  ASSERT_TRUE(waitFor([&] { return fx.pictures() == 3; }));
  EXPECT_EQ(fx.got().back(), "\"1-21\"");
  fx.version = 22;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fx.pictures(), 3u);
}

TEST(PicturePush, AWatchOfWhatThePageHasSendsNoPicture) {
  Fixture fx;
  PicturePush push(fx.look(), fx.send(), fast);
  ASSERT_TRUE(push.watch({"1", 960, 52, "\"1-1\""}));
  ASSERT_TRUE(waitFor([&] { return fx.stills() >= 1; }));
  EXPECT_EQ(fx.pictures(), 0u);
  // Another display: its picture goes out at once.
  ASSERT_TRUE(push.watch({"2", 960, 52, ""}));
  ASSERT_TRUE(waitFor([&] { return fx.pictures() == 1; }));
  EXPECT_EQ(fx.got().back(), "\"2-1\"");
}

TEST(PicturePush, UnwatchAndAFailedSendStopTheLooks) {
  for (bool failSend : {false, true}) {
    SCOPED_TRACE(failSend ? "failed send" : "unwatch");
    Fixture fx;
    fx.sendOk = !failSend;
    PicturePush push(fx.look(), fx.send(), fast);
    ASSERT_TRUE(push.watch({"1", 960, 52, ""}));
    ASSERT_TRUE(waitFor([&] { return fx.pictures() == 1; }));
    if (!failSend) push.unwatch();
    push.seen();
    int looks = fx.looks.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(fx.looks.load(), looks + 1);  // one look may have been under way
    EXPECT_EQ(fx.got().size(), 1u);
  }
}

}  // namespace
}  // namespace kovi
