// The secure session as a listener on the Wi-Fi sees it: the program in the
// test's network namespace, the page in a second one joined by a veth pair,
// and every frame on the link captured. What crosses holds neither the token,
// nor the typed text, nor the picture; what it holds, sent again, does nothing.
#include <gtest/gtest.h>

#include <memory>

#include "clip_records_on.hpp"
#include "on_the_link.hpp"
#include "secure_page.hpp"
#include "support/decode.hpp"
#include "support/link_capture.hpp"
#include "support/wait.hpp"

namespace kovi::test {
namespace {

// A known picture: red on the left half, blue on the right.
struct SecureLink {
  static constexpr char host[] = "10.214.0.1", peer[] = "10.214.0.2";
  static std::vector<Fill> picture() { return {{{0, 0, 640, 800}, 200, 30, 30}, {{640, 0, 1280, 800}, 30, 60, 200}}; }
};
constexpr const char* hostAddr = SecureLink::host;
constexpr const char* peerAddr = SecureLink::peer;
const std::string password = "Correct-horse 7!battery";
const std::string sessionLine = std::string("[info] secure session from ") + peerAddr + "\n";

class SecureOnTheLink : public OnTheLink<SecureLink> {
 protected:
  // A page on the other machine, reaching the program at its link address.
  static std::unique_ptr<Page> pageOnPeer() {
    std::unique_ptr<Page> p;
    EXPECT_TRUE(net_->inPeer([&] { p = std::make_unique<Page>(hostAddr); }));
    return p;
  }
  static std::unique_ptr<Connection> connectionOnPeer() {
    std::unique_ptr<Connection> c;
    EXPECT_TRUE(net_->inPeer([&] { c = std::make_unique<Connection>(hostAddr); }));
    return c;
  }
};

TEST_F(SecureOnTheLink, ListenerLearnsNothingAndCannotReplay) {
  const std::string& token = env_->token();
  const std::string frameAsk = R"({"get":"frame","w":640,"q":50})";

  // The capture reads what crosses in clear: the plain path's token and picture.
  std::string plainJpeg;
  {
    LinkCapture plain(net_->hostInterface());
    ASSERT_TRUE(plain.ok());
    HttpReply r;
    ASSERT_TRUE(net_->inPeer([&] { r = request("GET", "/frame?token=" + token + "&w=640&q=50", "", hostAddr); }));
    ASSERT_EQ(r.status, 200);
    plain.stop();
    plainJpeg = r.body;
    EXPECT_TRUE(plain.holds(token));
    EXPECT_EQ(plain.runsHeld(plainJpeg, 16), plainJpeg.size() - 15);
  }

  LinkCapture capture(net_->hostInterface());
  ASSERT_TRUE(capture.ok());
  auto page = pageOnPeer();
  ASSERT_TRUE(page && page->pair(token));
  page->sendRecord(R"({"action":"type","text":")" + password + R"("})");
  EXPECT_EQ(page->receiveJson(), R"({"ack":"type"})");
  ASSERT_TRUE(env_->waitRuns(1));
  ASSERT_EQ(env_->runs().size(), 1u);
  EXPECT_TRUE(env_->runs()[0].starts_with("type\t")) << env_->runs()[0];
  EXPECT_TRUE(env_->runs()[0].ends_with("\t" + password)) << env_->runs()[0];

  page->sendRecord(frameAsk);
  std::string plainText = page->receive();
  auto pic = secure::readInner(plainText);
  ASSERT_TRUE(pic && pic->kind == secure::Kind::picture);
  const std::string jpeg(pic->jpeg);
  auto shown = decodeJPEG(jpeg);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->width, 640);
  EXPECT_TRUE(shown->near(160, 200, {200, 30, 30}, 24));
  EXPECT_TRUE(shown->near(480, 200, {30, 60, 200}, 24));
  ASSERT_TRUE(waitFor([&] { return env_->kovi().out().find(sessionLine) != std::string::npos; }));
  capture.stop();

  // The whole session crossed the link and was captured: the page's bytes
  // as it sent them, and the program's, the sealed picture among them.
  std::string fromPage, toPage;
  for (const auto& [flow, bytes] : capture.streams()) {
    if (flow.starts_with(std::string(peerAddr) + ":") && flow.ends_with(std::string(">") + hostAddr + ":8765"))
      fromPage = bytes;
    if (flow.starts_with(std::string(hostAddr) + ":8765>")) toPage = bytes;
  }
  std::string sent = secureUpgrade(std::string(hostAddr) + ":8765");
  for (const auto& f : page->sent) sent += f;
  EXPECT_EQ(fromPage, sent);
  EXPECT_GT(toPage.size(), secureReply.size() + jpeg.size());

  EXPECT_FALSE(capture.holds(token));
  EXPECT_FALSE(capture.holds(password));
  EXPECT_EQ(capture.runsHeld(jpeg, 16), 0u) << "of " << jpeg.size() << " JPEG bytes";

  // The page's captured bytes sent again from the other machine, upgrade and
  // all: message 1 gets its message 2, then the first sealed record fails.
  auto again = connectionOnPeer();
  ASSERT_TRUE(again);
  again->send(fromPage);
  ASSERT_EQ(again->read(secureReply.size()), secureReply);
  ServerFrame reply = readServerFrame(*again);
  EXPECT_EQ(reply.first, 0x82) << "message 2 for the replayed message 1";
  EXPECT_TRUE(closedByProgram(*again));
  EXPECT_EQ(env_->runs().size(), 1u) << "the password was typed once";
  EXPECT_EQ(count(env_->kovi().out(), sessionLine), 1u) << "the replay opened no session";
}

// The shared clipboard both ways on the link: neither text, nor any long
// run of it, crosses in clear.
TEST_F(SecureOnTheLink, ClipboardTextNeverCrossesInClear) {
  std::string phones = "phone's secret clipboard: IBAN DE89 3704 0044 0532 0130 00\n";
  while (phones.size() < 40'000) phones += "more of the phone's text " + std::to_string(phones.size()) + "\n";
  const std::string laptops = "laptop's secret clipboard: one-time code 731 904";
  LinkCapture capture(net_->hostInterface());
  ASSERT_TRUE(capture.ok());
  auto page = pageOnPeer();
  ASSERT_TRUE(page && page->pair(env_->token()));
  sendClipText(*page, phones);
  auto set = clipAnswer(*page);
  ASSERT_TRUE(set);
  ASSERT_TRUE(set->contains("set")) << boost::json::serialize(*set);
  // What the page set is what the laptop gives back; then the laptop's own.
  page->sendRecord(R"({"clip":"get","t":1})");
  auto got = clipAnswer(*page);
  ASSERT_TRUE(got);
  EXPECT_EQ(clipField(*got, "text"), phones);
  sendClipText(*page, laptops);
  ASSERT_TRUE(clipAnswer(*page));
  page->sendRecord(R"({"clip":"get","t":2})");
  got = clipAnswer(*page);
  ASSERT_TRUE(got);
  EXPECT_EQ(clipField(*got, "text"), laptops);
  capture.stop();
  EXPECT_GT(capture.streams().size(), 0u);
  EXPECT_EQ(capture.runsHeld(phones, 16), 0u) << "of " << phones.size() << " bytes";
  EXPECT_EQ(capture.runsHeld(laptops, 16), 0u);
  EXPECT_EQ(capture.runsHeld(clipBase64(phones), 16), 0u) << "the parts' base64";
}

TEST_F(SecureOnTheLink, WrongTokenAndAlteredMessageFailOnTheLink) {
  const size_t sessionsBefore = count(env_->kovi().out(), sessionLine);
  std::string wrong = env_->token();
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  auto stranger = pageOnPeer();
  ASSERT_TRUE(stranger);
  EXPECT_FALSE(stranger->pair(wrong));
  EXPECT_TRUE(closedByProgram(stranger->c));

  auto page = pageOnPeer();
  ASSERT_TRUE(page && page->pair(env_->token()));
  std::string sealed;
  ASSERT_TRUE(page->t->send.seal({secure::jsonInner(R"({"action":"type","text":")" + password + R"("})")}, sealed));
  sealed[3] ^= 0x10;
  page->c.send(wsFrameBytes(0x82, sealed));
  EXPECT_TRUE(closedByProgram(page->c));
  EXPECT_TRUE(env_->runs().empty());
  // Neither attempt counted as a session.
  EXPECT_EQ(count(env_->kovi().out(), sessionLine), sessionsBefore);
}

}  // namespace
}  // namespace kovi::test
