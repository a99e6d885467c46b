// The action endpoint's reply table, called the way the router calls it.
#include <gtest/gtest.h>

#include <map>

#include "control/api.hpp"
#include "control/websocket.hpp"
#include "core/state.hpp"

namespace kovi {
namespace {

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = pairingToken.get();
    pairingToken = "AAAAAAAAAAAAAAAAAAAAAA";
  }
  void TearDown() override { pairingToken = saved_; }

  // As the page sends it unless `headers` says otherwise (an empty value
  // leaves the header out).
  Response call(http::verb method, std::string path, std::string body, bool truncated = false,
                std::map<std::string, std::string> headers = {}) {
    Request req{method, path, 11};
    headers.emplace("Host", "192.168.1.5:8765");
    headers.emplace("Content-Type", "application/json");
    for (const auto& [name, value] : headers)
      if (!value.empty()) req.set(name, value);
    req.body() = std::move(body);
    Exchange ex(req, path, "", boost::asio::ip::make_address("127.0.0.1"), truncated);
    auto res = handleAPI(ex);
    EXPECT_TRUE(res);
    return res ? *res : Response{};
  }

  std::string saved_;
};

// The rows fix the order of the checks: method, body, token, action name. Where a request breaks
// several rules, the earliest check decides: /api/nope gives 400 with the body [], 403 with a
// wrong token and 404 only with the right one. One bad token differs at its end and another is a
// mere prefix, so a comparison of only the first letters would fail here.
TEST_F(ApiTest, RepliesInTableOrder) {
  const std::string good = R"({"token":"AAAAAAAAAAAAAAAAAAAAAA"})";
  struct Case {
    const char* name;
    http::verb method;
    std::string path, body;
    bool truncated;
    int status;
    std::string replyBody;
  } cases[] = {
      {"GET is not found before anything else", http::verb::get, "/api/key", "not json", false, 404, "404 page not found\n"},
      {"HEAD too", http::verb::head, "/api/key", good, false, 404, "404 page not found\n"},
      {"PUT too", http::verb::put, "/api/key", good, false, 404, "404 page not found\n"},
      {"not JSON", http::verb::post, "/api/key", "not json", false, 400, "{}"},
      {"wrong type", http::verb::post, "/api/key", R"({"token":"AAAAAAAAAAAAAAAAAAAAAA","dx":"1"})", false, 400, "{}"},
      {"cut at the read limit", http::verb::post, "/api/key", good, true, 400, "{}"},
      {"bad body before bad token and unknown action", http::verb::post, "/api/nope", "[]", false, 400, "{}"},
      {"no token", http::verb::post, "/api/key", "{}", false, 403, "{}"},
      {"wrong token before unknown action", http::verb::post, "/api/nope", R"({"token":"AAAAAAAAAAAAAAAAAAAAAB"})", false, 403, "{}"},
      {"token prefix", http::verb::post, "/api/key", R"({"token":"AAAAAAAAAAAAAAAAAAAAA"})", false, 403, "{}"},
      {"token in other case key still counts", http::verb::post, "/api/open_url", R"({"TOKEN":"AAAAAAAAAAAAAAAAAAAAAA"})", false, 200, "{\"ok\":true}"},
      {"unknown action", http::verb::post, "/api/nope", good, false, 404, "{}"},
      {"empty action", http::verb::post, "/api/", good, false, 404, "{}"},
      {"names are case-sensitive", http::verb::post, "/api/KEY", good, false, 404, "{}"},
      {"further slashes stay in the name", http::verb::post, "/api/open_url/x", good, false, 404, "{}"},
      {"body action is overridden by the path", http::verb::post, "/api/nope",
       R"({"token":"AAAAAAAAAAAAAAAAAAAAAA","action":"open_url"})", false, 404, "{}"},
      {"known action", http::verb::post, "/api/open_url", good, false, 200, "{\"ok\":true}"},
      {"path name wins over body", http::verb::post, "/api/open_url",
       R"({"token":"AAAAAAAAAAAAAAAAAAAAAA","action":"nope"})", false, 200, "{\"ok\":true}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response res = call(c.method, c.path, c.body, c.truncated);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res.body(), c.replyBody);
    // Success is typed as JSON, a refusal with {} has no content type, and the plain 404 text has
    // its type and nosniff.
    if (c.status == 200) {
      EXPECT_EQ(res[http::field::content_type], "application/json");
    } else if (c.replyBody == "{}") {
      // count() is used because operator[] gives an empty text both for a missing header and for
      // an empty one.
      EXPECT_EQ(res.count(http::field::content_type), 0u);
    } else {
      EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
      EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    }
  }
}

TEST_F(ApiTest, OnlyThePagesOwnOriginAndJsonBodiesAreServed) {
  const std::string good = R"({"token":"AAAAAAAAAAAAAAAAAAAAAA"})";
  struct Case {
    const char* name;
    std::string origin, type;
    int status;
  } cases[] = {
      {"no origin (not a browser)", "", "application/json", 200},
      {"the page's own origin", "http://192.168.1.5:8765", "application/json", 200},
      {"own origin in other case, type with a parameter", "HTTP://192.168.1.5:8765", "Application/JSON; charset=utf-8", 200},
      {"a page elsewhere", "https://evil.example", "application/json", 403},
      {"another port of the laptop", "http://192.168.1.5:8080", "application/json", 403},
      {"the laptop's name, not the address the page came from", "http://laptop.local:8765", "application/json", 403},
      {"an opaque origin", "null", "application/json", 403},
      {"plain text, which needs no preflight", "", "text/plain", 415},
      {"a form", "", "application/x-www-form-urlencoded", 415},
      {"no type", "", "", 415},
      {"a type that only starts like JSON", "", "application/jsonp", 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response res = call(http::verb::post, "/api/open_url", good, false, {{"Origin", c.origin}, {"Content-Type", c.type}});
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res.body(), c.status == 200 ? "{\"ok\":true}" : "{}");
  }
  // The WebSocket's handshake, with the right token.
  for (const auto& c : cases) {
    if (c.type != "application/json") continue;
    SCOPED_TRACE(c.name);
    Request req{http::verb::get, "/ws", 11};
    req.set(http::field::host, "192.168.1.5:8765");
    if (!c.origin.empty()) req.set(http::field::origin, c.origin);
    Exchange ex(req, "/ws", "token=AAAAAAAAAAAAAAAAAAAAAA", boost::asio::ip::make_address("192.168.1.9"), false);
    auto res = handleWS(ex);
    ASSERT_TRUE(res);
    // Past the origin check, this exchange cannot be handed over: 500.
    EXPECT_EQ(res->result_int(), c.status == 200 ? 500 : 403);
  }
}

// With no pairing token set, a missing or empty token in the body equals it as text. A plain
// comparison would accept both, so they must be refused explicitly.
TEST_F(ApiTest, EmptyPairingTokenMatchesNothing) {
  pairingToken.clear();
  EXPECT_EQ(call(http::verb::post, "/api/open_url", "{}").result_int(), 403);
  EXPECT_EQ(call(http::verb::post, "/api/open_url", R"({"token":""})").result_int(), 403);
}

TEST_F(ApiTest, WebSocketRefusalsBeforeTakeOver) {
  Request req{http::verb::get, "/ws", 11};
  auto peer = boost::asio::ip::make_address("127.0.0.1");
  // This exchange has no take-over function either, yet the answer is 403 and not 500: the token
  // is checked first.
  Exchange wrong(req, "/ws", "token=AAAAAAAAAAAAAAAAAAAAAB", peer, false);
  auto res = handleWS(wrong);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 403);
  EXPECT_EQ(res->body(), "forbidden\n");
  // A connection that cannot be handed over.
  Exchange noHijack(req, "/ws", "token=AAAAAAAAAAAAAAAAAAAAAA", peer, false);
  res = handleWS(noHijack);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 500);
  EXPECT_EQ(res->body(), "no hijack\n");
  // The hand-over fails: nothing to answer with.
  bool asked = false;
  // The function passed last plays the take-over; it notes that it was called and then fails by
  // giving no connection.
  Exchange failing(req, "/ws", "token=AAAAAAAAAAAAAAAAAAAAAA", peer, false,
                   [&]() -> std::optional<TakenConnection> {
                     asked = true;
                     return std::nullopt;
                   });
  // An empty result alone could also come from an earlier exit, so the flag proves that the
  // take-over was really tried.
  EXPECT_FALSE(handleWS(failing));
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace kovi
