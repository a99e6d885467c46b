// WebSocket framing and the handshake's accept value, without sockets.
#include <gtest/gtest.h>

#include "control/ws_message.hpp"
#include "control/websocket.hpp"

namespace kovi {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// A client frame; with a mask the payload is masked as a browser does.
std::string clientFrame(int first, std::string_view payload, std::optional<std::array<uint8_t, 4>> mask,
                        int lengthForm = 0) {
  std::string f(1, static_cast<char>(first));
  uint8_t maskBit = mask ? 0x80 : 0;
  size_t n = payload.size();
  int form = lengthForm ? lengthForm : (n < 126 ? 1 : n <= 0xFFFF ? 2 : 8);
  if (form == 1) {
    f += static_cast<char>(maskBit | n);
  } else if (form == 2) {
    f += static_cast<char>(maskBit | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(maskBit | 127);
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((uint64_t(n) >> s) & 0xFF);
  }
  if (mask) {
    for (uint8_t b : *mask) f += static_cast<char>(b);
    for (size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ (*mask)[i % 4]);
  } else {
    f += payload;
  }
  return f;
}

TEST(WsParseFrame, MaskedAndUnmaskedFramesInEveryLengthForm) {
  std::string big(70000, 'z');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  struct Case {
    std::string payload;
    int form;
  } cases[] = {{"", 1}, {"{\"action\":\"key\"}", 1}, {std::string(125, 'a'), 1},
               {std::string(126, 'b'), 2}, {"hi", 2}, {big, 8}, {"x", 8}};
  const std::array<uint8_t, 4> mask{0x37, 0xFA, 0x21, 0x3D};
  for (const auto& c : cases) {
    for (bool masked : {true, false}) {
      SCOPED_TRACE(std::to_string(c.payload.size()) + (masked ? " masked" : " unmasked"));
      std::string wire = clientFrame(0x81, c.payload, masked ? std::optional(mask) : std::nullopt, c.form);
      // A bound above the default, for the 64-bit length form.
      wsParse p = wsParseMessage(wire + "NEXT", big.size());
      ASSERT_EQ(p.status, wsParse::message);
      EXPECT_EQ(p.consumed, wire.size());
      EXPECT_EQ(p.value.opcode, 1);
      EXPECT_EQ(p.value.payload, c.payload);
      // Every proper prefix asks for more.
      for (size_t cut : {size_t{0}, size_t{1}, wire.size() / 2, wire.size() - 1})
        EXPECT_EQ(wsParseMessage(std::string_view(wire).substr(0, cut), big.size()).status, wsParse::needMore) << cut;
    }
  }
}

TEST(WsParseFrame, OpcodeIgnoresFinAndReservedBits) {
  for (int first : {0x01, 0x71, 0x89, 0x08, 0xF2, 0x80, 0x0A}) {
    wsParse p = wsParseMessage(clientFrame(first, "p", std::nullopt));
    ASSERT_EQ(p.status, wsParse::message);
    EXPECT_EQ(p.value.opcode, first & 0x0F);
  }
}

TEST(WsParseFrame, RFCSampleMaskedHello) {
  // RFC 6455 section 5.7: a single-frame masked text message "Hello".
  wsParse p = wsParseMessage(bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
  ASSERT_EQ(p.status, wsParse::message);
  EXPECT_EQ(p.value.payload, "Hello");
  EXPECT_EQ(p.consumed, 11u);
}

TEST(WsParseFrame, LengthBoundIsCheckedBeforeThePayloadArrives) {
  // Exactly the bound is accepted once complete.
  std::string atLimit = clientFrame(0x82, std::string(wsMaxPayload, 'a'), std::array<uint8_t, 4>{1, 2, 3, 4});
  wsParse ok = wsParseMessage(atLimit);
  ASSERT_EQ(ok.status, wsParse::message);
  EXPECT_EQ(ok.value.payload, std::string(wsMaxPayload, 'a'));
  // One byte more is refused from the header alone, in both long forms.
  uint64_t over = wsMaxPayload + 1;
  std::string header64 = bytes({0x81, 0xFF});
  for (int s = 56; s >= 0; s -= 8) header64 += static_cast<char>((over >> s) & 0xFF);
  EXPECT_EQ(wsParseMessage(header64).status, wsParse::tooLong);
  // The largest announcement the field can carry, with its top bit set.
  EXPECT_EQ(wsParseMessage(bytes({0x81, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})).status,
            wsParse::tooLong);
  // A smaller bound applies to the 16-bit form too.
  EXPECT_EQ(wsParseMessage(bytes({0x81, 0xFE, 0x01, 0x00}), 255).status, wsParse::tooLong);
  EXPECT_EQ(wsParseMessage(bytes({0x81, 0xFE, 0x00, 0xFF}), 255).status, wsParse::needMore);
}

TEST(WsFrameHeader, ShortestLengthForm) {
  EXPECT_EQ(wsMessageHeader(0x81, 0), bytes({0x81, 0x00}));
  EXPECT_EQ(wsMessageHeader(0x81, 13), bytes({0x81, 0x0D}));
  EXPECT_EQ(wsMessageHeader(0x8A, 125), bytes({0x8A, 0x7D}));
  EXPECT_EQ(wsMessageHeader(0x8A, 126), bytes({0x8A, 0x7E, 0x00, 0x7E}));
  EXPECT_EQ(wsMessageHeader(0x81, 65535), bytes({0x81, 0x7E, 0xFF, 0xFF}));
  EXPECT_EQ(wsMessageHeader(0x81, 65536), bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}));
  EXPECT_EQ(wsMessageHeader(0x81, 0x0102030405ull),
            bytes({0x81, 0x7F, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05}));
}

TEST(WsAccept, KnownValues) {
  // RFC 6455 section 1.3.
  EXPECT_EQ(wsAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // SHA-1 of the fixed text alone, as a missing key gives.
  EXPECT_EQ(wsAccept(""), "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w=");
}

}  // namespace
}  // namespace kovi
