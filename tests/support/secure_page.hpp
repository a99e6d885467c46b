#pragma once
// A page's side of the secure session on "/ws", spoken over a raw socket by
// the initiator's side of src/secure. Every frame it sends is kept, as a
// listener on the Wi-Fi would keep them. Tests that include it link
// kovi_secure (through the folder they test).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "secure/message.hpp"
#include "secure/noise.hpp"
#include "support/control_env.hpp"

namespace kovi::test {

inline std::string secureUpgrade(const std::string& host = "127.0.0.1:8765") {
  return "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Protocol: other, kovi-nnpsk0\r\n\r\n";
}

inline const std::string secureReply =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: kovi-nnpsk0\r\n\r\n";

struct Page {
  // `host` is the program's address, as the phone reaches it; `from`, when
  // set, the phone's own (another loopback address: a second device).
  explicit Page(const std::string& host = "127.0.0.1", const std::string& from = "")
      : c(host, 8765, from), host_(host) {}

  Connection c;
  std::optional<secure::Transport> t;
  std::vector<std::string> sent;  // whole frames, as on the wire
  std::string message1;

  bool upgrade() {
    c.send(secureUpgrade(host_ + ":8765"));
    return c.read(secureReply.size()) == secureReply;
  }

  void sendFrame(const std::string& frame) {
    sent.push_back(frame);
    c.send(frame);
  }

  // True when the program answered message 1 with its message 2.
  bool pair(const std::string& token) { return upgrade() && handshake(token); }

  // The handshake on a socket already upgraded.
  bool handshake(const std::string& token) {
    secure::Handshake hs(secure::Handshake::Role::initiator, secure::pskFromToken(token));
    message1 = *hs.write();
    sendFrame(wsFrameBytes(0x82, message1));
    ServerFrame f = readServerFrame(c);
    if (f.first != 0x82 || !hs.read(f.payload)) return false;
    t = hs.split();
    return t.has_value();
  }

  void sendRecord(std::string_view json) {
    std::string sealed;
    ASSERT_TRUE(t->send.seal({secure::jsonInner(json)}, sealed));
    sendFrame(wsFrameBytes(0x82, sealed));
  }

  // The next message's plaintext; empty when none came or it did not open.
  std::string receive(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    ServerFrame f = readServerFrame(c, wait);
    if (f.first != 0x82) return {};
    auto plain = t->receive.open(f.payload);
    return plain ? *plain : std::string();
  }

  std::string receiveJson() {
    std::string plain = receive();
    auto inner = secure::readInner(plain);
    return inner && inner->kind == secure::Kind::json ? std::string(inner->json) : std::string();
  }

 private:
  std::string host_;
};

// Whether the program has closed the connection: nothing more comes, and
// the socket reads its end.
inline bool closedByProgram(Connection& c) {
  for (;;) {
    ServerFrame f = readServerFrame(c, std::chrono::seconds(5));
    if (f.first == 0) return c.read(1, std::chrono::milliseconds(100)).empty();
    if (f.first == 0x89) continue;  // a ping of the server's own
    return false;
  }
}

}  // namespace kovi::test
