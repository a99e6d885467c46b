// The action endpoint of the real program over real sockets.
#include "control_env.hpp"
#include "core/server.hpp"

namespace kovi::test {

// Built on the first call and then shared, so the log carries over from test to test; a test that
// reads it clears it first.
ControlEnv& env() {
  static ControlEnv e;
  return e;
}

namespace {

using namespace std::chrono_literals;

class ApiE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env().ready()) << env().why(); }
  std::string withToken(const std::string& fields = "") {
    return "{\"token\":\"" + env().token() + "\"" + (fields.empty() ? "" : "," + fields) + "}";
  }
};

TEST_F(ApiE2E, ReplyTable) {
  struct Case {
    const char* name;
    std::string method, target, body;
    int status;
    std::string replyBody, contentType;
  } cases[] = {
      {"GET", "GET", "/api/key", "", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"not JSON", "POST", "/api/key", "{not json", 400, "{}", ""},
      {"no token", "POST", "/api/key", "{\"key\":\"a\"}", 403, "{}", ""},
      {"unknown action", "POST", "/api/nope", withToken(), 404, "{}", ""},
      {"bare prefix", "POST", "/api/", withToken(), 404, "{}", ""},
      {"percent-decoded name", "POST", "/api/open%5Furl", withToken(), 200, "{\"ok\":true}", "application/json"},
      {"empty address", "POST", "/api/open_url", withToken("\"url\":\"\""), 200, "{\"ok\":true}", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply r = request(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.replyBody);
    EXPECT_EQ(r.header("content-type"), c.contentType);
  }
}

TEST_F(ApiE2E, APageElsewhereIsRefusedAndItsConnectionClosed) {
  // With the right token, as a page on the web that learnt it would send
  // it: cross-site, and as a plain-text POST that needs no preflight.
  const std::string body = withToken("\"url\":\"\"");
  auto post = [&](const std::string& headers) {
    Connection c;
    c.send("POST /api/open_url HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    HttpReply r = c.readReply();
    return std::make_pair(r.status, r.status == 200 || c.closedByPeer(10s));
  };
  EXPECT_EQ(post("Origin: https://evil.example\r\nContent-Type: application/json\r\n"), std::make_pair(403, true));
  EXPECT_EQ(post("Content-Type: text/plain\r\n"), std::make_pair(415, true));
  EXPECT_EQ(post("Origin: http://127.0.0.1:8765\r\nContent-Type: application/json\r\n").first, 200);

  Connection ws;
  ws.send("GET /ws?token=" + env().token() +
          " HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nOrigin: https://evil.example\r\nUpgrade: websocket\r\n"
          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  EXPECT_EQ(ws.readReply().status, 403);
  EXPECT_TRUE(ws.closedByPeer(10s));
}

TEST_F(ApiE2E, BodyBeyondTheReadLimitIsRefused) {
  // Valid up to the limit, cut there: 400, not a partial record.
  std::string body = withToken("\"action\":\"open_url\",\"text\":\"" + std::string(requestBodyLimit, 'a') + "\"");
  EXPECT_EQ(request("POST", "/api/open_url", body).status, 400);
  // Exactly at the limit is still read whole.
  std::string exact = withToken("\"url\":\"\",\"text\":\"");
  exact += std::string(requestBodyLimit - exact.size() - 2, 'b') + "\"}";
  ASSERT_EQ(exact.size(), requestBodyLimit);
  HttpReply r = request("POST", "/api/open_url", exact);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}");
}

TEST_F(ApiE2E, TypeAnswersOnlyAfterTypingHasFinished) {
  env().clearLog();
  // The logging wrapper sleeps 0.4 s after typing and only then writes "end", so a reply sent too
  // early would find a log without that line.
  HttpReply r = request("POST", "/api/type", withToken("\"text\":\"hi\""));
  // Read the log the moment the reply is in.
  std::string log = env().log();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}");
  EXPECT_EQ(log, "run\ttype\t--delay\t10\t--\thi\nend\n");
}

TEST_F(ApiE2E, ClickAtGoesToRootCoordinates) {
  env().clearLog();
  HttpReply r = request("POST", "/api/click_at", withToken("\"nx\":0.25,\"ny\":0.5,\"mon\":\"primary\""));
  EXPECT_EQ(r.status, 200);
  // On the 1280x800 screen, 0.25 * 1280 = 320 and 0.5 * 800 = 400.
  EXPECT_EQ(env().runs(), std::vector<std::string>{"mousemove\t320\t400\tclick\t1"});
  // The full path goes past the logging wrapper and asks the X server itself where the pointer is.
  RunResult where = runProgram({"/usr/bin/xdotool", "getmouselocation", "--shell"},
                               {{"DISPLAY", env().display()}});
  EXPECT_NE(where.out.find("X=320\nY=400\n"), std::string::npos) << where.out;
}

}  // namespace
}  // namespace kovi::test
