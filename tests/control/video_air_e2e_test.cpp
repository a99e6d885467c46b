// The live video as a listener on the Wi-Fi sees it: the program in the
// test's network namespace, Debian's Chromium in a second one behind a veth
// pair (page_on_peer.mjs, "video"). The page shows the laptop's picture from
// the video; on the link the offer and the answer never appear (they cross
// inside the session), and the media packets that do cross carry no H.264
// a listener could read.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "on_the_link.hpp"
#include "support/link_capture.hpp"
#include "support/wait.hpp"

namespace kovi::test {
namespace {

struct VideoLink {
  static constexpr char host[] = "10.216.0.1", peer[] = "10.216.0.2";
  // Red on the left half, blue on the right, a yellow block at the top left.
  static std::vector<Fill> picture() {
    return {{{0, 0, 640, 800}, 200, 30, 30}, {{640, 0, 1280, 800}, 30, 60, 200}, {{100, 100, 400, 300}, 240, 220, 30}};
  }
};

struct VideoRun {
  int status = -1;
  std::string output, offer, answer;
  int width = 0, height = 0;
  std::vector<std::array<int, 3>> px;
};

// The text of a JSON string as page_on_peer.mjs printed it.
std::string unquote(std::string_view j) {
  std::string out;
  if (j.size() < 2 || j.front() != '"') return out;
  for (size_t i = 1; i + 1 < j.size(); ++i) {
    if (j[i] != '\\') {
      out += j[i];
      continue;
    }
    char c = j[++i];
    out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

VideoRun runVideoOnPeer(const PeerNetwork& net, const std::string& address) {
  VideoRun run;
  const char* source = std::getenv("KOVI_SOURCE_DIR");
  if (!source) {
    run.output = "KOVI_SOURCE_DIR is not set";
    return run;
  }
  std::string command = "ip netns exec " + net.name() + " node " + source + "/tests/control/page_on_peer.mjs '" +
                        address + "' - video 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return run;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) run.output.append(buf, n);
  run.status = ::pclose(pipe.release());
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("offer ")) run.offer = unquote(line.substr(6));
    if (line.starts_with("answer ")) run.answer = unquote(line.substr(7));
    if (line.starts_with("video ")) {
      std::istringstream v(line.substr(6));
      v >> run.width >> run.height;
      for (std::string p; v >> p;) {
        std::array<int, 3> c{};
        if (std::sscanf(p.c_str(), "%d,%d,%d", &c[0], &c[1], &c[2]) == 3) run.px.push_back(c);
      }
    }
  }
  return run;
}

// The value of the SDP attribute `name` ("ice-pwd"), or empty.
std::string attribute(const std::string& sdp, const std::string& name) {
  size_t at = sdp.find("a=" + name + ":");
  if (at == std::string::npos) return {};
  at += name.size() + 3;
  return sdp.substr(at, sdp.find_first_of("\r\n", at) - at);
}

// The UDP payloads the laptop sent to the peer.
std::vector<std::string> udpFromLaptop(const LinkCapture& capture) {
  std::vector<std::string> out;
  in_addr from{};
  ::inet_pton(AF_INET, VideoLink::host, &from);
  for (const auto& f : capture.frames()) {
    auto p = reinterpret_cast<const unsigned char*>(f.data());
    if (f.size() < 14 + 20 + 8 || p[12] != 0x08 || p[13] != 0x00) continue;
    const unsigned char* ip = p + 14;
    size_t ihl = (ip[0] & 0x0f) * 4;
    if (ip[9] != 17 || std::memcmp(ip + 12, &from, 4) != 0 || f.size() < 14 + ihl + 8) continue;
    out.emplace_back(f.substr(14 + ihl + 8));
  }
  return out;
}

// Whether a payload starts as plain RTP with H.264 in it would: version 2,
// our payload type, and after the fixed header a NAL unit header with its
// forbidden bit clear and the type of a slice, a parameter set or an
// aggregate or fragment of them.
bool readableH264(std::string_view rtp) {
  if (rtp.size() < 13) return false;
  auto b = reinterpret_cast<const unsigned char*>(rtp.data());
  size_t head = 12 + 4 * (b[0] & 0x0f);
  if (b[0] & 0x10) {  // a header extension: its length in words after 4 bytes
    if (rtp.size() < head + 4) return false;
    head += 4 + 4 * ((b[head + 2] << 8) | b[head + 3]);
  }
  if (rtp.size() <= head) return false;
  unsigned nal = b[head];
  unsigned type = nal & 0x1f;
  return (nal & 0x80) == 0 && (type == 1 || type == 5 || type == 7 || type == 8 || type == 24 || type == 28);
}

using VideoOnTheLink = OnTheLink<VideoLink>;

TEST_F(VideoOnTheLink, TheVideoShowsTheScreenAndTheLinkHoldsNoReadableFrame) {
  LinkCapture capture(net_->hostInterface());
  ASSERT_TRUE(capture.ok());
  // A block in the corner the page does not read blinks, so that frames
  // keep crossing: a still screen sends about one a second.
  std::atomic<bool> done{false};
  std::thread blink([&] {
    for (int i = 0; !done; ++i) {
      uint8_t v = i % 2 ? 250 : 10;
      paintArea(env_->display(), {{1200, 720, 1280, 800}, v, v, v});
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  VideoRun run = runVideoOnPeer(*net_, "http://" + std::string(VideoLink::host) + ":8765/#token=" + env_->token());
  done = true;
  blink.join();
  capture.stop();
  ASSERT_EQ(run.status, 0) << run.output;
  if (env_->kovi().out().find("[info] video: not available") != std::string::npos)
    GTEST_SKIP() << "no video on this machine";

  // The laptop's picture, from the video: red left, blue right, yellow block.
  ASSERT_EQ(run.px.size(), 3u) << run.output;
  ASSERT_GT(run.width, 0);
  EXPECT_NEAR(double(run.height) / run.width, 800.0 / 1280, 0.01);
  auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
    return std::abs(a[0] - b[0]) < 40 && std::abs(a[1] - b[1]) < 40 && std::abs(a[2] - b[2]) < 40;
  };
  EXPECT_TRUE(near(run.px[0], {200, 30, 30})) << run.output;
  EXPECT_TRUE(near(run.px[1], {30, 60, 200})) << run.output;
  EXPECT_TRUE(near(run.px[2], {240, 220, 30})) << run.output;

  // The negotiation crossed sealed: neither side's ICE password nor the
  // laptop's certificate fingerprint is on the link.
  std::string laptopPwd = attribute(run.offer, "ice-pwd"), pagePwd = attribute(run.answer, "ice-pwd");
  std::string fingerprint = attribute(run.offer, "fingerprint");
  ASSERT_FALSE(laptopPwd.empty()) << run.offer;
  ASSERT_FALSE(pagePwd.empty()) << run.answer;
  ASSERT_FALSE(fingerprint.empty()) << run.offer;
  EXPECT_FALSE(capture.holds(laptopPwd));
  EXPECT_FALSE(capture.holds(pagePwd));
  EXPECT_FALSE(capture.holds(fingerprint.substr(fingerprint.find(' ') + 1)));
  EXPECT_FALSE(capture.holds("a=fingerprint"));

  // The media crossed as SRTP: RTP headers in the clear (RFC 7983's first
  // byte 128-191, our payload type), their payloads not readable H.264. A
  // plain stream's every packet would look so; an encrypted one's about one
  // in eight by chance.
  size_t rtp = 0, readable = 0;
  for (const auto& d : udpFromLaptop(capture)) {
    auto b = reinterpret_cast<const unsigned char*>(d.data());
    if (d.size() < 12 || b[0] < 128 || b[0] > 191 || (b[1] & 0x7f) != 96) continue;
    ++rtp;
    if (readableH264(d)) ++readable;
  }
  std::cout << rtp << " media packets, " << readable << " that look like plain H.264\n";
  ASSERT_GE(rtp, 20u) << "the video did not cross the link";
  EXPECT_LT(readable * 2, rtp);
}

}  // namespace
}  // namespace kovi::test
