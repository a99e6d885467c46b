// Picture client for bench/secure.sh: N pictures one after another over one
// keep-alive connection to kovi on 127.0.0.1:8765, either plain "/frame"
// requests or {"get":"frame"} records in a secure session on "/ws".
//
//   secure_client plain N TOKEN    GET /frame?token=TOKEN&w=960&q=52
//   secure_client secure N TOKEN   the same picture, sealed, over "/ws"
//
// Prints one line: "<mode> <frames> frames <seconds> s <bytes> jpeg-bytes/frame".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "secure/message.hpp"
#include "secure/noise.hpp"

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "secure_client: %s\n", what);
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

size_t plain(Socket& s, int frames, const std::string& token) {
  const std::string req = "GET /frame?token=" + token + "&w=960&q=52 HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n\r\n";
  size_t bytes = 0;
  for (int i = 0; i < frames; ++i) {
    s.send(req);
    std::string h = s.head();
    if (!h.starts_with("HTTP/1.1 200")) die("frame not 200");
    size_t at = h.find("Content-Length: ");
    if (at == std::string::npos) at = h.find("content-length: ");
    if (at == std::string::npos) die("no length");
    size_t n = std::strtoul(h.c_str() + at + 16, nullptr, 10);
    bytes += s.take(n).size();
  }
  return bytes;
}

size_t secureSession(Socket& s, int frames, const std::string& token) {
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
  const std::string ask = kovi::secure::jsonInner(R"({"get":"frame","w":960,"q":52})");
  size_t bytes = 0;
  std::string sealed;
  for (int i = 0; i < frames; ++i) {
    sealed.clear();
    if (!t->send.seal({ask}, sealed)) die("seal");
    s.send(frameOf(sealed));
    auto plain = t->receive.open(serverFrame(s));
    if (!plain) die("picture does not open");
    auto inner = kovi::secure::readInner(*plain);
    if (!inner || inner->kind != kovi::secure::Kind::picture) die("not a picture");
    bytes += inner->jpeg.size();
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: secure_client plain|secure N TOKEN\n");
    return 2;
  }
  std::string mode = argv[1], token = argv[3];
  int frames = std::atoi(argv[2]);
  Socket s;
  auto t0 = std::chrono::steady_clock::now();
  size_t bytes = mode == "plain" ? plain(s, frames, token) : mode == "secure" ? secureSession(s, frames, token) : 0;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (bytes == 0) die("no pictures");
  std::printf("%s %d frames %.4f s %zu jpeg-bytes/frame\n", mode.c_str(), frames, secs, bytes / frames);
}
