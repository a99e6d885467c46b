/*
 * Serves canned replies over HTTP on a loopback port, one thread per connection. The constructor
 * opens the listener and starts acceptLoop(), which hands each accepted socket to a thread running
 * serve(). That thread reads one request, copies the reply set for its path under the mutex and
 * plays it out with the lock released, so tests can go on calling set() and reading the counters.
 * A request counts as requested before its reply starts, and as served once the last byte has been
 * handed to the kernel. The waits in serve() watch the stop flag, which the destructor sets before
 * it joins.
 */
#include "file_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kovi::test {
namespace {

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns writing to a
    // closed peer into a failed call; a SIGPIPE would end the whole test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

FileServer::FileServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is left at zero, so bind picks a free one, and getsockname writes it back into `a`
  // for port_.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("file server cannot listen");
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FileServer::~FileServer() {
  stop_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  // Joined before threads_ is taken: the acceptor is what adds to that list, so it is final from
  // here on.
  acceptor_.join();
  ::close(listenFd_);
  // Joined outside the lock, since a serve() still running takes mu_ itself and would deadlock
  // against this thread.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::string FileServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FileServer::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  replies_[path] = std::move(reply);
}

int FileServer::served(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = served_.find(path);
  return it == served_.end() ? 0 : it->second;
}

int FileServer::requested(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = requested_.find(path);
  return it == requested_.end() ? 0 : it->second;
}

bool FileServer::waitServed(const std::string& path, int n, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (served(path) < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void FileServer::acceptLoop() {
  while (!stop_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stop_) return;
      continue;
    }
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void FileServer::serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The time-out lets a client that connects and sends nothing still notice stop_.
    if (::poll(&p, 1, 200) <= 0) {
      if (stop_) return;
      continue;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4.
  size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
  std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  Reply reply;
  {
    std::lock_guard lock(mu_);
    ++requested_[path];
    auto it = replies_.find(path);
    if (it == replies_.end()) reply.status = 404, reply.body = "not found";
    else reply = it->second;
  }
  // Sleeps in small steps so that the server's end never waits long.
  auto pause = [this](std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !stop_;
  };
  if (!pause(reply.delay)) return;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
  if (reply.sendLength)
    out += "Content-Length: " +
           std::to_string(reply.declaredLength >= 0 ? reply.declaredLength : static_cast<long>(reply.body.size())) +
           "\r\n";
  if (!reply.location.empty()) out += "Location: " + reply.location + "\r\n";
  out += "\r\n";
  if (!sendAll(fd, out)) return;
  std::string_view body(reply.body);
  if (reply.holdAfter >= 0) {
    // substr clamps, so a holdAfter beyond the body sends all of it and then still holds; 0 holds
    // right after the head.
    std::string_view first = body.substr(0, static_cast<size_t>(reply.holdAfter));
    if (!sendAll(fd, first)) return;
    body.remove_prefix(first.size());
    ++holding_;
    while (!stop_ && !resumed_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    --holding_;
    if (stop_) return;
  }
  const size_t pieces = reply.spread.count() > 0 ? 20 : 1;
  // A spread body of 100 bytes gives a step of 6 and so 17 sends, each followed by a twentieth of
  // the spread. The + 1 keeps the step above zero for bodies under 20 bytes, where the loop would
  // otherwise not advance.
  size_t step = body.size() / pieces + 1;
  for (size_t off = 0; off < body.size(); off += step) {
    if (!sendAll(fd, body.substr(off, step))) return;
    if (pieces > 1 && !pause(reply.spread / pieces)) return;
  }
  ::shutdown(fd, SHUT_WR);
  std::lock_guard lock(mu_);
  ++served_[path];
}

}  // namespace kovi::test
