#pragma once
// What a listener on the link sees: every frame crossing one interface, both
// ways, read through an AF_PACKET socket from start to stop, and the TCP
// streams put back together from them.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kovi::test {

class LinkCapture {
 public:
  explicit LinkCapture(const std::string& interface);  // starts capturing
  ~LinkCapture();
  LinkCapture(const LinkCapture&) = delete;
  LinkCapture& operator=(const LinkCapture&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Stops after every frame sent so far has been read (none is pending).
  void stop();

  // One direction of one TCP connection, by addresses and ports as
  // "10.0.0.2:40000>10.0.0.1:8765": its payload in sequence order, each byte
  // once however often it was sent.
  std::map<std::string, std::string> streams() const;
  const std::vector<std::string>& frames() const { return frames_; }

  // Whether `needle` is in any frame or any stream.
  bool holds(std::string_view needle) const;
  // How many of `data`'s runs of `run` bytes (at every offset) appear in a
  // frame or a stream.
  size_t runsHeld(std::string_view data, size_t run) const;

 private:
  void loop();
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::string> frames_;
};

}  // namespace kovi::test
