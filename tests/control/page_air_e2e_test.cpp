// The phone page's whole session as a listener on the Wi-Fi sees it: the
// program in the test's network namespace, Debian's Chromium in a second one
// joined by a veth pair (page_on_peer.mjs), every frame on the link captured.
// The page loads the pairing address, types a password, moves the pointer,
// presses keys and watches a known picture: nothing on the link holds the
// token, the first load included, nor the password, nor a run of the
// picture's JPEG; every record the page sealed has one size, whatever it
// says; and the page's captured bytes, sent again, do nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "control/ws_message.hpp"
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
  std::vector<int> opened;  // the kind byte of each message the page opened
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
    if (line.starts_with("opened ")) {
      std::istringstream kinds(line.substr(7));
      for (int k; kinds >> k;) run.opened.push_back(k);
    }
  }
  return run;
}

// The payload sizes of the binary messages in one direction of a socket's
// stream, after its opening request or reply.
std::vector<size_t> binarySizes(std::string_view stream) {
  std::vector<size_t> sizes;
  size_t head = stream.find("\r\n\r\n");
  if (head == std::string_view::npos) return sizes;
  stream.remove_prefix(head + 4);
  for (;;) {
    wsParse m = wsParseMessage(stream, SIZE_MAX);
    if (m.status != wsParse::message) break;
    if (m.value.opcode == 2) sizes.push_back(m.value.payload.size());
    stream.remove_prefix(m.consumed);
  }
  return sizes;
}

std::string histogram(const std::vector<size_t>& sizes) {
  std::map<size_t, size_t> n;
  for (size_t s : sizes) ++n[s];
  std::string out;
  for (auto [size, times] : n) out += " " + std::to_string(size) + "x" + std::to_string(times);
  return out;
}

// The text the laptop typed, run after run.
std::string typedText(const std::vector<std::string>& runs) {
  std::string text;
  for (const auto& r : runs)
    if (r.starts_with("type\t")) text += r.substr(r.rfind('\t') + 1);
  return text;
}

using PageOnTheLink = OnTheLink<PageLink>;

TEST_F(PageOnTheLink, TheLinkHoldsNothingReadableAndEveryRecordOneSize) {
  const std::string& token = env_->token();
  const std::string host = std::string(hostAddr) + ":8765";

  LinkCapture capture(net_->hostInterface());
  ASSERT_TRUE(capture.ok());
  PeerRun run = runPageOnPeer(*net_, "http://" + host + "/#token=" + token);
  capture.stop();
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.url, "http://" + host + "/") << "the token left the address bar";
  EXPECT_NE(run.sent.find(R"(\"action\":\"type\")"), std::string::npos) << run.sent;
  EXPECT_NE(run.sent.find(R"(\"action\":\"move\")"), std::string::npos) << run.sent;
  EXPECT_NE(run.sent.find(R"(\"key\":\"enter\")"), std::string::npos) << run.sent;

  // The laptop typed the password, a character at a time: it crossed the link, sealed.
  ASSERT_TRUE(waitFor([&] { return typedText(env_->runs()) == password; })) << typedText(env_->runs());
  ASSERT_TRUE(waitFor([&] { return env_->kovi().out().find(sessionLine) != std::string::npos; }));

  // The picture the page drew is the laptop's.
  auto shown = decodeJPEG(run.jpeg);
  ASSERT_TRUE(shown) << run.jpeg.size() << " bytes";
  // At the card's device pixels, kept while the viewer is out of sight;
  // the spots as a 960-wide picture shows them.
  ASSERT_GE(shown->width, 640);
  auto at = [&](int x) { return x * shown->width / 960; };
  EXPECT_TRUE(shown->near(at(150), at(300), {200, 30, 30}, 24));
  EXPECT_TRUE(shown->near(at(180), at(150), {240, 220, 30}, 24));
  EXPECT_TRUE(shown->near(at(720), at(300), {30, 60, 200}, 24));

  // The token is nowhere, not even in the first load: it stayed in the
  // address's fragment, which the browser does not send.
  EXPECT_FALSE(capture.holds(token));
  EXPECT_FALSE(capture.holds(password));
  EXPECT_EQ(capture.runsHeld(run.jpeg, 16), 0u) << "of " << run.jpeg.size() << " JPEG bytes";

  std::string fromPage, toPage;
  size_t loads = 0;
  const auto streams = capture.streams();
  for (const auto& [flow, bytes] : streams) {
    const std::string back = flow.substr(flow.find('>') + 1) + ">" + flow.substr(0, flow.find('>'));
    const auto reply = streams.find(back);
    if (bytes.starts_with("GET / HTTP/1.1\r\n")) {
      ++loads;
      ASSERT_NE(reply, streams.end());
      EXPECT_TRUE(reply->second.starts_with("HTTP/1.1 200 ")) << reply->second.substr(0, 200);
      EXPECT_NE(reply->second.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << "the page is kept";
      std::cout << "first request: " << bytes.substr(0, bytes.find("\r\n")) << "\n";
    }
    if (bytes.starts_with("GET /ws HTTP/1.1\r\n")) {
      EXPECT_NE(bytes.find("Sec-WebSocket-Protocol: kovi-nnpsk0\r\n"), std::string::npos);
      if (fromPage.empty() && reply != streams.end()) {
        fromPage = bytes;
        toPage = reply->second;
      }
    }
  }
  EXPECT_EQ(loads, 1u);
  // The session crossed whole, the sealed pictures in it.
  ASSERT_FALSE(fromPage.empty()) << "no session socket in the capture";
  ASSERT_TRUE(toPage.starts_with("HTTP/1.1 101 ")) << toPage.substr(0, 200);
  EXPECT_GT(toPage.size(), run.jpeg.size());

  // One size for every record the page sealed: characters, Enter, moves,
  // keys and questions alike. The first message is the handshake's.
  std::vector<size_t> up = binarySizes(fromPage);
  ASSERT_GE(up.size(), 2u);
  EXPECT_EQ(up.front(), 48u);
  up.erase(up.begin());
  std::cout << "sealed sizes, page to laptop:" << histogram(up) << "\n";
  EXPECT_GE(up.size(), password.size() + 4) << "every character, Enter, a move and two keys";
  for (size_t size : up) EXPECT_EQ(size, 128u + 16u) << histogram(up);
  // Toward the page, a record fills whole blocks; only pictures are longer.
  std::vector<size_t> down = binarySizes(toPage);
  ASSERT_GE(down.size(), 2u);
  EXPECT_EQ(down.front(), 48u);
  down.erase(down.begin());
  // The page opened them in the order they crossed (a last few may have
  // crossed after it said what it had opened).
  ASSERT_GE(down.size(), run.opened.size());
  std::vector<size_t> records;
  for (size_t i = 0; i < run.opened.size(); ++i)
    if (run.opened[i] == 1) records.push_back(down[i]);
  std::cout << "sealed record sizes, laptop to page:" << histogram(records) << "\n";
  ASSERT_FALSE(records.empty());
  for (size_t size : records) EXPECT_EQ((size - 16) % 128, 0u) << histogram(records);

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
  EXPECT_EQ(typedText(env_->runs()), password) << "the password was typed once";
  EXPECT_EQ(count(env_->kovi().out(), sessionLine), sessions) << "the replay opened no session";
}

}  // namespace
}  // namespace kovi::test
