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

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "file_client: %s\n", what);
  std::exit(1);
}

struct Socket {
  int fd = -1;
  std::string pending;

  Socket() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8765);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Socket() { ::close(fd); }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) die("send");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  void fill(size_t n) {
    char buf[65536];
    while (pending.size() < n) {
      ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) die("connection ended");
      pending.append(buf, static_cast<size_t>(got));
    }
  }
  std::string take(size_t n) {
    fill(n);
    std::string out = pending.substr(0, n);
    pending.erase(0, n);
    return out;
  }
  std::string head() {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) fill(pending.size() + 1);
    return take(end + 4);
  }
};

// One client frame, masked as a browser's are.
std::string frameOf(std::string_view payload) {
  static constexpr unsigned char mask[4] = {0x3C, 0xA7, 0x51, 0x0E};
  std::string f(1, '\x82');
  size_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  }
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// The next binary frame's payload; the server's pings are passed over.
std::string serverFrame(Socket& s) {
  for (;;) {
    std::string h = s.take(2);
    uint64_t n = static_cast<unsigned char>(h[1]) & 0x7F;
    if (n >= 126) {
      std::string ext = s.take(n == 126 ? 2 : 8);
      n = 0;
      for (char b : ext) n = n << 8 | static_cast<unsigned char>(b);
    }
    std::string payload = s.take(n);
    if (static_cast<unsigned char>(h[0]) == 0x82) return payload;
    if (static_cast<unsigned char>(h[0]) != 0x89) die("unexpected frame");
  }
}

constexpr size_t piece = 60 * 1024;
constexpr size_t window = 4 * piece;

std::string hexDigest(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {digits[d[i] >> 4], digits[d[i] & 15]};
  return out;
}

struct Session {
  Socket& s;
  kovi::secure::Transport t;

  void sendPlain(const std::string& plain) {
    std::string sealed;
    if (!t.send.seal({plain}, sealed)) die("seal");
    s.send(frameOf(sealed));
  }
  void record(const std::string& json) { sendPlain(kovi::secure::jsonInner(json)); }
  // The next file record's JSON.
  std::string reply() {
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
  if (argc != 4) {
    std::fprintf(stderr, "usage: file_client TOKEN FILE NAME\n");
    return 2;
  }
  const std::string token = argv[1], name = argv[3];
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string data = buf.str();
  const std::string digest = hexDigest(data);
  Socket s;
  s.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Protocol: kovi-nnpsk0\r\n\r\n");
  if (!s.head().starts_with("HTTP/1.1 101")) die("no upgrade");
  using kovi::secure::Handshake;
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
  while (acked < data.size()) {
    while (sent < data.size() && sent - acked < window) {
      size_t n = std::min(piece, data.size() - sent);
      session.sendPlain(kovi::secure::fileInner(1, sent, std::string_view(data).substr(sent, n)));
      sent += n;
    }
    std::string r = session.reply();
    size_t at = r.find(R"("bytes":)");
    if (!r.starts_with(R"({"file":"got")") || at == std::string::npos) die("piece refused");
    acked = std::strtoull(r.c_str() + at + 8, nullptr, 10);
  }
  session.record(R"({"file":"end","id":1,"sha256":")" + digest + R"("})");
  std::string saved = session.reply();
  if (!saved.starts_with(R"({"file":"saved")")) die("not saved");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu bytes %.4f s\n", data.size(), secs);
}
