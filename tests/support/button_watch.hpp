#pragma once
// Pointer button presses and releases on an X display as a client receives them: a
// window over the whole screen takes them, whatever the pointer's position,
// and a thread of its own reads them as they come. Each is placed in time by
// the server's own stamp, so that a reader slowed by a busy machine does not
// make a press look late.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kovi::test {

class ButtonWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Press {
    unsigned button;
    Clock::time_point at;  // when the server made the event, to the millisecond
    bool down = true;      // a press; else a release
  };

  explicit ButtonWatch(const std::string& display);
  ~ButtonWatch();
  ButtonWatch(const ButtonWatch&) = delete;
  ButtonWatch& operator=(const ButtonWatch&) = delete;

  bool ok() const { return thread_.joinable(); }
  // When the `count`-th press of `button` came, waiting for it at most `limit`.
  std::optional<Clock::time_point> waitFor(unsigned button, size_t count, std::chrono::milliseconds limit);
  // Every press so far, in order.
  std::vector<Press> presses() const;
  // Every press and release so far, in order.
  std::vector<Press> events() const;

 private:
  void loop();

  void* dpy_ = nullptr;  // Display*, kept out of this header with Xlib's macros
  int wake_ = -1;        // eventfd that ends the loop
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Press> events_;
  std::thread thread_;
};

}  // namespace kovi::test
