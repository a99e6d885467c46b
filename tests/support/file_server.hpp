#pragma once
// A small HTTP server on loopback for the update's manifest and files, with
// replies that misbehave on request: late, slow, short, without length,
// redirecting elsewhere, or stopping midway until told to go on.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovi::test {

struct Reply {
  int status = 200;
  std::string body;
  bool sendLength = true;                 // a Content-Length header
  long declaredLength = -1;               // its value when not the body's size
  std::chrono::milliseconds delay{0};     // before the head
  std::chrono::milliseconds spread{0};    // the body trickles over this time
  std::string location;                   // a Location header when not empty
  long holdAfter = -1;                    // body bytes sent before the reply waits for resume()
};

class FileServer {
 public:
  FileServer();  // 127.0.0.1, a free port
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  std::string url(const std::string& path) const;
  void set(const std::string& path, Reply reply);
  // Requests for `path` whose reply has been sent to its end.
  int served(const std::string& path) const;
  // Requests for `path` received.
  int requested(const std::string& path) const;
  // Waits until `path` has been served `n` times.
  bool waitServed(const std::string& path, int n, std::chrono::milliseconds limit);
  // Replies sent up to their holdAfter and waiting there; none sends
  // another byte until resume(), or ever without it.
  int holding() const { return holding_; }
  // Lets every held reply, and every later one, go on to its end.
  void resume() { resumed_ = true; }

 private:
  void acceptLoop();
  void serve(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> resumed_{false};
  std::atomic<int> holding_{0};
  mutable std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> served_, requested_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace kovi::test
