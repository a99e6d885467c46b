// Another local account racing for port 8765, run as "port_impostor
// <version>": tries to bind it, on every address and on loopback, as fast as
// it reasonably can. Once it holds the port it prints "bound", answers every
// request as a healthy program of <version> would, and prints each request
// line, so a token sent to it shows.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

int tryBind(in_addr_t address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8765);
  addr.sin_addr.s_addr = htonl(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 64) == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string body = std::string(R"({"control":false,"ok":true,"version":")") + argv[1] + "\"}";
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::printf("racing\n");
  std::fflush(stdout);
  int fd = -1;
  while (fd < 0) {
    fd = tryBind(INADDR_ANY);
    if (fd < 0) fd = tryBind(INADDR_LOOPBACK);
    if (fd < 0) ::usleep(500);
  }
  std::printf("bound\n");
  std::fflush(stdout);
  for (;;) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    char buf[4096];
    ssize_t n = ::read(c, buf, sizeof buf - 1);
    if (n > 0) {
      std::string request(buf, static_cast<size_t>(n));
      std::printf("request %s\n", request.substr(0, request.find('\r')).c_str());
      std::fflush(stdout);
      (void)!::write(c, reply.data(), reply.size());
    }
    ::close(c);
  }
}
