/*
 * Pins down the video code's choices that can be checked with plain values: which addresses may be
 * signalled, what size to encode, how the bitrate follows loss, and which packages to suggest. The
 * first two tests run tables of input and expected result, and print the failing input. The
 * bitrate test feeds each result into the next call, so its steps depend on their order. The
 * package test replaces the lookup of installed elements with a predicate of its own.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "video/video.hpp"

namespace kovi::video {
namespace {

TEST(VideoCandidates, OnlyHostCandidatesOfTheLanGoToThePage) {
  struct Case {
    const char* line;
    bool sent;
  } cases[] = {
      {"candidate:1 1 UDP 2015363327 192.168.1.20 49476 typ host", true},
      {"a=candidate:1 1 UDP 2015363327 10.0.0.7 49476 typ host", true},
      {"candidate:2 1 TCP 1015021823 172.16.4.1 9 typ host tcptype active", true},
      {"candidate:4 1 UDP 2015363583 fe80::cc8a:7bff:fea8:123d 51069 typ host", true},
      {"candidate:4 1 UDP 2015363583 fd12:3456::1 51069 typ host", true},
      {"candidate:5 1 UDP 2015363583 169.254.10.2 51069 typ host", true},
      // A public address, a server's view of us, a relay: never.
      {"candidate:1 1 UDP 2015363327 8.8.8.8 49476 typ host", false},
      {"candidate:1 1 UDP 2015363327 172.32.0.1 49476 typ host", false},
      {"candidate:1 1 UDP 2015363327 2001:db8::1 49476 typ host", false},
      {"candidate:3 1 UDP 1677729535 192.168.1.20 50000 typ srflx raddr 0.0.0.0 rport 0", false},
      {"candidate:3 1 UDP 16777215 10.0.0.9 50000 typ relay raddr 10.0.0.7 rport 4000", false},
      // Not a candidate line at all.
      {"candidate:1 1 UDP 2015363327 192.168.1 49476 typ host", false},
      {"candidate:1 1 UDP 2015363327 192.168.1.300 49476 typ host", false},
      {"192.168.1.20 49476 typ host", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(candidateOnLan(c.line), c.sent) << c.line;
}

TEST(VideoSize, WithinTheAskAndTheDisplayAtTheDisplaysAspect) {
  struct Case {
    // An ask of 0 leaves that side unbounded. For 2532x600 the height decides: 600 * 1920 / 1080
    // is 1066, cut to 1064 as a multiple of 8, and 1064 * 1080 / 1920 is 598. An ask of 1x1 still
    // gives 8 across.
    int capW, capH, askW, askH, w, h;
  } cases[] = {
      {1920, 1080, 0, 0, 1920, 1080},      // nothing asked: the display's
      {1920, 1080, 1170, 0, 1168, 656},    // a phone's card, 390 CSS px at 3x
      {1920, 1080, 4000, 3000, 1920, 1080},  // never above the display
      {1920, 1080, 2532, 600, 1064, 598},  // the height bounds a landscape view
      {1920, 1080, 982, 0, 976, 548},      // whole 8s across, for I420's rows
      {1366, 768, 683, 0, 680, 382},
      {1280, 800, 1, 1, 8, 4},
  };
  for (const auto& c : cases) {
    auto [w, h] = encodedSize(c.capW, c.capH, c.askW, c.askH);
    EXPECT_EQ(w, c.w) << c.capW << "x" << c.capH << " asked " << c.askW << "x" << c.askH;
    EXPECT_EQ(h, c.h) << c.capW << "x" << c.capH << " asked " << c.askW << "x" << c.askH;
  }
}

TEST(VideoBitrate, LossLowersItAndALossFreeLinkRaisesItBack) {
  int kbps = maxKbps;
  kbps = nextBitrate(kbps, 0.10);
  EXPECT_EQ(kbps, maxKbps * 2 / 3);
  // Far more rounds than the fall needs, so the result also shows that the rate stops at minKbps.
  for (int i = 0; i < 20; ++i) kbps = nextBitrate(kbps, 0.5);
  EXPECT_EQ(kbps, minKbps);
  // Starting from the floor, only an unwanted rise could show here.
  EXPECT_EQ(nextBitrate(kbps, 0.01), minKbps) << "a little loss holds it";
  for (int i = 0; i < 30; ++i) kbps = nextBitrate(kbps, 0.0);
  EXPECT_EQ(kbps, maxKbps);
}

TEST(VideoPackages, TheInstallLineNamesWhatIsMissingOnce) {
  auto without = [](std::set<std::string> gone) {
    // The predicate answers whether an element is present, so the set lists the absent ones.
    return missingPackages([gone](const char* e) { return !gone.count(e); });
  };
  EXPECT_EQ(without({}), "");
  // Four missing elements come from two packages, and each package is named once.
  EXPECT_EQ(without({"webrtcbin", "dtlssrtpenc", "nicesrc", "nicesink"}),
            "gstreamer1.0-plugins-bad gstreamer1.0-nice");
  // One encoder is enough; with none, the one that serves most phones.
  EXPECT_EQ(without({"x264enc", "openh264enc"}), "");
  EXPECT_EQ(without({"x264enc", "openh264enc", "vp8enc"}), "gstreamer1.0-plugins-ugly");
}

}  // namespace
}  // namespace kovi::video
