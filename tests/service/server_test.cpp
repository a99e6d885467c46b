// The HTTP server in this process with short limits: deadlines that end idle
// and slow connections but not a paired WebSocket that answers pings, bounds
// that make room for a newcomer, bodies read only where a route asks,
// refusals that reach the client whole, and peers that vanish or stop
// reading. CTest runs each test in a process and network namespace of its
// own, so each starts its own server with the limits it needs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "control_env.hpp"
#include "core/server.hpp"
#include "core/state.hpp"
#include "http_client.hpp"
#include "service/routes.hpp"
#include "wait.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::HttpReply;
using test::ServerFrame;

const std::string token = "AAAAAAAAAAAAAAAAAAAAAA";

// Short enough for a deadline to pass within a test.
constexpr ServerLimits shortLimits{
    .header = 1000ms, .io = 1000ms, .connections = 12, .perPeer = 4, .linger = 500ms};

// Where a test tells "at once" from "after a deadline", the deadline is
// 60 s and the test waits far less, so load cannot blur the two.
ServerLimits limitsFor(std::string_view test) {
  ServerLimits patient = shortLimits;
  patient.header = patient.io = 60s;
  std::map<std::string_view, ServerLimits> table;
  table["NewcomersFindRoomWhileStrangersHoldTheBounds"] = patient;
  table["BodiesAreReadOnlyWhereARouteAsks"] = patient;
  ServerLimits pinged = shortLimits;
  pinged.ping = 250ms;
  pinged.silence = 3s;
  table["AWebSocketLivesWhileItAnswersPings"] = pinged;
  ServerLimits quietest = patient;
  quietest.ping = 250ms;
  table["AtItsBoundAnAddressGivesUpItsQuietestWebSocket"] = quietest;
  ServerLimits stranger = shortLimits;
  stranger.ping = 250ms;
  stranger.silence = 3s;
  stranger.stranger = 1000ms;
  table["AnUnprovenSecureSocketIsNeverPingedAndEndsAtItsDeadline"] = stranger;
  table["AnUnprovenSecureSocketTakesNoFrameBeyondTheHandshake"] = patient;
  ServerLimits writes = patient;
  writes.io = 1000ms;
  table["APeerThatStopsReadingLosesItsConnectionAtTheWriteDeadline"] = writes;
  ServerLimits keep = patient;
  keep.keepIdle = 7s;  // not the system's defaults (7200, 75, 9)
  keep.keepInterval = 3s;
  keep.keepProbes = 4;
  table["AcceptedConnectionsProbeTheirPeer"] = keep;
  auto it = table.find(test);
  return it == table.end() ? shortLimits : it->second;
}

int threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

using test::waitFor;

// The server's end of `c`, in this process: port 8765 here, `c` there.
int serverEnd(const Connection& c) {
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  if (::getsockname(c.fd(), reinterpret_cast<sockaddr*>(&mine), &len) != 0) return -1;
  int found = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename());
    sockaddr_in local{}, peer{};
    len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != 8765)
      continue;
    len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_port == mine.sin_port)
      found = fd;
  }
  return found;
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    pairingToken = token;
    limits_ = limitsFor(::testing::UnitTest::GetInstance()->current_test_info()->name());
    static const Router* router = new Router(mux());  // used by detached threads to the end
    std::thread([l = limits_] { serve("127.0.0.1", 8765, *router, l); }).detach();
    // From an address no test uses, so that no bound counts the probes.
    ASSERT_TRUE(waitFor([] { return Connection("127.0.0.1", 8765, "127.0.0.254").ok(); }, 20s));
    baseline_ = threads();
  }
  // The test's connections are closed by now. Every thread they held ends
  // before the process does, rather than being cut off mid-way at its exit.
  void TearDown() override {
    EXPECT_TRUE(waitFor([&] { return threads() <= baseline_; }, 20s)) << threads();
  }

  ServerLimits limits_;
  int baseline_ = 0;  // with the server running, before the test's connections
};

const std::string health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// A newcomer from `from` is answered.
bool healthFrom(const std::string& from) {
  Connection c("127.0.0.1", 8765, from);
  c.send(health);
  return c.readReply().status == 200;
}

// A WebSocket shown the token.
struct Paired {
  explicit Paired(const std::string& from = "127.0.0.1") : c("127.0.0.1", 8765, from) {
    c.send(test::upgradeRequest(token));
    open = c.readReply(true).status == 101;
  }
  bool pingAnswered() {
    c.send(test::wsFrameBytes(0x89, "hi"));
    return c.read(4, 5s) == test::bytesOf({0x8A, 0x02, 'h', 'i'});
  }
  // The next frame that is not a ping; pings on the way are answered, as a
  // browser answers them by itself.
  ServerFrame nextAnswering() {
    for (;;) {
      ServerFrame f = test::readServerFrame(c);
      if (f.first != 0x89) return f;
      c.send(test::wsFrameBytes(0x8A, f.payload));
    }
  }
  // Its own ping's pong has come back: the server has read everything sent
  // before it.
  bool roundTrip(const std::string& tag) {
    c.send(test::wsFrameBytes(0x89, tag));
    ServerFrame f = nextAnswering();
    return f.first == 0x8A && f.payload == tag;
  }
  Connection c;
  bool open = false;
};

TEST_F(Server, IdleAndSlowConnectionsEndAtTheHeaderDeadline) {
  Connection fresh;  // never sends a byte
  Connection kept;   // a kept-alive connection after one request
  kept.send(health);
  ASSERT_EQ(kept.readReply().status, 200);
  // A header sent a byte every 200 ms for five times the deadline: the
  // deadline is for the whole header, so the close comes while it is still
  // being sent.
  Connection slow;
  slow.send("GET /health HTTP/1.1\r\n");
  const std::string line = "X-Slow: a\r\n";
  bool closedWhileSending = false;
  for (int i = 0; i < 25 && !closedWhileSending; ++i) {
    slow.send(line.substr(i % line.size(), 1));
    closedWhileSending = slow.closedByPeer(200ms);
  }
  EXPECT_TRUE(closedWhileSending);
  EXPECT_TRUE(fresh.closedByPeer(10s));
  EXPECT_TRUE(kept.closedByPeer(10s));
}

TEST_F(Server, AWebSocketLivesWhileItAnswersPings) {
  Paired browser, silent;
  ASSERT_TRUE(browser.open && silent.open);
  // 16 rounds of 250 ms: past the header deadline and the silence limit,
  // so only the pongs keep it.
  for (int round = 0; round < 16; ++round) {
    ServerFrame ping = test::readServerFrame(browser.c);
    ASSERT_EQ(ping.first, 0x89) << round;
    browser.c.send(test::wsFrameBytes(0x8A, ping.payload));
  }
  browser.c.send(test::wsFrameBytes(0x81, R"({"action":"key","key":"vol_up"})"));
  ServerFrame ack = browser.nextAnswering();
  EXPECT_EQ(ack.first, 0x81);
  EXPECT_EQ(ack.payload, R"({"ack":"key"})");

  // The silent one was pinged more than once, unanswered, before its end,
  // and its thread is gone.
  EXPECT_TRUE(silent.c.closedByPeer(15s));
  int pings = 0;
  while (test::readServerFrame(silent.c, 0ms).first == 0x89) ++pings;
  EXPECT_GE(pings, 2);
  EXPECT_TRUE(waitFor([&] { return threads() <= baseline_ + 1; }, 10s)) << threads();
}

// A socket that asks for the secure session: nothing proves the token yet.
struct Unproven {
  Unproven() {
    c.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Protocol: kovi-nnpsk0\r\n\r\n");
    open = c.readReply(true).status == 101;
  }
  Connection c;
  bool open = false;
};

TEST_F(Server, AnUnprovenSecureSocketIsNeverPingedAndEndsAtItsDeadline) {
  // A paired plain socket is pinged every 250 ms meanwhile; the stranger's,
  // never, and its 1 s are up long before its silence limit (3 s).
  Paired paired;
  Unproven stranger;
  ASSERT_TRUE(paired.open && stranger.open);
  EXPECT_TRUE(stranger.c.closedByPeer(10s));
  EXPECT_EQ(test::readServerFrame(stranger.c, 0ms).first, 0);  // nothing came before the end
  EXPECT_TRUE(paired.roundTrip("still"));
  EXPECT_TRUE(waitFor([&] { return threads() <= baseline_ + 1; }, 10s)) << threads();
}

TEST_F(Server, AnUnprovenSecureSocketTakesNoFrameBeyondTheHandshake) {
  // Message 1 is 48 bytes: one of them that does not open under the token
  // is refused with the close the page reads; a frame announcing 49 ends
  // the socket before its payload, long before the deadline (60 s).
  struct Case {
    size_t announced;
    int closeFirst;
  } cases[] = {{48, 0x88}, {49, 0}, {1 << 20, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.announced);
    Unproven stranger;
    ASSERT_TRUE(stranger.open);
    std::string frame = test::wsFrameBytes(0x82, std::string(k.announced, 'x'));
    stranger.c.send(frame.substr(0, k.announced == 48 ? frame.size() : frame.size() - k.announced));
    ServerFrame f = test::readServerFrame(stranger.c, 10s);
    EXPECT_EQ(f.first, k.closeFirst);
    if (k.closeFirst) {
      EXPECT_EQ(f.payload.substr(0, 2), test::bytesOf({0x11, 0x33}));
    }
    EXPECT_TRUE(stranger.c.closedByPeer(10s));
  }
}

TEST_F(Server, AtItsBoundAnAddressGivesUpItsQuietestWebSocket) {
  // A phone that keeps dropping off the Wi-Fi and coming back: each return
  // opens a new WebSocket while the old ones, half-open, never say a word.
  const std::string phone = "127.0.0.2";
  Paired browser(phone);  // the oldest, but it answers
  ASSERT_TRUE(browser.open);
  std::deque<std::unique_ptr<Paired>> silent;
  for (size_t i = 1; i < limits_.perPeer; ++i) {
    silent.push_back(std::make_unique<Paired>(phone));
    ASSERT_TRUE(silent.back()->open);
  }
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(browser.roundTrip("b" + std::to_string(round)));  // heard after every silent one
    auto newcomer = std::make_unique<Paired>(phone);
    ASSERT_TRUE(newcomer->open);
    EXPECT_TRUE(silent.front()->c.closedByPeer(10s));
    silent.pop_front();
    for (auto& s : silent) EXPECT_FALSE(s->c.endedByPeer());
    silent.push_back(std::move(newcomer));
  }
  EXPECT_TRUE(browser.roundTrip("end"));
  EXPECT_TRUE(healthFrom(phone));
}

TEST_F(Server, APeerThatStopsReadingLosesItsConnectionAtTheWriteDeadline) {
  // The peer sends on and never reads what comes back (pongs of 64 KiB, a
  // 55 KB page per request), through a small window: the server's write
  // stalls, must give up at its deadline, 1 s, and free the thread. The
  // server's end has a send buffer of tens of KB, as over Wi-Fi rather than
  // the megabytes of loopback, so that one message is more than it holds:
  // a blocking send would then wait in the kernel past any deadline.
  std::string pings;
  for (int i = 0; i < 16; ++i) pings += test::wsFrameBytes(0x89, std::string(64 * 1024, 'p'));
  std::string pages;
  for (int i = 0; i < 100; ++i) pages += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Row {
    const char* name;
    bool webSocket;
    const std::string& flood;
  } rows[] = {{"WebSocket pongs", true, pings}, {"HTTP replies", false, pages}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Connection c("127.0.0.1", 8765, "", 4096);
    if (r.webSocket) {
      c.send(test::upgradeRequest(token));
      ASSERT_EQ(c.readReply(true).status, 101);
    }
    int served = -1;  // accepted once the server's loop gets to it
    ASSERT_TRUE(waitFor([&] { return (served = serverEnd(c)) >= 0; }, 10s));
    int sendBuffer = 16 * 1024;  // doubled by the kernel
    ASSERT_EQ(::setsockopt(served, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
    std::atomic<bool> ended = false;
    std::thread sender([&] {
      // Ends only when the server has reset the connection; while the
      // server keeps it, the sends stall once its buffers are full.
      for (;;) {
        for (size_t off = 0; off < r.flood.size();) {
          ssize_t n = ::send(c.fd(), r.flood.data() + off, r.flood.size() - off, MSG_NOSIGNAL);
          if (n <= 0) {
            ended = true;
            return;
          }
          off += static_cast<size_t>(n);
        }
      }
    });
    bool closed = waitFor([&] { return ended.load(); }, 20s);
    if (!closed) ::shutdown(c.fd(), SHUT_RDWR);
    sender.join();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(waitFor([&] { return threads() <= baseline_; }, 10s)) << threads();
  }
}

TEST_F(Server, AcceptedConnectionsProbeTheirPeer) {
  Connection c;
  c.send(health);
  ASSERT_EQ(c.readReply().status, 200);
  int served = serverEnd(c);
  ASSERT_GE(served, 0);
  auto option = [&](int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(served, level, name, &value, &size) == 0 ? value : -1;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), limits_.keepIdle.count());
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), limits_.keepInterval.count());
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), limits_.keepProbes);
}

TEST_F(Server, NewcomersFindRoomWhileStrangersHoldTheBounds) {
  Paired phone("127.0.0.1");
  ASSERT_TRUE(phone.open);
  // One address far beyond its bound, and three more that fill the total;
  // the header deadline (60 s) keeps them all in place.
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 20; ++i) held.push_back(std::make_unique<Connection>("127.0.0.1", 8765, "127.0.0.1"));
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
    for (int i = 0; i < 6; ++i) {
      held.push_back(std::make_unique<Connection>("127.0.0.1", 8765, from));
      held.back()->send("GET /health HTTP/1.1\r\nX-Half: ");  // half a header
    }
  EXPECT_TRUE(healthFrom("127.0.0.1"));  // the supervisor's address
  EXPECT_TRUE(healthFrom("127.0.0.6"));  // a fresh one
  EXPECT_TRUE(healthFrom("127.0.0.3"));  // one at its bound
  // While a connection of its address waits for a request, the paired
  // socket is not what gives way.
  EXPECT_TRUE(phone.pingAnswered());
  // Each connection holds a thread: no more than the bound once the
  // evicted ones have seen their end.
  const int bound = baseline_ + static_cast<int>(limits_.connections);
  EXPECT_TRUE(waitFor([&] { return threads() <= bound; }, 10s)) << threads();
}

TEST_F(Server, SilentConnectionsHoldNoThreadAndEndAtTheHeaderDeadline) {
  std::vector<std::unique_ptr<Connection>> silent;
  for (const char* from : {"127.0.0.7", "127.0.0.8"})
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<Connection>("127.0.0.1", 8765, from));
  // Answered after every silent one was accepted (one queue, in order).
  EXPECT_TRUE(healthFrom("127.0.0.9"));
  EXPECT_LE(threads(), baseline_ + 1);  // at most the newcomer's, ending
  for (auto& c : silent) EXPECT_TRUE(c->closedByPeer(10s));
}

TEST_F(Server, BodiesAreReadOnlyWhereARouteAsks) {
  // A route without a body answers without waiting for the declared
  // megabyte (a server that waited would answer after its 60 s body
  // deadline), and then closes, the body never read.
  Connection c;
  c.send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
  HttpReply r = c.readReply(false, 20s);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("connection"), "close");
  EXPECT_TRUE(c.closedByPeer(10s));

  // The action endpoint does read it, also when it comes after the header.
  Connection api;
  std::string body = R"({"token":")" + token + R"(","key":"f"})";
  api.send("POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  api.send(body);
  HttpReply ok = api.readReply();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true})");
}

TEST_F(Server, RefusedBodiesGetTheirReplyBeforeTheClose) {
  struct Row {
    const char* name;
    std::string head;
    std::string body;
    int status;
    std::string replyBody;
  };
  const std::string big(1 << 21, 'x');
  std::string chunk = "180000\r\n" + std::string(0x180000, 'y') + "\r\n0\r\n\r\n";
  const std::vector<Row> rows = {
      {"declared too long", "POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(big.size()) + "\r\n\r\n",
       big, 400, "{}"},
      {"chunked too long", "POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", chunk,
       400, "{}"},
      {"chunk size overflows", "POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       "fffffffffffffffffffff\r\nabc\r\n0\r\n\r\n", 400, "400 Bad Request\n"},
      {"chunk size not hex", "POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       "zz\r\nabc\r\n0\r\n\r\n", 400, "400 Bad Request\n"},
  };
  for (const auto& r : rows) {
    Connection c;
    // The whole request goes out before the reply is read, as a client that
    // does not wait for "100 Continue" sends it.
    std::thread sender([&] { c.send(r.head + r.body); });
    HttpReply reply = c.readReply(false, 10s);
    sender.join();
    EXPECT_EQ(reply.status, r.status) << r.name;
    EXPECT_EQ(reply.body, r.replyBody) << r.name;
    EXPECT_TRUE(c.closedByPeer(10s)) << r.name;
  }
}

}  // namespace
}  // namespace kovi
