// A phone in a secure session ends the other devices' sockets, and has the
// pairing code replaced: the running program, its sockets from several
// loopback addresses (several devices), and its console.
#include <gtest/gtest.h>

#include <sstream>

#include "qr_read.hpp"
#include "secure_page.hpp"
#include "service/pairing.hpp"
#include "support/http_client.hpp"
#include "support/kovi_process.hpp"
#include "support/wait.hpp"

namespace kovi::test {
namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// The terminal QR block of the last banner printed: from two lines below
// its second instruction up to the blank line before the notice.
std::vector<std::string> lastQrBlock(const std::vector<std::string>& lines) {
  size_t begin = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("2 \u00B7 Scan this QR") != std::string::npos) begin = i + 2;
  size_t end = begin;
  while (end < lines.size() && !lines[end].starts_with("[info]") && lines[end].find("Running") == std::string::npos)
    ++end;
  if (end >= lines.size() || end < begin + 1) return {};
  return {lines.begin() + static_cast<long>(begin), lines.begin() + static_cast<long>(end) - 1};
}

int frameStatus(const std::string& token, const std::string& from = "") {
  Connection c("127.0.0.1", 8765, from);
  c.send("GET /frame?token=" + token + " HTTP/1.1\r\nHost: x\r\n\r\n");
  return c.readReply().status;
}

// A plain socket from `from`; its 101 read.
std::unique_ptr<Connection> plainSocket(const std::string& token, const std::string& from) {
  auto c = std::make_unique<Connection>("127.0.0.1", 8765, from);
  c->send(upgradeRequest(token));
  return c->readReply(true).status == 101 ? std::move(c) : nullptr;
}

std::string devicesOf(Page& page) {
  page.sendRecord(R"({"get":"devices"})");
  return page.receiveJson();
}

// The handshake's refusal: a close frame with the code 4403.
bool refusedAtHandshake(Page& page, const std::string& token) {
  secure::Handshake hs(secure::Handshake::Role::initiator, secure::pskFromToken(token));
  page.sendFrame(wsFrameBytes(0x82, *hs.write()));
  ServerFrame f = readServerFrame(page.c);
  return f.first == 0x88 && f.payload.starts_with("\x11\x33");
}

const std::string self = R"({"address":"127.0.0.1","kind":"secure","self":true})";

TEST(PairingCode, DisconnectTheOthersEndsEveryOtherSocketAndANewCodeRefusesTheOldTokenEverywhere) {
  KoviProcess kovi(ProcessOptions{.env = {{"PATH", "/nonexistent"}, {"NO_COLOR", "1"},
                                          {"KOVI_UPDATE_URL", "http://127.0.0.1:9/none"}}});
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  ASSERT_TRUE(kovi.waitForOutput("Running"));
  const std::string oldToken = fetchPairingToken();
  ASSERT_EQ(oldToken.size(), 22u);

  Page phone, tablet("127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(phone.pair(oldToken));
  ASSERT_TRUE(tablet.pair(oldToken));
  auto listener = plainSocket(oldToken, "127.0.0.3");
  ASSERT_TRUE(listener);
  EXPECT_EQ(frameStatus(oldToken, "127.0.0.4"), 200);
  tablet.sendRecord(R"({"get":"devices"})");  // its session counts from its first record
  ASSERT_FALSE(tablet.receiveJson().empty());
  EXPECT_EQ(devicesOf(phone), R"({"devices":4,"list":[)" + self +
                                  R"(,{"address":"127.0.0.2","kind":"secure","self":false})"
                                  R"(,{"address":"127.0.0.3","kind":"plain","self":false})"
                                  R"(,{"address":"127.0.0.4","kind":"plain","self":false}]})");

  // A plain socket asks nothing of the kind: no answer, nobody cut.
  listener->send(wsFrameBytes(0x81, R"({"action":"disconnect_others"})"));
  listener->send(wsFrameBytes(0x81, R"({"action":"new_pairing_code"})"));
  listener->send(wsFrameBytes(0x81, R"({"action":"key","key":"vol_up"})"));
  EXPECT_EQ(readServerFrame(*listener).payload, R"({"ack":"key"})");
  EXPECT_EQ(fetchPairingToken(), oldToken);

  phone.sendRecord(R"({"action":"disconnect_others"})");
  EXPECT_EQ(phone.receiveJson(), R"({"devices":1,"list":[)" + self + R"(],"done":"disconnect_others"})");
  EXPECT_TRUE(closedByProgram(tablet.c));
  EXPECT_TRUE(closedByProgram(*listener));
  EXPECT_TRUE(kovi.waitForOutput("[info] 127.0.0.1 disconnected the other devices\n"));

  // They may come back with the token they hold; a new code ends that.
  Page back("127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(back.pair(oldToken));
  back.sendRecord(R"({"get":"devices"})");
  ASSERT_FALSE(back.receiveJson().empty());
  listener = plainSocket(oldToken, "127.0.0.3");
  ASSERT_TRUE(listener);
  Page halfway("127.0.0.1", "127.0.0.5");  // upgraded under the old code, its message 1 sent after
  ASSERT_TRUE(halfway.upgrade());

  phone.sendRecord(R"({"action":"new_pairing_code"})");
  const std::string tokenRecord = phone.receiveJson();
  ASSERT_TRUE(tokenRecord.starts_with(R"({"token":")")) << tokenRecord;
  const std::string newToken = tokenRecord.substr(10, 22);
  EXPECT_EQ(tokenRecord, R"({"token":")" + newToken + R"("})");
  EXPECT_NE(newToken, oldToken);
  EXPECT_EQ(phone.receiveJson(), R"({"devices":1,"list":[)" + self + "]}");
  EXPECT_TRUE(closedByProgram(back.c));
  EXPECT_TRUE(closedByProgram(*listener));

  // The old token opens nothing: no route, no plain socket, no handshake,
  // not even one that began before the new code.
  EXPECT_TRUE(refusedAtHandshake(halfway, oldToken));
  EXPECT_EQ(frameStatus(oldToken), 403);
  EXPECT_EQ(exchange(upgradeRequest(oldToken), true).status, 403);
  Page stranger("127.0.0.1", "127.0.0.6");
  ASSERT_TRUE(stranger.upgrade());
  EXPECT_TRUE(refusedAtHandshake(stranger, oldToken));
  const std::string api = R"({"key":"vol_up","token":")" + oldToken + R"("})";
  EXPECT_EQ(exchange("POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(api.size()) + "\r\n\r\n" + api).status,
            403);

  // The asker's session stays and acts; the new token pairs, on every route.
  phone.sendRecord(R"({"action":"key","key":"vol_up"})");
  EXPECT_EQ(phone.receiveJson(), R"({"ack":"key"})");
  EXPECT_EQ(frameStatus(newToken), 200);
  Page rescanned("127.0.0.1", "127.0.0.2");
  EXPECT_TRUE(rescanned.pair(newToken));
  EXPECT_EQ(fetchPairingToken(), newToken);

  // The console says so and shows the new code to scan.
  ASSERT_TRUE(kovi.waitForOutput("[info] new pairing code from 127.0.0.1: the old one is refused now"));
  ASSERT_TRUE(waitFor([&] { return zbarDecode(terminalToPGM(lastQrBlock(splitLines(kovi.out()))), ".pgm") ==
                                   pairingURL(lanIP(), newToken); }))
      << kovi.out();
  EXPECT_EQ(kovi.out().find(newToken), std::string::npos) << "the token itself is never printed";
}

}  // namespace
}  // namespace kovi::test
