#pragma once
// The one way to start a background task: a thread of its own that nobody
// joins.
#include <system_error>
#include <thread>
#include <utility>

namespace kovi {

// Starts `task`; false when no thread could be had, and the task then never
// runs (its caller treats that as the task having failed).
template <class F>
bool inBackground(F&& task) {
  try {
    std::thread(std::forward<F>(task)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace kovi
