#include "control/input_queue.hpp"

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "desktop/input_backend.hpp"

namespace kovi {
namespace {

struct Waiter {
  const InputDevice& device;
  const ButtonUse& use;
};

struct Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::list<const Waiter*> waiting;  // in arrival order
  bool busy = false;
  std::map<std::string, InputDevice> holders;  // button -> the device holding it down
  bool warned = false;                         // since the last action carried out
};

Queue& queue() {
  // Never destroyed: detached connection threads may still take a turn while
  // the process exits.
  static auto& q = *new Queue;
  return q;
}

const InputDevice* holderOf(const Queue& q, const std::string& button) {
  auto it = q.holders.find(button);
  return it == q.holders.end() ? nullptr : &it->second;
}

// Under mu. A press or click of a button another device holds waits for it.
bool heldBack(const Queue& q, const Waiter& w) {
  if (w.use.kind != ButtonUse::press && w.use.kind != ButtonUse::click) return false;
  const InputDevice* holder = holderOf(q, w.use.button);
  return holder && *holder != w.device;
}

// Under mu: whether `w` is the first waiter free to run. A device's actions
// keep their order, so one held back holds back the device's later ones.
bool firstFree(const Queue& q, const Waiter* w) {
  std::set<std::string_view> behind;
  for (const Waiter* x : q.waiting) {
    bool free = !behind.contains(x->device) && !heldBack(q, *x);
    if (free) return x == w;
    if (x == w) return false;
    if (!x->device.empty()) behind.insert(x->device);
  }
  return false;
}

}  // namespace

InputOutcome runInTurn(const InputDevice& device, InputClock::time_point deadline, const ButtonUse& use,
                       const std::function<bool()>& effect) {
  Queue& q = queue();
  Waiter me{device, use};
  std::unique_lock lock(q.mu);
  bool turn = false;
  if (InputClock::now() < deadline) {
    q.waiting.push_back(&me);
    turn = q.cv.wait_until(lock, deadline, [&] { return !q.busy && firstFree(q, &me); });
    q.waiting.remove(&me);
  }
  if (!turn) {
    q.cv.notify_all();  // a device's later actions may be free now
    if (!q.warned) {
      q.warned = true;
      logLine("[warn] input: the desktop is not keeping up; late actions are dropped");
    }
    return InputOutcome::stale;
  }
  q.busy = true;
  // A device lets go only of what it holds: another's drag stays.
  const InputDevice* holder = use.kind == ButtonUse::release ? holderOf(q, use.button) : nullptr;
  const bool skip = holder && *holder != device;
  lock.unlock();
  const bool ok = skip || effect();
  lock.lock();
  if (!skip && !device.empty()) {
    // Noted whatever the outcome: a run cut off at its limit may still have
    // pressed, and a release of a button that is up does nothing.
    if (use.kind == ButtonUse::press) q.holders[use.button] = device;
    if (use.kind == ButtonUse::release) q.holders.erase(use.button);
  }
  q.busy = false;
  if (ok) q.warned = false;  // keeping up again: a new stall is told anew
  q.cv.notify_all();
  return ok ? InputOutcome::done : InputOutcome::failed;
}

void releaseHeldBy(const InputDevice& device) {
  if (device.empty()) return;
  std::vector<std::string> held;
  {
    std::lock_guard lock(queue().mu);
    for (const auto& [button, holder] : queue().holders)
      if (holder == device) held.push_back(button);
  }
  for (const auto& b : held) {
    ButtonUse use{ButtonUse::release, b};
    if (runInTurn(device, InputClock::now() + inputStaleAfter, use, [&] { return inputButton(b, false); }) ==
        InputOutcome::stale) {
      // Not let go in time: the button is no longer this device's to hold.
      std::lock_guard lock(queue().mu);
      if (const InputDevice* h = holderOf(queue(), b); h && *h == device) queue().holders.erase(b);
    }
  }
}

std::size_t inputWaiting() {
  std::lock_guard lock(queue().mu);
  return queue().waiting.size();
}

InputDevice newInputDevice() {
  static std::atomic<uint64_t> next{1};
  return "socket " + std::to_string(next++);
}

}  // namespace kovi
