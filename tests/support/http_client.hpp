#pragma once
// A small HTTP client over real sockets for end-to-end tests.
#include <chrono>
#include <map>
#include <string>

namespace kovi::test {

struct HttpReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const;  // first value or ""
  bool has(const std::string& name) const { return headers.contains(name); }
};

// Sends `bytes` as they are and parses one reply. status 0 when the server
// closed without a reply. `headOnly` for replies to HEAD.
HttpReply exchange(const std::string& bytes, bool headOnly = false,
                   const std::string& host = "127.0.0.1", int port = 8765);

// GET (or another method) of `target` with Connection: close.
HttpReply request(const std::string& method, const std::string& target,
                  const std::string& body = "", const std::string& host = "127.0.0.1");
inline HttpReply get(const std::string& target) { return request("GET", target); }

// The running program's pairing token, read from its pairing page, which it
// shows to loopback peers. Empty when the page carries none.
std::string fetchPairingToken();

// Sends `bytes` and returns everything the server sends until it closes
// (or `wait` passes).
std::string rawExchange(const std::string& bytes,
                        std::chrono::milliseconds wait = std::chrono::seconds(5),
                        const std::string& host = "127.0.0.1", int port = 8765);

// A connected TCP socket, closed on destruction.
class Connection {
 public:
  // `from` binds the local end to that address first (127.0.0.2 and the
  // rest of 127/8 are loopback too: a second peer without a second machine).
  // `receiveBuffer`, when set, fixes the receive buffer (and so the window
  // offered to the server) at about that many bytes.
  explicit Connection(const std::string& host = "127.0.0.1", int port = 8765,
                      const std::string& from = "", int receiveBuffer = 0);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return fd_ >= 0; }
  void send(const std::string& bytes);
  // Reads exactly n bytes; fewer when the peer closes or `wait` passes.
  std::string read(size_t n, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Reads one HTTP reply head and its Content-Length body.
  HttpReply readReply(bool headOnly = false, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // True when the peer has closed (read returns 0) within `wait`.
  bool closedByPeer(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // True when the peer has closed or reset the connection already: what
  // has arrived is taken without waiting, and kept for read().
  bool endedByPeer();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace kovi::test
