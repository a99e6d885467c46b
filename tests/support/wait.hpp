#pragma once
// Waiting for a condition rather than for a moment: a test polls what it
// expects, bounded generously so that a loaded machine still passes.
#include <chrono>
#include <functional>
#include <thread>

namespace kovi::test {

inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kovi::test
