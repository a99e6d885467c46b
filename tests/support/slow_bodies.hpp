#pragma once
// A stranger's flood of slow request bodies: from each of `addresses`
// loopback addresses (127.0.0.2 on), `perAddress` connections send an
// action's header and then its body a byte every 50 ms, about 20 bytes a
// second, and every connection the server ends comes straight back.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"

namespace kovi::test {

class SlowBodies {
 public:
  SlowBodies(size_t addresses, size_t perAddress) : perAddress_(perAddress) {
    for (size_t i = 0; i < addresses * perAddress; ++i) conns_.push_back(open(i));
    thread_ = std::thread([this] {
      while (!stop_) {
        for (size_t i = 0; i < conns_.size() && !stop_; ++i) {
          if (conns_[i]->endedByPeer()) {
            conns_[i] = open(i);
            ++reopened_;
          } else {
            conns_[i]->send("A");
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~SlowBodies() {
    stop_ = true;
    thread_.join();
  }
  SlowBodies(const SlowBodies&) = delete;
  SlowBodies& operator=(const SlowBodies&) = delete;

  // Connections the server ended that came back.
  int reopened() const { return reopened_; }

 private:
  std::unique_ptr<Connection> open(size_t i) const {
    auto c = std::make_unique<Connection>("127.0.0.1", 8765, "127.0.0." + std::to_string(2 + i / perAddress_));
    c->send("POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 100000\r\n\r\n{\"token\":\"");
    return c;
  }

  const size_t perAddress_;
  std::vector<std::unique_ptr<Connection>> conns_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

}  // namespace kovi::test
