// A stranger who holds the door: from each address given, `per` sockets ask
// for the secure session on "/ws" and never prove the token. Run by the load
// tests as another process (in the peer's namespace, or as another account).
//
//   door_holder <host> <mode> <per> <address>...
//
// mode "ping":  after the 101, answer the server's pings and send nothing
//               else, as an ordinary WebSocket client does by itself;
//               a socket the server ends comes straight back.
// mode "frame": after the 101, half of a 1 MiB binary frame; also comes back.
// mode "keep":  no socket: one after another, each asks "/health" on a kept-
//               alive connection and holds it, never reopened; once all are
//               open, prints "held N" (those the server has not ended).
// Every 200 ms it prints "open N ended M tried T" (sockets whose 101 or
// reply came and that are still open; how many the server ended so far;
// how many sockets have had an answer or a refusal at least once).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char upgrade[] =
    "GET /ws HTTP/1.1\r\nHost: x:8765\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Protocol: kovi-nnpsk0\r\n\r\n";

struct Sock {
  std::string from;
  int fd = -1;
  bool upgraded = false;  // the 101 (or, kept, the reply) came
  bool tried = false;
  std::string in;
  Clock::time_point retry{};
};

const char health[] = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

int openFrom(const std::string& host, const std::string& from, bool keep) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8765);
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  const char* req = keep ? health : upgrade;
  ssize_t len = static_cast<ssize_t>(std::strlen(req));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, req, static_cast<size_t>(len), MSG_NOSIGNAL) != len) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string clientFrame(unsigned char first, const std::string& payload, size_t announced) {
  std::string f(1, static_cast<char>(first));
  if (announced < 126) {
    f += static_cast<char>(0x80 | announced);
  } else if (announced <= 0xFFFF) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(announced >> 8);
    f += static_cast<char>(announced & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((uint64_t(announced) >> s) & 0xFF);
  }
  f += std::string(4, '\0');  // a zero mask leaves the payload as it is
  return f + payload;
}

void sendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return;  // a full window: the rest is never sent
    off += static_cast<size_t>(n);
  }
}

// What came on an upgraded socket: pings are answered; the rest dropped.
void serverFrames(Sock& s) {
  for (;;) {
    if (s.in.size() < 2) return;
    size_t n = static_cast<unsigned char>(s.in[1]) & 0x7F, head = 2;
    if (n >= 126) return s.in.clear();  // nothing the program sends a stranger is long
    if (s.in.size() < head + n) return;
    if (static_cast<unsigned char>(s.in[0]) == 0x89) sendAll(s.fd, clientFrame(0x8A, s.in.substr(head, n), n));
    s.in.erase(0, head + n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: door_holder <host> ping|frame|keep <per> <address>...\n");
    return 2;
  }
  const std::string host = argv[1], mode = argv[2];
  const int per = std::atoi(argv[3]);
  const bool keep = mode == "keep";
  const std::string halfFrame = clientFrame(0x82, std::string(512 * 1024, 'x'), 1 << 20);
  std::vector<Sock> socks;
  for (int a = 4; a < argc; ++a)
    for (int i = 0; i < per; ++i) socks.push_back(Sock{argv[a]});

  long ended = 0;
  auto lost = [&](Sock& s) {
    if (s.upgraded) ++ended;
    ::close(s.fd);
    s = Sock{s.from, -1, false, true, {}, Clock::now() + std::chrono::milliseconds(250)};
  };
  auto take = [&](Sock& s) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return lost(s);
      if (n < 0) return;
      s.in.append(buf, static_cast<size_t>(n));
      if (!s.upgraded) {
        auto end = s.in.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        if (s.in.compare(0, 12, keep ? "HTTP/1.1 200" : "HTTP/1.1 101") != 0) return lost(s);
        s.upgraded = s.tried = true;
        if (keep) return s.in.clear();  // the body, if it came apart, is never read
        s.in.erase(0, end + 4);
        if (mode == "frame") sendAll(s.fd, halfFrame);
      }
      serverFrames(s);
    }
  };

  if (keep) {
    // One after another: each is admitted, or makes room, before the next.
    for (auto& s : socks) {
      s.fd = openFrom(host, s.from, true);
      if (s.fd < 0) continue;
      pollfd p{s.fd, POLLIN, 0};
      while (s.fd >= 0 && !s.upgraded && ::poll(&p, 1, 5000) > 0) take(s);
      if (s.fd >= 0 && !s.upgraded) lost(s);
    }
    long held = 0;
    for (auto& s : socks) {
      if (s.fd >= 0) take(s);
      held += s.fd >= 0;
    }
    std::printf("held %ld\n", held);
    std::fflush(stdout);
  }

  auto report = Clock::now();
  std::vector<pollfd> fds;
  for (;;) {
    for (auto& s : socks) {
      if (keep || s.fd >= 0 || Clock::now() < s.retry) continue;
      s.fd = openFrom(host, s.from, false);
      if (s.fd < 0) s.retry = Clock::now() + std::chrono::milliseconds(250);
    }
    fds.clear();
    for (auto& s : socks)
      if (s.fd >= 0) fds.push_back({s.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 50);
    for (auto& s : socks)
      if (s.fd >= 0) take(s);
    if (Clock::now() - report >= std::chrono::milliseconds(200)) {
      report = Clock::now();
      long open = 0, tried = 0;
      for (auto& s : socks) {
        open += s.fd >= 0 && s.upgraded;
        tried += s.tried;
      }
      std::printf("open %ld ended %ld tried %ld\n", open, ended, tried);
      std::fflush(stdout);
    }
  }
}
