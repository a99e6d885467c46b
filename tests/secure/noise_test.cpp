// The handshake and transport against fixed vectors (tests/secure/vectors.json:
// the Noise protocol's own vector for this name and the session's, made by a
// third implementation), and every way a message can be tampered with.
#include "secure/noise.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <fstream>
#include <sstream>

#include "secure/message.hpp"

namespace kovi::secure {
namespace {

namespace json = boost::json;
using Role = Handshake::Role;

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

Key key(std::string_view hexText) {
  Key k{};
  std::string b = unhex(hexText);
  EXPECT_EQ(b.size(), k.size());
  std::copy_n(b.begin(), std::min(b.size(), k.size()), k.begin());
  return k;
}

std::string_view view(const Key& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

const json::value& vectors() {
  static const json::value v = [] {
    std::ifstream in(KOVI_SECURE_VECTORS);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
  }();
  return v;
}

std::string str(const json::value& v) { return std::string(v.as_string()); }

// Runs a vector through both sides: each message is written by its sender
// with the fixed keys, must equal the vector's bytes, and opens on the other
// side to the vector's payload.
void checkVector(const json::object& v) {
  Key psk = v.contains("token") ? pskFromToken(str(v.at("token"))) : key(str(v.at("psk")));
  EXPECT_EQ(hex(view(psk)), str(v.at("psk")));
  std::string prologue = unhex(str(v.at("prologue")));
  Handshake init(Role::initiator, psk, prologue, key(str(v.at("init_ephemeral"))));
  Handshake resp(Role::responder, psk, prologue, key(str(v.at("resp_ephemeral"))));
  const auto& messages = v.at("messages").as_array();
  ASSERT_GE(messages.size(), 2u);
  std::optional<Transport> ti, tr;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i].as_array();
    bool fromInit = m[0].as_string() == "initiator";
    std::string payload = unhex(str(m[1])), wire = unhex(str(m[2]));
    SCOPED_TRACE("message " + std::to_string(i));
    std::optional<std::string> written, opened;
    if (i < 2) {
      Handshake& sender = fromInit ? init : resp;
      Handshake& receiver = fromInit ? resp : init;
      written = sender.write(payload);
      opened = receiver.read(wire);
      if (i == 1) {
        ti = init.split();
        tr = resp.split();
        ASSERT_TRUE(ti && tr);
        EXPECT_EQ(hex(view(ti->handshakeHash)), str(v.at("handshake_hash")));
        EXPECT_EQ(ti->handshakeHash, tr->handshakeHash);
      }
    } else {
      Transport& sender = fromInit ? *ti : *tr;
      Transport& receiver = fromInit ? *tr : *ti;
      std::string out;
      if (sender.send.seal({payload}, out)) written = out;
      opened = receiver.receive.open(wire);
    }
    ASSERT_TRUE(written);
    EXPECT_EQ(hex(*written), hex(wire));
    ASSERT_TRUE(opened);
    EXPECT_EQ(hex(*opened), hex(payload));
  }
}

TEST(Noise, CacophonyVector) {
  const auto& v = vectors().at("cacophony").as_object();
  ASSERT_EQ(v.at("protocol_name").as_string(), protocolName);
  checkVector(v);
}

TEST(Noise, SessionVector) {
  const auto& v = vectors().at("kovi").as_object();
  EXPECT_EQ(unhex(str(v.at("prologue"))), sessionPrologue);
  checkVector(v);
  // Both handshake messages are a key and the tag of an empty payload.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(unhex(str(v.at("messages").as_array()[i].as_array()[2])).size(), handshakeSize);
  // The JSON records are padded here as the third implementation pads them.
  std::size_t records = 0;
  for (const auto& m : v.at("messages").as_array()) {
    std::string payload = unhex(str(m.as_array()[1]));
    auto inner = readInner(payload);
    if (!inner || inner->kind != Kind::json) continue;
    ++records;
    EXPECT_EQ(hex(jsonInner(inner->json)), hex(payload)) << inner->json;
  }
  EXPECT_EQ(records, 4u);
}

TEST(Noise, PskDependsOnEveryByteOfTheToken) {
  std::string token = "q8Zt0cJ3mW5xYbVn2LrPaA";
  Key base = pskFromToken(token);
  for (std::size_t i = 0; i < token.size(); ++i) {
    std::string other = token;
    other[i] ^= 1;
    EXPECT_NE(pskFromToken(other), base) << i;
  }
  EXPECT_NE(pskFromToken(token + "x"), base);
}

// A remembered phone's psk: RFC 5869 HKDF-SHA256 of its key with the
// label, worked out apart (Python's hmac) and the same in the page's test.
TEST(Noise, PhonePskAndPrologue) {
  Key key;
  key.fill(0xab);
  EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(pskFromPhoneKey(key).data()), 32)),
            "7bfb4c9233af1c88b6d834e95dd3b4894f1291901a3190885d252af73d774809");
  EXPECT_EQ(phonePrologue("AAAAAAAAAAA"), "KOVI-WS-1 phone AAAAAAAAAAA");
  // A session opened for one id is not another's, even with the same key.
  Handshake init(Role::initiator, pskFromPhoneKey(key), phonePrologue("AAAAAAAAAAA"));
  Handshake resp(Role::responder, pskFromPhoneKey(key), phonePrologue("AAAAAAAAAAB"));
  auto m1 = init.write();
  ASSERT_TRUE(m1);
  EXPECT_FALSE(resp.read(*m1));
}

struct Pair {
  Transport page, laptop;
};

std::optional<Pair> connect(std::string_view pageToken, std::string_view laptopToken) {
  Handshake init(Role::initiator, pskFromToken(pageToken));
  Handshake resp(Role::responder, pskFromToken(laptopToken));
  auto m1 = init.write();
  if (!m1 || !resp.read(*m1)) return std::nullopt;
  auto m2 = resp.write();
  if (!m2 || !init.read(*m2)) return std::nullopt;
  auto a = init.split();
  auto b = resp.split();
  if (!a || !b) return std::nullopt;
  return Pair{std::move(*a), std::move(*b)};
}

std::string sealed(CipherState& c, std::string_view text) {
  std::string out;
  EXPECT_TRUE(c.seal({text}, out));
  return out;
}

TEST(Noise, FreshKeysEachSession) {
  auto a = connect("tok", "tok");
  auto b = connect("tok", "tok");
  ASSERT_TRUE(a && b);
  // Same token, same text, same counter: different bytes on the wire.
  EXPECT_NE(sealed(a->page.send, "secret"), sealed(b->page.send, "secret"));
  EXPECT_NE(a->page.handshakeHash, b->page.handshakeHash);
}

TEST(Noise, WrongTokenFailsAtTheFirstMessage) {
  Handshake init(Role::initiator, pskFromToken("page's token"));
  Handshake resp(Role::responder, pskFromToken("laptop's token"));
  auto m1 = init.write();
  ASSERT_TRUE(m1);
  EXPECT_FALSE(resp.read(*m1));
  EXPECT_FALSE(resp.write()) << "a failed handshake sends nothing";
  EXPECT_FALSE(resp.split());
}

TEST(Noise, AlteredOrMisshapenHandshakeMessagesFail) {
  for (int which = 0; which < 2; ++which) {
    for (std::size_t at : {0u, 31u, 32u, 47u}) {
      Handshake init(Role::initiator, pskFromToken("t"));
      Handshake resp(Role::responder, pskFromToken("t"));
      auto m1 = init.write();
      ASSERT_TRUE(m1);
      if (which == 0) (*m1)[at] ^= 0x01;
      bool ok = resp.read(*m1).has_value();
      if (which == 0) {
        EXPECT_FALSE(ok) << "byte " << at << " of message 1";
        continue;
      }
      ASSERT_TRUE(ok);
      auto m2 = resp.write();
      ASSERT_TRUE(m2);
      (*m2)[at] ^= 0x01;
      EXPECT_FALSE(init.read(*m2)) << "byte " << at << " of message 2";
    }
  }
  Handshake resp(Role::responder, pskFromToken("t"));
  EXPECT_FALSE(resp.read(std::string(handshakeSize - 1, 'x'))) << "too short";
  // A peer key of small order gives an all-zero shared secret: refused.
  Handshake init(Role::initiator, pskFromToken("t"));
  Handshake r2(Role::responder, pskFromToken("t"));
  ASSERT_TRUE(r2.read(*init.write()));
  std::string zeroKey(32, '\0');
  EXPECT_FALSE(init.read(zeroKey + std::string(tagSize, '\0')));
}

TEST(Noise, OutOfTurnIsRefused) {
  Handshake init(Role::initiator, pskFromToken("t"));
  Handshake resp(Role::responder, pskFromToken("t"));
  EXPECT_FALSE(resp.write()) << "the responder does not speak first";
  auto m1 = init.write();
  ASSERT_TRUE(m1);
  EXPECT_FALSE(init.write()) << "nor does the initiator twice";
}

// Each way a listener could tamper with the transport; the receiver drops
// the message and takes nothing after it, the right next message included.
TEST(Noise, TamperedTransportBreaksTheSession) {
  enum class Harm { replay, reorder, drop, cut, flipBody, flipTag, empty };
  for (Harm harm : {Harm::replay, Harm::reorder, Harm::drop, Harm::cut, Harm::flipBody, Harm::flipTag, Harm::empty}) {
    SCOPED_TRACE(static_cast<int>(harm));
    auto p = connect("tok", "tok");
    ASSERT_TRUE(p);
    std::string m0 = sealed(p->page.send, "first");
    std::string m1 = sealed(p->page.send, "second");
    std::string m2 = sealed(p->page.send, "third");
    CipherState& in = p->laptop.receive;
    std::string bad;
    switch (harm) {
      case Harm::replay:
        ASSERT_EQ(in.open(m0), "first");
        bad = m0;
        break;
      case Harm::reorder:
        bad = m1;
        break;
      case Harm::drop:
        ASSERT_EQ(in.open(m0), "first");
        bad = m2;
        break;
      case Harm::cut:
        bad = m0.substr(0, m0.size() - 1);
        break;
      case Harm::flipBody:
        bad = m0;
        bad[0] ^= 0x80;
        break;
      case Harm::flipTag:
        bad = m0;
        bad.back() ^= 0x01;
        break;
      case Harm::empty:
        bad = "";
        break;
    }
    EXPECT_FALSE(in.open(bad));
    EXPECT_TRUE(in.broken());
    EXPECT_FALSE(in.open(harm == Harm::replay || harm == Harm::drop ? m1 : m0)) << "nothing after a bad message";
  }
}

TEST(Noise, DirectionsHaveTheirOwnKeysAndCounters) {
  auto p = connect("tok", "tok");
  ASSERT_TRUE(p);
  std::string up = sealed(p->page.send, "same");
  std::string down = sealed(p->laptop.send, "same");
  EXPECT_NE(up, down);
  // A page's own message reflected back to it does not open.
  EXPECT_FALSE(p->page.receive.open(up));
  EXPECT_EQ(p->laptop.receive.open(up), "same");
  EXPECT_EQ(p->laptop.receive.counter(), 1u);
}

TEST(Noise, PartsSealAsOneMessage) {
  auto p = connect("tok", "tok");
  ASSERT_TRUE(p);
  std::string big(300000, 'j');
  std::string out = "prefix";
  ASSERT_TRUE(p->laptop.send.seal({"head", big, ""}, out));
  EXPECT_EQ(out.substr(0, 6), "prefix");
  EXPECT_EQ(out.size(), 6 + 4 + big.size() + tagSize);
  auto plain = p->page.receive.open(std::string_view(out).substr(6));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "head" + big);
}

}  // namespace
}  // namespace kovi::secure
