// File client for bench/files.sh: sends one file to kovi on 127.0.0.1:8765
// over the secure session as the page does (pieces of 60 KiB, at most four
// unanswered, then the SHA-256), and waits until it is saved.
//
//   file_client TOKEN FILE NAME
//
// Prints one line: "<bytes> bytes <seconds> s".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "secure/message.hpp"
#include "secure/noise.hpp"
#include "ws_client.hpp"

using namespace bench;

namespace {

constexpr size_t piece = 60 * 1024;
// 245760 bytes. The send loop tests this before each piece, so with whole pieces it stops once
// four are unanswered.
constexpr size_t window = 4 * piece;

std::string hexDigest(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // High half first, so the byte 0xAF becomes "af".
  for (unsigned i = 0; i < n; ++i) out += {digits[d[i] >> 4], digits[d[i] & 15]};
  return out;
}

struct Session {
  // Only a reference: the socket must outlive the session.
  Socket& s;
  kovi::secure::Transport t;

  void sendPlain(const std::string& plain) {
    std::string sealed;
    // Noise numbers each message implicitly, so records must go out in the order they are sealed.
    if (!t.send.seal({plain}, sealed)) die("seal");
    s.send(frameOf(sealed));
  }
  void record(const std::string& json) { sendPlain(kovi::secure::jsonInner(json)); }
  // The next file record's JSON.
  std::string reply() {
    // Records that are not file replies are skipped, but still opened first, because each one
    // advances the receive counter.
    for (;;) {
      auto plain = t.receive.open(serverFrame(s));
      if (!plain) die("reply does not open");
      auto inner = kovi::secure::readInner(*plain);
      if (inner && inner->kind == kovi::secure::Kind::json && inner->json.starts_with(R"({"file":)"))
        return std::string(inner->json);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  clientName = "file_client";
  if (argc != 4) {
    std::fprintf(stderr, "usage: file_client TOKEN FILE NAME\n");
    return 2;
  }
  const std::string token = argv[1], name = argv[3];
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  // The whole file is read and hashed before the clock starts, so neither is part of the printed
  // time.
  const std::string data = buf.str();
  const std::string digest = hexDigest(data);
  Socket s;
  s.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Protocol: kovi-nnpsk0\r\n\r\n");
  if (!s.head().starts_with("HTTP/1.1 101")) die("no upgrade");
  using kovi::secure::Handshake;
  // The request carries no token; it enters here as the pre-shared key. The pattern has one
  // message each way, ours first, and only then can the transport keys be split off.
  Handshake hs(Handshake::Role::initiator, kovi::secure::pskFromToken(token));
  s.send(frameOf(*hs.write()));
  if (!hs.read(serverFrame(s))) die("handshake");
  auto t = hs.split();
  if (!t) die("split");
  Session session{s, std::move(*t)};

  auto t0 = std::chrono::steady_clock::now();
  session.record(R"({"file":"start","id":1,"name":")" + name + R"(","size":)" + std::to_string(data.size()) + "}");
  if (session.reply() != R"({"file":"ready","id":1})") die("not ready");
  size_t sent = 0, acked = 0;
  // An empty file skips this loop and goes straight from "start" to "end".
  while (acked < data.size()) {
    // With 307200 bytes, four pieces go out (245760) and the loop waits; a reply of 61440 leaves
    // 184320 unanswered, so the fifth goes.
    while (sent < data.size() && sent - acked < window) {
      size_t n = std::min(piece, data.size() - sent);
      session.sendPlain(kovi::secure::fileInner(1, sent, std::string_view(data).substr(sent, n)));
      sent += n;
    }
    std::string r = session.reply();
    size_t at = r.find(R"("bytes":)");
    if (!r.starts_with(R"({"file":"got")") || at == std::string::npos) die("piece refused");
    // The count is a running total, so it replaces the old one. The 8 skips the key with its
    // quotes and colon, and parsing stops at the first non-digit.
    acked = std::strtoull(r.c_str() + at + 8, nullptr, 10);
  }
  session.record(R"({"file":"end","id":1,"sha256":")" + digest + R"("})");
  std::string saved = session.reply();
  if (!saved.starts_with(R"({"file":"saved")")) die("not saved");
  // Taken after the "saved" reply, so the server's finishing work counts too.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu bytes %.4f s\n", data.size(), secs);
}
