/*
 * Speaks HTTP/1.1 to the program under test over plain IPv4 sockets. Connection owns one socket
 * and a buffer, pending_, which keeps whatever has arrived beyond what was asked for; its reading
 * methods share that buffer, so bytes met while looking for a close are there for a later read.
 * exchange() and rawExchange() open a connection for a single call and return a parsed reply or
 * the raw bytes, and request() builds the message for the former. Waits are turned into a fixed
 * deadline at the start, so a peer that trickles bytes cannot stretch them.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "kovi_process.hpp"

namespace kovi::test {

std::string HttpReply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// Failure to bind or connect does not throw: fd_ goes back to -1, which ok() reports. Both
// addresses must be dotted IPv4, as inet_pton looks up no names.
Connection::Connection(const std::string& host, int port, const std::string& from, int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Before connect: the window scale is agreed in the handshake.
  if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

// A failed send ends the call without a report; the caller learns of it only from what it reads
// next.
void Connection::send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

namespace {
// One recv with a deadline; 0 on close or time-out, -1 on time-out only.
ssize_t recvSome(int fd, char* buf, size_t n, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd p{fd, POLLIN, 0};
  // The time left is tested first because a negative time-out would make poll wait without end. A
  // deadline already past therefore gives -1 even when bytes are waiting.
  if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
    errno = ETIMEDOUT;  // not whatever an earlier call left
    return -1;
  }
  return ::recv(fd, buf, n, 0);
}
}  // namespace

// Takes from pending_ first and touches the socket only while that is short of n. Surplus bytes
// stay for the next call.
std::string Connection::read(size_t n, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (pending_.size() < n) {
    char buf[65536];
    ssize_t got = recvSome(fd_, buf, sizeof buf, deadline);
    if (got <= 0) break;
    pending_.append(buf, static_cast<size_t>(got));
  }
  std::string out = pending_.substr(0, std::min(n, pending_.size()));
  pending_.erase(0, out.size());
  return out;
}

bool Connection::closedByPeer(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    char buf[4096];
    ssize_t got = recvSome(fd_, buf, sizeof buf, deadline);
    if (got == 0) return true;
    // A reset counts as closed. A time-out does not, which is why recvSome sets errno itself.
    if (got < 0) return errno == ECONNRESET;
    pending_.append(buf, static_cast<size_t>(got));
  }
}

bool Connection::endedByPeer() {
  for (;;) {
    char buf[65536];
    ssize_t got = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (got == 0) return true;
    // EAGAIN means the connection is open with nothing to read, and EINTR says nothing about the
    // peer; other errors mean the connection is gone.
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    pending_.append(buf, static_cast<size_t>(got));
  }
}

HttpReply Connection::readReply(bool headOnly, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  HttpReply reply;
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    char buf[65536];
    ssize_t got = recvSome(fd_, buf, sizeof buf, deadline);
    // Status 0 tells the caller that no whole head came. The part that did come stays in pending_.
    if (got <= 0) return reply;
    pending_.append(buf, static_cast<size_t>(got));
  }
  std::string head = pending_.substr(0, end);
  pending_.erase(0, end + 4);
  size_t lineEnd = head.find("\r\n");
  std::string status = head.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the code starts at index 9, so 12 characters are the least that hold it.
  if (status.size() >= 12) reply.status = std::stoi(status.substr(9, 3));
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // Lower-cased so that has() and header() find a name however the server wrote it.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers.emplace(name, value);
    }
    pos = e + 2;
  }
  // These replies carry no body even when they name a length, so reading one would wait until the
  // deadline. After a 1xx reply, the next call reads the one that follows.
  if (headOnly || reply.status / 100 == 1 || reply.status == 204 || reply.status == 304) return reply;
  if (reply.has("content-length")) {
    size_t len = std::stoul(reply.header("content-length"));
    // The body gets what is left of the same wait, not a new one.
    reply.body = read(len, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  } else if (reply.header("transfer-encoding") == "chunked") {
    throw std::runtime_error("chunked replies are not expected from this server");
  } else {
    // With no length given, the body ends where the connection does, so everything up to the close
    // belongs to it.
    while (true) {
      char buf[65536];
      ssize_t got = recvSome(fd_, buf, sizeof buf, deadline);
      if (got <= 0) break;
      pending_.append(buf, static_cast<size_t>(got));
    }
    reply.body = std::move(pending_);
    pending_.clear();
  }
  return reply;
}

HttpReply exchange(const std::string& bytes, bool headOnly, const std::string& host, int port) {
  Connection c(host, port);
  if (!c.ok()) return {};
  c.send(bytes);
  return c.readReply(headOnly);
}

HttpReply request(const std::string& method, const std::string& target, const std::string& body,
                  const std::string& host) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host +
                    ":8765\r\nConnection: close\r\n";
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (method == "POST") req += "Content-Type: application/json\r\n";  // as the page sends it
  req += "\r\n" + body;
  return exchange(req, method == "HEAD", host);
}

namespace {

// The user the program listening on port 8765 runs as, from the kernel's
// table of listening sockets.
std::optional<uid_t> listenerOwner() {
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string sl, local, remote, state, queues, timer, retransmits;
      uid_t uid;
      // The queue and timer columns are pairs joined by a colon and read as one word each, which
      // makes the uid the eighth word.
      if (!(row >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
      // State 0A is a listening socket, and 223D is 8765 in hexadecimal.
      if (state == "0A" && local.ends_with(":223D")) return uid;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string fetchPairingToken() {
  // The pairing page answers only the program's own user: ask as that user.
  std::string page;
  auto owner = listenerOwner();
  // Also taken when no listener was found; the request then simply fails and leaves the page
  // empty.
  if (!owner || *owner == ::geteuid()) {
    page = get("/pair").body;
  } else {
    const passwd* account = ::getpwuid(*owner);
    const std::string gid = std::to_string(account ? account->pw_gid : *owner);
    // bash opens the connection itself through /dev/tcp, so the socket belongs to the user setpriv
    // switched to. cat ends when the server closes, as the request asks.
    page = runProgram({"/usr/bin/setpriv", "--reuid=" + std::to_string(*owner), "--regid=" + gid, "--clear-groups",
                       "/bin/bash", "-c",
                       "exec 3<>/dev/tcp/127.0.0.1/8765 && printf 'GET /pair HTTP/1.1\\r\\nHost: "
                       "127.0.0.1:8765\\r\\nConnection: close\\r\\n\\r\\n' >&3 && cat <&3"})
               .out;
  }
  size_t at = page.find("/#token=");
  if (at == std::string::npos) return {};
  // Skips the 8 characters of "/#token=".
  at += 8;
  size_t end = page.find_first_not_of(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", at);
  // When the token runs to the end of the page, `end` is npos and substr clamps the count to what
  // is left.
  return page.substr(at, end - at);
}

std::string rawExchange(const std::string& bytes, std::chrono::milliseconds wait,
                        const std::string& host, int port) {
  Connection c(host, port);
  if (!c.ok()) return {};
  c.send(bytes);
  // Called for its side effect of gathering everything into pending_; the read below then takes it
  // all without waiting.
  c.closedByPeer(wait);
  return c.read(SIZE_MAX, std::chrono::milliseconds(0));
}

}  // namespace kovi::test
