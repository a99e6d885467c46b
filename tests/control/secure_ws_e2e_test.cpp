// The secure session on "/ws" of the real program, spoken by the initiator's
// side of src/secure over a raw socket: what it carries, and what a listener
// who captured its bytes can and cannot do with them.
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "control_env.hpp"
#include "secure_page.hpp"
#include "wait.hpp"

namespace kovi::test {

ControlEnv& env();

namespace {

using namespace std::chrono_literals;
using secure::Handshake;

class SecureWsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env().ready()) << env().why();
    env().clearLog();
  }
};

TEST_F(SecureWsTest, ActionsAndAnswersGoSealed) {
  Page page;
  ASSERT_TRUE(page.pair(env().token()));
  page.sendRecord(R"({"get":"devices"})");
  EXPECT_EQ(page.receiveJson(), R"({"devices":1,"list":[{"address":"127.0.0.1","kind":"secure","self":true}]})");
  // The console names the device by its address, and nothing secret.
  ASSERT_TRUE(waitFor([] { return env().kovi().out().find("[info] secure session from 127.0.0.1\n") != std::string::npos; }));
  EXPECT_EQ(env().kovi().out().find(env().token()), std::string::npos);

  page.sendRecord(R"({"action":"key","key":"vol_up"})");
  EXPECT_EQ(page.receiveJson(), R"({"ack":"key"})");
  ASSERT_TRUE(env().waitRuns(1));
  EXPECT_EQ(env().runs().back(), "key\tXF86AudioRaiseVolume");

  page.sendRecord(R"({"get":"monitors"})");
  std::string monitors = page.receiveJson();
  EXPECT_TRUE(monitors.starts_with(R"({"monitors":)")) << monitors;
  EXPECT_NE(monitors.find("\"width\":1280"), std::string::npos) << monitors;
  page.sendRecord(R"({"get":"update"})");
  EXPECT_TRUE(page.receiveJson().starts_with(R"({"update":{"current":)"));
}

TEST_F(SecureWsTest, PicturesOnlyWhenAskedAndChanged) {
  Page page;
  ASSERT_TRUE(page.pair(env().token()));
  page.sendRecord(R"({"get":"frame","mon":"all","w":640,"q":50})");
  std::string plain = page.receive();
  auto pic = secure::readInner(plain);
  ASSERT_TRUE(pic && pic->kind == secure::Kind::picture);
  ASSERT_GE(pic->jpeg.size(), 4u);
  EXPECT_EQ(pic->jpeg.substr(0, 2), "\xFF\xD8");
  ASSERT_FALSE(pic->tag.empty());
  // The same tag back: the screen is still, and nothing but a word comes.
  std::string tag(pic->tag);
  page.sendRecord(R"({"get":"frame","mon":"all","w":640,"q":50,"have":)" + boost::json::serialize(boost::json::string(tag)) + "}");
  EXPECT_EQ(page.receiveJson(), R"({"frame":"same"})");
}

TEST_F(SecureWsTest, AWatchedStillScreenIsOnePictureThenStillRecordsOnceSeen) {
  Page page;
  ASSERT_TRUE(page.pair(env().token()));
  page.sendRecord(R"({"get":"watch","mon":"all","w":640,"q":50})");
  auto pic = secure::readInner(page.receive());
  ASSERT_TRUE(pic && pic->kind == secure::Kind::picture);
  // Until the page says it has drawn it, nothing more comes.
  EXPECT_EQ(page.receive(1500ms), "");
  page.sendRecord(R"({"get":"seen"})");
  EXPECT_EQ(page.receiveJson(), R"({"frame":"still"})");
  EXPECT_EQ(page.receiveJson(), R"({"frame":"still"})");
  page.sendRecord(R"({"get":"unwatch"})");
  // One may have been on its way; then none.
  std::string next = page.receive(1500ms);
  if (!next.empty()) {
    EXPECT_EQ(page.receive(1500ms), "");
  }
}

TEST_F(SecureWsTest, WrongTokenIsRefusedWithACloseAndNoKey) {
  Page page;
  std::string wrong = env().token();
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  ASSERT_TRUE(page.upgrade());
  Handshake hs(Handshake::Role::initiator, secure::pskFromToken(wrong));
  page.c.send(wsFrameBytes(0x82, *hs.write()));
  ServerFrame f = readServerFrame(page.c);
  EXPECT_EQ(f.first, 0x88);
  EXPECT_EQ(f.payload, std::string("\x11\x33", 2) + "forbidden");
  EXPECT_TRUE(page.c.read(1, 2s).empty()) << "and the connection ends";
}

TEST_F(SecureWsTest, NoTokenAndNoSubprotocolIsStillRefused) {
  Connection c;
  c.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  EXPECT_TRUE(c.read(12).starts_with("HTTP/1.1 403"));
}

// What a listener who captured a whole session can send: its frames again,
// on the same connection or a new one; none does anything.
TEST_F(SecureWsTest, CapturedMessagesSentAgainDoNothing) {
  Page page;
  ASSERT_TRUE(page.pair(env().token()));
  page.sendRecord(R"({"action":"key","key":"vol_up"})");
  EXPECT_EQ(page.receiveJson(), R"({"ack":"key"})");
  ASSERT_TRUE(env().waitRuns(1));
  std::vector<std::string> captured = page.sent;

  // On a new connection: message 1 again gets an answer, but nothing sealed
  // under the old keys opens.
  Connection again;
  again.send(secureUpgrade());
  ASSERT_EQ(again.read(secureReply.size()), secureReply);
  for (const auto& f : captured) again.send(f);
  ServerFrame reply = readServerFrame(again);
  EXPECT_EQ(reply.first, 0x82) << "message 2 for the replayed message 1";
  EXPECT_TRUE(closedByProgram(again));

  // On the same connection: the action's message again is out of turn.
  page.c.send(captured.back());
  EXPECT_TRUE(closedByProgram(page.c));
  EXPECT_EQ(env().runs().size(), 1u) << "the key was pressed once";
}

TEST_F(SecureWsTest, AlteredMessageEndsTheSessionUndone) {
  for (std::size_t at : {0u, 20u}) {  // in the sealed record and in its tag
    env().clearLog();
    Page page;
    ASSERT_TRUE(page.pair(env().token()));
    std::string sealed;
    ASSERT_TRUE(page.t->send.seal({secure::jsonInner(R"({"action":"key","key":"vol_up"})")}, sealed));
    sealed[sealed.size() > at + 16 ? at : sealed.size() - 1] ^= 0x04;
    page.c.send(wsFrameBytes(0x82, sealed));
    EXPECT_TRUE(closedByProgram(page.c));
    // A marker on a fresh session shows that nothing ran before it.
    Page marker;
    ASSERT_TRUE(marker.pair(env().token()));
    marker.sendRecord(R"({"action":"key","key":"vol_down"})");
    EXPECT_EQ(marker.receiveJson(), R"({"ack":"key"})");
    ASSERT_TRUE(env().waitRuns(1));
    EXPECT_EQ(env().runs(), std::vector<std::string>{"key\tXF86AudioLowerVolume"});
  }
}

TEST_F(SecureWsTest, PlainTextInASessionEndsIt) {
  Page page;
  ASSERT_TRUE(page.pair(env().token()));
  page.c.send(wsFrameBytes(0x81, R"({"action":"key","key":"vol_up"})"));
  EXPECT_TRUE(closedByProgram(page.c));
  EXPECT_TRUE(env().runs().empty());
}

TEST_F(SecureWsTest, MovesWaitingInARowBecomeOneMoveInOrder) {
  Page page;
  ASSERT_TRUE(page.pair(env().token()));
  ASSERT_EQ(runProgram({"/usr/bin/xdotool", "mousemove", "640", "400"}, {{"DISPLAY", env().display()}}).status, 0);
  env().clearLog();
  // Sent in one piece behind a typing run (its xdotool stays 0.4 s), so
  // that all of it waits, as on the plain socket; the key keeps its place,
  // and the question is answered at once, not behind the input.
  std::string burst;
  for (const char* r : {R"({"action":"type","text":"x"})", R"({"action":"move","dx":2.9,"dy":1})", R"({"action":"move","dx":2.9,"dy":-3})",
                        R"({"action":"key","key":"a"})", R"({"action":"move","dx":-10,"dy":0.5})",
                        R"({"action":"move","dx":1,"dy":5})", R"({"get":"devices"})"}) {
    std::string sealed;
    ASSERT_TRUE(page.t->send.seal({secure::jsonInner(r)}, sealed));
    burst += wsFrameBytes(0x82, sealed);
  }
  page.c.send(burst);
  EXPECT_EQ(page.receiveJson(), R"({"devices":1,"list":[{"address":"127.0.0.1","kind":"secure","self":true}]})");
  EXPECT_EQ(page.receiveJson(), R"({"ack":"type"})");
  EXPECT_EQ(page.receiveJson(), R"({"ack":"key"})");
  ASSERT_TRUE(env().waitRuns(6));  // the last move is not acknowledged
  EXPECT_EQ(env().runs(), (std::vector<std::string>{"type\t--delay\t10\t--\tx", "getmouselocation\t--shell", "mousemove\t644\t398",
                                                    "key\ta", "getmouselocation\t--shell",
                                                    "mousemove\t635\t403"}));
}


// A link that stalls delivers its backlog at once when it comes back: what
// was sent more than 2 s before it arrived is dropped, not played late, and
// the console says so once per stall.
TEST_F(SecureWsTest, RecordsThatArriveLongAfterTheyWereSentAreDroppedOnce) {
  Page page;
  ASSERT_TRUE(page.pair(env().token()));
  const auto opened = std::chrono::steady_clock::now();
  const auto ms = [&] {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened).count());
  };
  page.sendRecord(R"({"get":"devices","t":0})");
  EXPECT_EQ(page.receiveJson(), R"({"devices":1,"list":[{"address":"127.0.0.1","kind":"secure","self":true}]})");
  ASSERT_TRUE(waitFor([&] { return std::chrono::steady_clock::now() - opened > 2500ms; }, 10s));
  env().clearLog();
  for (int i = 0; i < 2; ++i) {
    page.sendRecord(R"({"action":"key","key":"vol_up","t":)" + std::to_string(i * 100) + "}");
    EXPECT_EQ(page.receiveJson(), R"({"ack":"key","ok":false,"error":"late"})");
  }
  // A stamp ahead of the laptop's clock is as fresh as its arrival.
  page.sendRecord(R"({"action":"key","key":"vol_down","t":)" + ms() + "}");
  EXPECT_EQ(page.receiveJson(), R"({"ack":"key"})");
  page.sendRecord(R"({"action":"key","key":"mute_sys","t":)" + std::to_string(60000) + "}");
  EXPECT_EQ(page.receiveJson(), R"({"ack":"key"})");
  ASSERT_TRUE(env().waitRuns(2));
  EXPECT_EQ(env().runs(), (std::vector<std::string>{"key\tXF86AudioLowerVolume", "key\tXF86AudioMute"}));
  const std::string err = env().kovi().err();
  const auto first = err.find("[warn] input: actions reached the laptop more than 2 s after");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("[warn] input: actions reached", first + 1), std::string::npos) << err;
}

// A phone that drops off mid-drag, however its session ends, leaves nothing
// pressed on the laptop.
TEST_F(SecureWsTest, ButtonsASessionHoldsAreLetGoWhenItEnds) {
  enum class End { vanish, closeFrame, alteredMessage };
  for (End end : {End::vanish, End::closeFrame, End::alteredMessage}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto page = std::make_unique<Page>();
    ASSERT_TRUE(page->pair(env().token()));
    page->sendRecord(R"({"action":"button_down"})");
    page->sendRecord(R"({"action":"button_down","button":"right"})");
    EXPECT_EQ(page->receiveJson(), R"({"ack":"button_down"})");
    EXPECT_EQ(page->receiveJson(), R"({"ack":"button_down"})");
    ASSERT_TRUE(env().waitRuns(2));
    env().clearLog();
    if (end == End::closeFrame) {
      page->c.send(wsFrameBytes(0x88, ""));
    } else if (end == End::alteredMessage) {
      std::string sealed;
      ASSERT_TRUE(page->t->send.seal({secure::jsonInner(R"({"action":"button_up"})")}, sealed));
      sealed[3] ^= 0x01;
      page->c.send(wsFrameBytes(0x82, sealed));
      EXPECT_TRUE(closedByProgram(page->c));
    }
    page.reset();
    ASSERT_TRUE(env().waitRuns(2));
    EXPECT_EQ(env().runs(), (std::vector<std::string>{"mouseup\t1", "mouseup\t3"}));
    env().clearLog();
  }
}

}  // namespace
}  // namespace kovi::test
