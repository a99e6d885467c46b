// Every request that proves the token counts its address as a device and,
// the first time, says so on the console: the plain routes as the sockets.
#include <gtest/gtest.h>

#include "secure_page.hpp"
#include "support/wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

TEST(Devices, EveryRouteThatTakesTheTokenCountsItsAddress) {
  KoviProcess kovi(ProcessOptions{.env = {{"PATH", "/nonexistent"}, {"KOVI_UPDATE_URL", "http://127.0.0.1:9/none"}}});
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  const std::string token = fetchPairingToken();
  ASSERT_EQ(token.size(), 22u);
  const std::string api = "POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ";
  const std::string record = R"({"key":"vol_up","token":")" + token + R"("})";
  struct Case {
    std::string from, request;
    int status;
  } cases[] = {
      {"127.0.0.11", "GET /frame?token=" + token + " HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"127.0.0.12", "GET /monitors?token=" + token + " HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"127.0.0.13", "GET /update?token=" + token + " HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"127.0.0.14", api + std::to_string(record.size()) + "\r\n\r\n" + record, 200},
      {"127.0.0.15", upgradeRequest(token), 101},
      // A wrong token is nobody's device.
      {"127.0.0.16", "GET /frame?token=" + token.substr(1) + "x HTTP/1.1\r\nHost: x\r\n\r\n", 403},
  };
  std::vector<std::unique_ptr<Connection>> held;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.from);
    for (int twice = 0; twice < 2; ++twice) {
      held.push_back(std::make_unique<Connection>("127.0.0.1", 8765, k.from));
      held.back()->send(k.request);
      EXPECT_EQ(held.back()->readReply(k.status == 101).status, k.status);
    }
  }
  // The secure session's own address: one more.
  Page page;
  ASSERT_TRUE(page.pair(token));
  page.sendRecord(R"({"get":"devices"})");
  // Each address once, the asker's first, then by address; the secure
  // session's own is the only secure one.
  std::string list = R"({"address":"127.0.0.1","kind":"secure","self":true})";
  for (int i = 11; i <= 15; ++i)
    list += R"(,{"address":"127.0.0.)" + std::to_string(i) + R"(","kind":"plain","self":false})";
  EXPECT_EQ(page.receiveJson(), R"({"devices":6,"list":[)" + list + "]}");
  ASSERT_TRUE(kovi.waitForOutput("[info] secure session from 127.0.0.1\n")) << kovi.out();
  // One line for each new address, not for each request; the line of a
  // request's address is out before its reply.
  const std::string out = kovi.out();
  for (const auto& k : cases) {
    const std::string line = "[info] plain connection from " + k.from + "\n";
    EXPECT_EQ(occurrences(out, line), k.status == 403 ? 0u : 1u) << line << out;
  }
  EXPECT_EQ(occurrences(out, "[info] plain connection from 127.0.0.1\n"), 0u);
}

}  // namespace
}  // namespace kovi::test
