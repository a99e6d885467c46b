// The stream with the real GStreamer and a display of the test's own: the
// offer and candidates it signals, the end of a lost display, the bound on
// streams, and silence after it is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/wait.hpp"
#include "video/video.hpp"

// GLib's own constructor allocates once as the library loads and never
// frees it; nothing else is let off. The whole stack is needed to see where
// an allocation in a library without frame pointers came from.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace kovi::video {
namespace {

using test::waitFor;

struct Display {
  std::atomic<bool> lost{false};
  std::atomic<int> looks{0};
  std::vector<uint8_t> pixels = std::vector<uint8_t>(640 * 400 * 4, 0x80);
  // Each stream's own looks: an image first, then unchanged.
  Grab grab() {
    auto mine = std::make_shared<int>(0);
    return [this, mine] {
      ++looks;
      if (lost) return Grabbed{Grabbed::Kind::lost, {}};
      if (++*mine == 1) return Grabbed{Grabbed::Kind::image, {640, 400, 640 * 4, pixels.data(), nullptr}};
      return Grabbed{Grabbed::Kind::same, {}};
    };
  }
};

struct Records {
  std::mutex mu;
  std::vector<std::string> all;
  Signal signal() {
    return [this](std::string r) {
      std::lock_guard lock(mu);
      all.push_back(std::move(r));
    };
  }
  bool has(const std::string& part) {
    std::lock_guard lock(mu);
    for (const auto& r : all)
      if (r.find(part) != std::string::npos) return true;
    return false;
  }
  size_t size() {
    std::lock_guard lock(mu);
    return all.size();
  }
};

class VideoStream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support().ok()) GTEST_SKIP() << bannerLine();
  }
};

TEST_F(VideoStream, OffersASendOnlyVideoWithLanCandidatesAndEndsWhenTheDisplayIsLost) {
  Display display;
  Records records;
  StreamOptions options;
  options.repeat = std::chrono::milliseconds(100);
  // A size that is not whole 8s across is made one: the encoder takes it.
  options.width = 250;
  options.lostFor = std::chrono::milliseconds(300);
  auto stream = Stream::start(options, display.grab(), records.signal());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(waitFor([&] { return records.has("\"rtc\":\"offer\""); })) << records.size();
  EXPECT_TRUE(records.has("m=video"));
  EXPECT_TRUE(records.has("a=sendonly"));
  EXPECT_TRUE(records.has("a=fingerprint:sha-256 "));
  EXPECT_TRUE(records.has(support().encoder == "vp8enc" ? "VP8/90000" : "H264/90000"));
  EXPECT_FALSE(records.has("typ srflx"));
  EXPECT_FALSE(records.has("typ relay"));
  // A still display is looked at again and again, said to be still once
  // its repeats are done, and not ended.
  ASSERT_TRUE(waitFor([&] { return records.has("{\"rtc\":\"still\"}"); }));
  EXPECT_GT(display.looks, 5);
  EXPECT_FALSE(records.has("\"rtc\":\"end\""));

  display.lost = true;
  ASSERT_TRUE(waitFor([&] { return records.has("{\"rtc\":\"end\",\"why\":\"screen\"}"); }));
  stream->reset();
  size_t after = records.size();
  int looks = display.looks;
  // Nothing of it runs once it is gone: no look and no record in three
  // of its checks' time.
  std::this_thread::sleep_for(options.check * 3);
  EXPECT_EQ(records.size(), after);
  EXPECT_EQ(display.looks, looks);
}

TEST_F(VideoStream, AtMostAFewStreamsAtOnceAndTheirPlacesComeBack) {
  Display display;
  Records records;
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < maxStreams; ++i) {
    auto s = Stream::start({}, display.grab(), records.signal());
    ASSERT_TRUE(s) << s.error();
    streams.push_back(std::move(*s));
  }
  auto more = Stream::start({}, display.grab(), records.signal());
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), "busy");
  streams.pop_back();
  auto again = Stream::start({}, display.grab(), records.signal());
  EXPECT_TRUE(again) << again.error();
}

TEST_F(VideoStream, NoStreamWithoutAPictureOfTheDisplay) {
  Display display;
  display.lost = true;
  Records records;
  auto s = Stream::start({}, display.grab(), records.signal());
  ASSERT_FALSE(s);
  EXPECT_EQ(records.size(), 0u);
}

}  // namespace
}  // namespace kovi::video
