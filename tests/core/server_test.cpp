// The HTTP server in this process with short limits: deadlines that end idle
// and slow connections but not a paired WebSocket, bounds that make room for
// a newcomer, bodies read only where a route asks, and refusals that reach
// the client whole.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "control/control_env.hpp"
#include "service/routes.hpp"
#include "core/server.hpp"
#include "core/state.hpp"
#include "http_client.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::HttpReply;

const std::string token = "AAAAAAAAAAAAAAAAAAAAAA";

constexpr ServerLimits limits{
    .header = 1000ms, .io = 1000ms, .connections = 12, .perPeer = 4, .linger = 500ms};

class Server : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pairingToken = token;
    static const Router router = mux();
    std::thread([] { serve("127.0.0.1", 8765, router, limits); }).detach();
    for (int i = 0; i < 200 && !Connection().ok(); ++i) std::this_thread::sleep_for(10ms);
  }
};

const std::string health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// A newcomer from `from` is answered.
bool healthFrom(const std::string& from) {
  Connection c("127.0.0.1", 8765, from);
  c.send(health);
  return c.readReply().status == 200;
}

// A WebSocket shown the token, answering pings.
struct Paired {
  explicit Paired(const std::string& from = "127.0.0.1") : c("127.0.0.1", 8765, from) {
    c.send(test::upgradeRequest(token));
    open = c.readReply(true).status == 101;
  }
  bool pingAnswered() {
    c.send(test::wsFrameBytes(0x89, "hi"));
    return c.read(4, 2s) == test::bytesOf({0x8A, 0x02, 'h', 'i'});
  }
  Connection c;
  bool open = false;
};

TEST_F(Server, IdleAndSlowConnectionsEndAtTheHeaderDeadline) {
  Connection fresh;  // never sends a byte
  Connection kept;   // a kept-alive connection after one request
  kept.send(health);
  ASSERT_EQ(kept.readReply().status, 200);
  Connection slow;  // a header sent a few bytes at a time, never finished
  for (int i = 0; i < 8; ++i) {
    slow.send(i == 0 ? "GET /health HTTP/1.1\r\n" : "X-Slow: a\r\n");
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(slow.closedByPeer(2s));
  EXPECT_TRUE(fresh.closedByPeer(2s));
  EXPECT_TRUE(kept.closedByPeer(2s));
}

TEST_F(Server, PairedWebSocketOutlivesTheDeadlines) {
  Paired phone;
  ASSERT_TRUE(phone.open);
  std::this_thread::sleep_for(limits.header * 3);
  EXPECT_TRUE(phone.pingAnswered());
  phone.c.send(test::wsFrameBytes(0x81, R"({"action":"key","key":"vol_up"})"));
  EXPECT_EQ(phone.c.read(15, 2s), test::bytesOf({0x81, 0x0D}) + R"({"ack":"key"})");
}

int threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

TEST_F(Server, NewcomersFindRoomWhileStrangersHoldTheBounds) {
  // Connections of earlier tests end at their deadline.
  std::this_thread::sleep_for(limits.header + limits.linger);
  const int before = threads();
  Paired phone("127.0.0.1");
  ASSERT_TRUE(phone.open);
  // One address far beyond its bound, and three more that fill the total.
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
  // The paired socket is never what gives way.
  EXPECT_TRUE(phone.pingAnswered());
  // Each connection holds a thread: no more than the bound once the
  // evicted ones have seen their end.
  int now = threads();
  for (int i = 0; i < 100 && now > before + static_cast<int>(limits.connections); ++i) {
    std::this_thread::sleep_for(20ms);
    now = threads();
  }
  EXPECT_LE(now, before + static_cast<int>(limits.connections));
}

TEST_F(Server, SilentConnectionsHoldNoThreadAndEndAtTheHeaderDeadline) {
  std::this_thread::sleep_for(limits.header + limits.linger);
  const int before = threads();
  std::vector<std::unique_ptr<Connection>> silent;
  for (const char* from : {"127.0.0.7", "127.0.0.8"})
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<Connection>("127.0.0.1", 8765, from));
  // Answered after every silent one was accepted (one queue, in order).
  EXPECT_TRUE(healthFrom("127.0.0.9"));
  EXPECT_LE(threads(), before + 1);  // at most the newcomer's, ending
  for (auto& c : silent) EXPECT_TRUE(c->closedByPeer(2s));
}

TEST_F(Server, BodiesAreReadOnlyWhereARouteAsks) {
  // A route without a body answers at once, without waiting for the
  // declared megabyte, and then closes, the body never read.
  Connection c;
  c.send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
  HttpReply r = c.readReply(false, 500ms);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("connection"), "close");
  EXPECT_TRUE(c.closedByPeer(2s));

  // The action endpoint does read it.
  Connection api;
  std::string body = R"({"token":")" + token + R"(","key":"f"})";
  api.send("POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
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
      {"declared too long", "POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                std::to_string(big.size()) + "\r\n\r\n",
       big, 400, "{}"},
      {"chunked too long", "POST /api/key HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunk,
       400, "{}"},
      {"chunk size overflows", "POST /api/key HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "fffffffffffffffffffff\r\nabc\r\n0\r\n\r\n", 400, "400 Bad Request\n"},
      {"chunk size not hex", "POST /api/key HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "zz\r\nabc\r\n0\r\n\r\n", 400, "400 Bad Request\n"},
  };
  for (const auto& r : rows) {
    Connection c;
    // The whole request goes out before the reply is read, as a client that
    // does not wait for "100 Continue" sends it.
    std::thread sender([&] { c.send(r.head + r.body); });
    HttpReply reply = c.readReply(false, 5s);
    sender.join();
    EXPECT_EQ(reply.status, r.status) << r.name;
    EXPECT_EQ(reply.body, r.replyBody) << r.name;
    EXPECT_TRUE(c.closedByPeer(3s)) << r.name;
  }
}

}  // namespace
}  // namespace kovi
