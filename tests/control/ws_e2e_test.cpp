// The WebSocket endpoint of the real program, byte for byte.
#include <algorithm>
#include <sstream>
#include <string_view>

#include "control/ws_message.hpp"
#include "control_env.hpp"
#include "wait.hpp"

namespace kovi::test {

// Talks to the running program's WebSocket endpoint over real connections and compares the raw
// bytes that come back and the xdotool runs that were logged. The tests share one environment
// through env(), so those that compare runs clear the log first. Most start with open(), which
// performs the upgrade and consumes exactly the 101 reply, leaving the next read at the first
// frame. Reads are sized to the expected bytes, so an unexpected frame shows up as a mismatch in
// the next read.
ControlEnv& env();

namespace {

using namespace std::chrono_literals;

// The accept value for the sample key of RFC 6455. open() expects it too, so upgradeRequest must
// send that key by default.
const std::string sampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

class WsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env().ready()) << env().why(); }

  // An upgraded connection, the 101 reply already read and checked.
  std::unique_ptr<Connection> open(const std::string& alongWith = "") {
    auto c = std::make_unique<Connection>();
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After
    // a failure the connection is still returned and later checks fail as well.
    EXPECT_TRUE(c->ok());
    // Sent in one piece with the request, so frames in alongWith can reach the server together
    // with the HTTP header.
    c->send(upgradeRequest(env().token()) + alongWith);
    std::string want = switchingReply(sampleAccept);
    EXPECT_EQ(c->read(want.size()), want);
    return c;
  }

  // Nothing has come back before the acknowledgement of a fresh "ping"
  // record: a connection's records are answered in order, so anything
  // earlier would come first.
  void expectNothingPending(Connection& c) {
    c.send(wsFrameBytes(0x81, R"({"action":"ping"})"));
    EXPECT_EQ(c.read(ackBytes("ping").size()), ackBytes("ping"));
  }
};

TEST_F(WsTest, HandshakeAcceptValues) {
  // RFC 6455's sample key, and a request without any key at all.
  struct Case {
    std::string keyHeader, accept;
  } cases[] = {{"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", sampleAccept},
               {"", "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w="},
               {"Sec-WebSocket-Key: \r\n", "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w="}};
  for (const auto& c : cases) {
    Connection conn;
    conn.send(upgradeRequest(env().token(), c.keyHeader));
    std::string want = switchingReply(c.accept);
    EXPECT_EQ(conn.read(want.size()), want);
    // Nothing else followed the reply: the pong of a ping sent now comes next.
    expectNothingPending(conn);
  }
}

TEST_F(WsTest, WrongOrMissingTokenIsRefusedWithoutUpgrade) {
  std::string wrong = env().token();
  // Same length and different only in the last character. The list below adds an empty token and
  // the right one with a character appended, so a matching prefix must not be enough.
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  for (const std::string& token : {wrong, std::string(), env().token() + "x"}) {
    Connection c;
    c.send(upgradeRequest(token));
    HttpReply r = c.readReply();
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "forbidden\n");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(r.has("sec-websocket-accept"));
  }
}

TEST_F(WsTest, KeyIsAcknowledgedAndPressed) {
  env().clearLog();
  auto c = open();
  c->send(wsFrameBytes(0x81, R"({"action":"key","key":"vol_up"})"));
  // 15 bytes: a two-byte header and 13 (0x0D) bytes of JSON.
  EXPECT_EQ(c->read(15), bytesOf({0x81, 0x0D}) + R"({"ack":"key"})");
  // The acknowledgement follows the finished run.
  ASSERT_TRUE(env().waitRuns(1, std::chrono::milliseconds(0)));
  EXPECT_EQ(env().runs(), std::vector<std::string>{"key\tXF86AudioRaiseVolume"});
}

TEST_F(WsTest, MoveIsCarriedOutButNotAcknowledged) {
  auto c = open();
  // Puts the pointer at a known place before the log is cleared. From 640,400 the move by 3.7,-2.2
  // truncates to 3,-2 and ends at 643,398.
  ASSERT_EQ(runProgram({"/usr/bin/xdotool", "mousemove", "640", "400"}, {{"DISPLAY", env().display()}}).status, 0);
  env().clearLog();
  c->send(wsFrameBytes(0x81, R"({"action":"move","dx":3.7,"dy":-2.2})"));
  // The pong does two jobs: it shows that no acknowledgement was sent, and that the move is
  // finished, so the log can be read without waiting.
  expectNothingPending(*c);
  auto runs = env().runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], "getmouselocation\t--shell");
  EXPECT_EQ(runs[1], "mousemove\t643\t398");
}

TEST_F(WsTest, MovesWaitingInARowBecomeOneMoveInOrder) {
  auto c = open();
  ASSERT_EQ(runProgram({"/usr/bin/xdotool", "mousemove", "640", "400"}, {{"DISPLAY", env().display()}}).status, 0);
  env().clearLog();
  // Sent in one piece behind a typing run (its xdotool stays 0.4 s), so all
  // of it waits. The key between the moves keeps its place; fractions drop
  // per record.
  c->send(wsFrameBytes(0x81, R"({"action":"type","text":"x"})") +
          wsFrameBytes(0x81, R"({"action":"move","dx":2.9,"dy":1})") +
          wsFrameBytes(0x82, R"({"action":"move","dx":2.9,"dy":-3})") +
          wsFrameBytes(0x81, R"({"action":"key","key":"a"})") +
          wsFrameBytes(0x81, R"({"action":"move","dx":-10,"dy":0.5})") +
          wsFrameBytes(0x81, R"({"action":"move","dx":1,"dy":5})"));
  EXPECT_EQ(c->read(ackBytes("type").size() + ackBytes("key").size()), ackBytes("type") + ackBytes("key"));
  expectNothingPending(*c);
  ASSERT_TRUE(env().waitRuns(6));  // the last move is not acknowledged
  EXPECT_EQ(env().runs(), (std::vector<std::string>{"type\t--delay\t10\t--\tx", "getmouselocation\t--shell", "mousemove\t644\t398",
                                                    "key\ta", "getmouselocation\t--shell",
                                                    "mousemove\t635\t403"}));
}

TEST_F(WsTest, BinaryUnmaskedAndFragmentStartFramesAreHandledAlike) {
  auto c = open();
  // An empty address counts as handled but opens nothing, which gives an acknowledgement without a
  // side effect.
  const std::string record = R"({"action":"open_url","url":""})";
  const std::string ack = bytesOf({0x81, 0x12}) + R"({"ack":"open_url"})";
  // 0x02 and 0x01 have the FIN bit clear, yet the record is acted on at once, without waiting for
  // a continuation. The false argument leaves the payload unmasked.
  for (const std::string& frame :
       {wsFrameBytes(0x82, record), wsFrameBytes(0x81, record, false), wsFrameBytes(0x02, record, false),
        wsFrameBytes(0x01, record)}) {
    c->send(frame);
    EXPECT_EQ(c->read(ack.size()), ack);
  }
}

TEST_F(WsTest, FramesWithoutAHandledActionAreDroppedSilently) {
  auto c = open();
  for (const std::string& payload :
       {std::string(R"({"action":"nope"})"), std::string("{}"), std::string("not json"),
        std::string(R"({"action":""})"), std::string(R"({"action":"key","dx":"1"})"), std::string(""),
        std::string(R"({"action":"KEY"})")})
    c->send(wsFrameBytes(0x81, payload));
  // Continuation, pong and reserved opcodes are dropped too.
  for (int op : {0x80, 0x8A, 0x83, 0x87, 0x8B, 0x8F})
    c->send(wsFrameBytes(op, R"({"action":"open_url"})"));
  // The frames with other opcodes carried a record that earns an acknowledgement as text or
  // binary, so handling one by mistake would put bytes ahead of this pong.
  expectNothingPending(*c);
}

TEST_F(WsTest, ABurstOfAddressesStartsOnlyAFewBrowsersAtOnce) {
  auto c = open();
  std::string burst;
  for (int i = 0; i < 40; ++i)
    burst += wsFrameBytes(0x81, R"({"action":"open_url","url":"https://example.org/)" + std::to_string(i) + "\"}");
  c->send(burst);
  const std::string ack = bytesOf({0x81, 0x12}) + R"({"ack":"open_url"})";
  for (int i = 0; i < 40; ++i) ASSERT_EQ(c->read(ack.size()), ack) << i;
  // Each address is either started or refused, in the program's log; every
  // run started has ended, and none ran beside more than the bound.
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; ++p) ++n;
    return n;
  };
  int started = 0, refused = 0, most = 0;
  ASSERT_TRUE(waitFor([&] {
    std::string err = env().kovi().err();
    started = count(err, "[ok] open https://example.org/");
    refused = count(err, ": too many at once\n");
    std::istringstream in(env().opens());
    int running = 0, opened = 0, done = 0;
    most = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("open ")) ++opened, most = std::max(most, ++running);
      if (line == "done") --running, ++done;
    }
    return started + refused == 40 && opened == started && done == started;
  }, 30s)) << env().opens();
  EXPECT_GE(started, 1);
  EXPECT_LE(most, 4);
  EXPECT_GE(refused, 1);
}

TEST_F(WsTest, PingIsAnsweredInTheShortestLengthForm) {
  auto c = open();
  struct Case {
    size_t size;
    std::string header;
  } cases[] = {{2, bytesOf({0x8A, 0x02})},
               {0, bytesOf({0x8A, 0x00})},
               {125, bytesOf({0x8A, 0x7D})},
               {126, bytesOf({0x8A, 0x7E, 0x00, 0x7E})},
               {wsMaxPayload, bytesOf({0x8A, 0x7E, 0x40, 0x00})}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.size);
    std::string payload = k.size == 2 ? "hi" : std::string(k.size, '\0');
    for (size_t i = 0; i < payload.size() && k.size != 2; ++i) payload[i] = static_cast<char>(i * 7);
    c->send(wsFrameBytes(0x89, payload));
    EXPECT_EQ(c->read(k.header.size() + k.size), k.header + payload);
  }
}

TEST_F(WsTest, BytesSentWithTheUpgradeAreNotLost) {
  auto c = open(wsFrameBytes(0x89, "early") + wsFrameBytes(0x81, R"({"action":"open_url"})"));
  EXPECT_EQ(c->read(7), bytesOf({0x8A, 0x05}) + "early");
  EXPECT_EQ(c->read(20), bytesOf({0x81, 0x12}) + R"({"ack":"open_url"})");
}

TEST_F(WsTest, FramesSplitAcrossWritesAndPackedTogether) {
  auto c = open();
  std::string two = wsFrameBytes(0x81, R"({"action":"open_url"})") + wsFrameBytes(0x89, "x");
  for (char ch : two) {
    c->send(std::string(1, ch));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The pong goes out as the ping is read; the acknowledgement once the
  // record has been carried out, on the socket's input lane: either first.
  const std::string ack = bytesOf({0x81, 0x12}) + R"({"ack":"open_url"})", pong = bytesOf({0x8A, 0x01}) + "x";
  std::string got = c->read(ack.size() + pong.size());
  EXPECT_TRUE(got == ack + pong || got == pong + ack) << got;
}

TEST_F(WsTest, CloseFrameEndsTheConnectionWithoutReply) {
  auto c = open();
  c->send(wsFrameBytes(0x88, bytesOf({0x03, 0xE8})) + wsFrameBytes(0x89, "after"));
  EXPECT_TRUE(c->closedByPeer());
  EXPECT_EQ(c->read(1, std::chrono::milliseconds(0)), "");
  // A record sent just before the close is still carried out.
  env().clearLog();
  auto d = open();
  d->send(wsFrameBytes(0x81, R"({"action":"key","key":"b"})") + wsFrameBytes(0x88, ""));
  EXPECT_TRUE(d->closedByPeer());
  ASSERT_TRUE(env().waitRuns(1));
  EXPECT_EQ(env().runs(), std::vector<std::string>{"key\tb"});
}

TEST_F(WsTest, OverlongFrameClosesTheConnection) {
  auto c = open();
  // Only the header: the server must not wait for (or allocate) the payload.
  std::string header = bytesOf({0x82, 0xFF});
  uint64_t n = (1u << 20) + 1;
  for (int s = 56; s >= 0; s -= 8) header += static_cast<char>((n >> s) & 0xFF);
  // The four mask bytes complete the header, so only the announced length can be the reason for
  // closing.
  c->send(header + bytesOf({1, 2, 3, 4}));
  EXPECT_TRUE(c->closedByPeer());

  auto d = open();
  // Announces 2^64 - 1 bytes, where adding a header size would wrap round to a small number. The
  // mask never follows, so the length alone must decide.
  d->send(bytesOf({0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(d->closedByPeer());
}

TEST_F(WsTest, PeerVanishingMidFrameEndsOnlyThatConnection) {
  {
    auto c = open();
    // Nine bytes are the two-byte header, the four-byte mask and three bytes of payload; the
    // connection then goes away at the end of the block.
    c->send(wsFrameBytes(0x81, R"({"action":"open_url"})").substr(0, 9));
  }
  auto d = open();
  expectNothingPending(*d);
}

TEST_F(WsTest, ConnectionsAreServedConcurrently) {
  auto a = open();
  auto b = open();
  // The first connection sits mid-frame; the second is not held up by it.
  a->send(wsFrameBytes(0x89, "aaaa").substr(0, 3));
  expectNothingPending(*b);
  a->send(wsFrameBytes(0x89, "aaaa").substr(3));
  EXPECT_EQ(a->read(6), bytesOf({0x8A, 0x04}) + "aaaa");
}

TEST_F(WsTest, ScrollRecordsWaitingInARowBecomeOneRunEachWay) {
  struct Case {
    const char* name;
    std::vector<std::string> records;  // sent in one piece, so all wait behind the first
    std::vector<std::string> runs;
  } cases[] = {
      {"same way joined; a key and a turn each end a run; fractions drop per record",
       {scrollRecord(-1), scrollRecord(-2.7), scrollRecord(-1), R"({"action":"key","key":"a"})", scrollRecord(-1),
        scrollRecord(3), scrollRecord(2), scrollRecord(0.5), scrollRecord(-1)},
       {"click\t--repeat\t4\t--delay\t1\t5", "key\ta", "click\t--repeat\t1\t--delay\t1\t5",
        "click\t--repeat\t5\t--delay\t1\t4", "click\t--repeat\t1\t--delay\t1\t5"}},
      {"a record that would pass the cap starts the next run whole",
       {scrollRecord(60), scrollRecord(30), scrollRecord(20), scrollRecord(-1)},
       {"click\t--repeat\t90\t--delay\t1\t4", "click\t--repeat\t20\t--delay\t1\t4",
        "click\t--repeat\t1\t--delay\t1\t5"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ButtonWatch watch(env().display());
    ASSERT_TRUE(watch.ok());
    auto c = open();
    env().clearLog();
    std::string piece, acks;
    for (const auto& r : k.records) {
      piece += wsFrameBytes(0x81, r);
      acks += ackBytes(r.find("scroll") != std::string::npos ? "scroll" : "key");
    }
    c->send(piece);
    // Every record is acknowledged, in order, once its run is done.
    EXPECT_EQ(c->read(acks.size()), acks);
    EXPECT_EQ(env().runs(), k.runs);
    // Every step reaches the X client, each way in its turn.
    std::vector<unsigned> want;
    for (const auto& r : k.runs) {
      if (!r.starts_with("click")) continue;
      size_t clicks = std::stoul(r.substr(std::string_view("click\t--repeat\t").size()));
      want.insert(want.end(), clicks, r.back() == '4' ? 4u : 5u);
    }
    EXPECT_EQ(buttonsThroughMarker(*c, watch), want);
  }
}

// Buttons a connection pressed and did not let go are let go when it ends,
// by a close frame or by the phone simply vanishing; one it let go itself
// is not let go again, and another connection's held button stays held.
TEST_F(WsTest, ButtonsAConnectionHoldsAreLetGoWhenItEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    bool closeFrame;
    std::vector<std::string> released;  // the runs after the connection ended
  } cases[] = {
      {"vanished holding left", {R"({"action":"button_down"})"}, false, {"mouseup\t1"}},
      // The other connection's right button stays its own.
      {"closed holding left and middle",
       {R"({"action":"button_down","button":"left"})", R"({"action":"button_down","button":"middle"})"},
       true, {"mouseup\t1", "mouseup\t2"}},
      {"let go itself", {R"({"action":"button_down"})", R"({"action":"button_up","button":"left"})"}, false, {}},
      // An unknown name is the left button, pressed and held as such.
      {"odd name", {R"({"action":"button_down","button":"Left"})"}, true, {"mouseup\t1"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto other = open();
    other->send(wsFrameBytes(0x81, R"({"action":"button_down","button":"right"})"));
    EXPECT_EQ(other->read(ackBytes("button_down").size()), ackBytes("button_down"));
    auto c = open();
    std::string acks;
    for (const auto& r : k.records) {
      c->send(wsFrameBytes(0x81, r));
      acks += ackBytes(r.find("button_down") != std::string::npos ? "button_down" : "button_up");
    }
    EXPECT_EQ(c->read(acks.size()), acks);
    env().clearLog();
    if (k.closeFrame) c->send(wsFrameBytes(0x88, ""));
    c.reset();
    if (!k.released.empty()) {
      ASSERT_TRUE(env().waitRuns(k.released.size())) << k.name;
    }
    // Whatever else would come has come by the time a fresh connection's
    // ping is answered after the other one's own record.
    auto probe = open();
    expectNothingPending(*probe);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(env().runs(), k.released);
    env().clearLog();
    other->send(wsFrameBytes(0x81, R"({"action":"button_up","button":"right"})"));
    EXPECT_EQ(other->read(ackBytes("button_up").size()), ackBytes("button_up"));
    EXPECT_EQ(env().runs(), std::vector<std::string>{"mouseup\t3"});
  }
}

// A drag's absolute moves: never acknowledged, and those waiting behind one
// another go to the last place only; a ping is acknowledged and does nothing.
TEST_F(WsTest, MoveAtIsQuietAndFoldedPingIsAcknowledged) {
  auto c = open();
  env().clearLog();
  c->send(wsFrameBytes(0x81, R"({"action":"move_at","nx":0.1,"ny":0.1})") +
          wsFrameBytes(0x81, R"({"action":"move_at","nx":0.2,"ny":0.2})") +
          wsFrameBytes(0x81, R"({"action":"move_at","nx":0.5,"ny":0.25})") +
          wsFrameBytes(0x81, R"({"action":"ping"})") +
          wsFrameBytes(0x81, R"({"action":"scroll","dx":2})") +
          wsFrameBytes(0x81, R"({"action":"scroll","dx":3})"));
  std::string acks = ackBytes("ping") + ackBytes("scroll") + ackBytes("scroll");
  EXPECT_EQ(c->read(acks.size()), acks);
  expectNothingPending(*c);
  auto runs = env().runs();
  ASSERT_EQ(runs.size(), 3u) << ::testing::PrintToString(runs);
  // Half across and a quarter down the test's 1280x800 screen.
  EXPECT_EQ(runs[0], "mousemove\t640\t200");
  // Sideways scrolls are each a run of their own.
  EXPECT_EQ(runs[1], "click\t--repeat\t2\t--delay\t1\t7");
  EXPECT_EQ(runs[2], "click\t--repeat\t3\t--delay\t1\t7");
}

// A phone that keeps dropping off the Wi-Fi leaves a WebSocket half-open at
// every drop, which never reads or answers again. Past its address's bound
// (32) each return takes the place of the one silent longest, so the phone
// is never locked out.
TEST_F(WsTest, DroppedWebSocketsDoNotLockTheirAddressOut) {
  const std::string phone = "127.0.0.5";
  std::vector<std::unique_ptr<Connection>> dropped;
  const std::string want = switchingReply(sampleAccept);
  for (int i = 0; i < 40; ++i) {
    dropped.push_back(std::make_unique<Connection>("127.0.0.1", 8765, phone));
    dropped.back()->send(upgradeRequest(env().token()));
    ASSERT_EQ(dropped.back()->read(want.size()), want) << i;
  }
  for (int i = 0; i < 40; ++i) {
    if (i < 8)
      EXPECT_TRUE(dropped[i]->closedByPeer()) << i;
    else
      EXPECT_FALSE(dropped[i]->endedByPeer()) << i;
  }
  Connection page("127.0.0.1", 8765, phone);
  page.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(page.readReply().status, 200);
}

// A normal session through a common client library.
TEST_F(WsTest, PythonWebsocketsClientSession) {
  env().clearLog();
  RunResult r = runProgram({"/usr/bin/python3", sourceDir() + "/tests/control/ws_client.py", env().token()},
                           {}, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("session ok"), std::string::npos) << r.out << r.err;
  auto runs = env().runs();
  // Guards the three indexed reads below; further runs are allowed.
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[0], "key\tReturn");
  EXPECT_EQ(runs[1], "getmouselocation\t--shell");
  // Only the command is compared, because the target depends on where the pointer was, which this
  // test does not set.
  EXPECT_TRUE(runs[2].starts_with("mousemove\t")) << runs[2];
}

}  // namespace
}  // namespace kovi::test
