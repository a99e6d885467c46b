// What the benchmarks' kovi clients share: one TCP connection to kovi on
// 127.0.0.1:8765, WebSocket frames masked as a browser's are, and the
// server's binary frames read back with its pings passed over.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace bench {

// The program's name in its error lines; set first thing in main.
inline const char* clientName = "client";

[[noreturn]] inline void die(const char* what) {
  std::fprintf(stderr, "%s: %s\n", clientName, what);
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
inline std::string frameOf(std::string_view payload) {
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
inline std::string serverFrame(Socket& s) {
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

}  // namespace bench
