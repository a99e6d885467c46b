// The phone page's whole session as a listener on the Wi-Fi sees it: the
// program in the test's network namespace, Debian's Chromium in a second one
// joined by a veth pair (page_on_peer.mjs), every frame on the link captured.
// The page loads the pairing address, types a password and watches a known
// picture; after that first load nothing on the link holds the token, the
// password or a run of the picture's JPEG, and the page's captured bytes,
// sent again, do nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "on_the_link.hpp"
#include "secure_page.hpp"
#include "support/decode.hpp"
#include "support/link_capture.hpp"
#include "support/wait.hpp"

namespace kovi::test {
namespace {

// A known picture: red on the left half, blue on the right, a yellow block.
struct PageLink {
  static constexpr char host[] = "10.215.0.1", peer[] = "10.215.0.2";
  static std::vector<Fill> picture() {
    return {{{0, 0, 640, 800}, 200, 30, 30}, {{640, 0, 1280, 800}, 30, 60, 200}, {{100, 100, 400, 300}, 240, 220, 30}};
  }
};
constexpr const char* hostAddr = PageLink::host;
constexpr const char* peerAddr = PageLink::peer;
const std::string password = "Tr0ub4dor&3 horse-staple";
const std::string sessionLine = std::string("[info] secure session from ") + peerAddr + "\n";

std::string fromHex(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// What the page on the peer printed, by the first word of each line.
struct PeerRun {
  int status = -1;
  std::string url, sent, jpeg, output;
};

// Runs page_on_peer.mjs in the peer's namespace with Debian's Chromium.
PeerRun runPageOnPeer(const PeerNetwork& net, const std::string& address) {
  PeerRun run;
  const char* source = std::getenv("KOVI_SOURCE_DIR");
  if (!source) {
    run.output = "KOVI_SOURCE_DIR is not set";
    return run;
  }
  std::string command = "ip netns exec " + net.name() + " node " + source + "/tests/control/page_on_peer.mjs '" +
                        address + "' '" + password + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return run;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) run.output.append(buf, n);
  run.status = ::pclose(pipe.release());
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("url ")) run.url = line.substr(4);
    if (line.starts_with("sent ")) run.sent = line.substr(5);
    if (line.starts_with("jpeg ")) run.jpeg = fromHex(line.substr(5));
  }
  return run;
}

using PageOnTheLink = OnTheLink<PageLink>;

TEST_F(PageOnTheLink, AfterTheFirstLoadTheLinkHoldsNothingReadable) {
  const std::string& token = env_->token();
  const std::string pairing = "GET /?token=" + token + " HTTP/1.1\r\n";
  const std::string host = std::string(hostAddr) + ":8765";

  LinkCapture capture(net_->hostInterface());
  ASSERT_TRUE(capture.ok());
  PeerRun run = runPageOnPeer(*net_, "http://" + host + "/?token=" + token);
  capture.stop();
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.url, "http://" + host + "/") << "the token left the address bar";
  EXPECT_NE(run.sent.find(R"(\"action\":\"type\")"), std::string::npos) << run.sent;

  // The laptop typed the password, once: it crossed the link, sealed.
  ASSERT_TRUE(env_->waitRuns(1));
  size_t typed = 0;
  for (const auto& r : env_->runs())
    if (r.starts_with("type\t") && r.ends_with("\t" + password)) ++typed;
  EXPECT_EQ(typed, 1u);
  ASSERT_TRUE(waitFor([&] { return env_->kovi().out().find(sessionLine) != std::string::npos; }));

  // The picture the page drew is the laptop's.
  auto shown = decodeJPEG(run.jpeg);
  ASSERT_TRUE(shown) << run.jpeg.size() << " bytes";
  ASSERT_EQ(shown->width, 960);
  EXPECT_TRUE(shown->near(150, 300, {200, 30, 30}, 24));
  EXPECT_TRUE(shown->near(180, 150, {240, 220, 30}, 24));
  EXPECT_TRUE(shown->near(720, 300, {30, 60, 200}, 24));

  // The first load is the one request that holds the token; each of its
  // frames holds it inside that request line.
  size_t tokenFrames = 0;
  for (const auto& f : capture.frames()) {
    if (f.find(token) == std::string::npos) continue;
    ++tokenFrames;
    EXPECT_NE(f.find(pairing), std::string::npos) << "a frame holds the token outside the first load";
  }
  EXPECT_GE(tokenFrames, 1u) << "the capture saw the pairing address";

  std::string fromPage, toPage;
  size_t loads = 0;
  for (auto [flow, bytes] : capture.streams()) {
    if (bytes.starts_with(pairing)) {
      ++loads;
      bytes.erase(0, bytes.find("\r\n\r\n") + 4);  // what follows the first load's request
    }
    EXPECT_EQ(bytes.find(token), std::string::npos) << flow << " holds the token after the first load";
    EXPECT_EQ(bytes.find(password), std::string::npos) << flow << " holds the password";
    if (bytes.starts_with("GET /ws HTTP/1.1\r\n")) {
      EXPECT_NE(bytes.find("Sec-WebSocket-Protocol: kovi-nnpsk0\r\n"), std::string::npos);
      if (fromPage.empty()) fromPage = bytes;
    }
    if (flow.starts_with(host + ">") && bytes.starts_with("HTTP/1.1 101 ") && toPage.empty()) toPage = bytes;
  }
  EXPECT_EQ(loads, 1u);
  EXPECT_FALSE(capture.holds(password));
  EXPECT_EQ(capture.runsHeld(run.jpeg, 16), 0u) << "of " << run.jpeg.size() << " JPEG bytes";
  // The session crossed whole, the sealed pictures in it.
  ASSERT_FALSE(fromPage.empty()) << "no session socket in the capture";
  EXPECT_GT(toPage.size(), run.jpeg.size());

  // The page's captured bytes sent again from the other machine: the
  // handshake's first message gets a second one, under a new key, and the
  // first sealed record ends the session. Nothing is typed again.
  const size_t sessions = count(env_->kovi().out(), sessionLine);
  std::unique_ptr<Connection> again;
  ASSERT_TRUE(net_->inPeer([&] { again = std::make_unique<Connection>(hostAddr); }));
  again->send(fromPage);
  HttpReply head = again->readReply(true);
  EXPECT_EQ(head.status, 101);
  ServerFrame reply = readServerFrame(*again);
  EXPECT_EQ(reply.first, 0x82) << "message 2 for the replayed message 1";
  EXPECT_TRUE(closedByProgram(*again));
  typed = 0;
  for (const auto& r : env_->runs())
    if (r.starts_with("type\t")) ++typed;
  EXPECT_EQ(typed, 1u) << "the password was typed once";
  EXPECT_EQ(count(env_->kovi().out(), sessionLine), sessions) << "the replay opened no session";
}

}  // namespace
}  // namespace kovi::test
