#pragma once
// One thread that owns a connection to a server that may freeze (an X
// server, a Wayland compositor), so that a frozen server stalls that thread
// and never a caller: callers queue a call and wait for it at most their
// own limit. The thread is started at the first call (or by start()) and
// ends after its owner is gone and its current call has returned.
//
// `Side` is what the thread owns and alone touches. It has `close()`, run
// when the worker stops, and, with an idle period, `idle(int wakeFd)`.
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/fd.hpp"

namespace kovi {

struct WorkerLimits {
  // Calls waiting at once beyond this fail at once; a call may ask for less.
  size_t maxQueued = 16;
  // Once a caller gave up waiting, later calls fail at once until the call
  // in progress returns, and a call whose caller gave up is not started.
  // Without it every queued call runs, late.
  bool giveUp = true;
  // After this long without a call the side's idle(wakeFd) runs, and again
  // each time as long again. Zero: it runs at once and waits by itself,
  // until `wakeFd` is readable (a call came, or the worker stops).
  std::optional<std::chrono::milliseconds> idleAfter;
  // How long the owner's destructor waits for the thread to close the side.
  std::chrono::milliseconds stopWait{2000};
};

template <typename Side>
class BoundedWorker {
 public:
  static constexpr size_t unbounded = std::numeric_limits<size_t>::max();

  template <typename... Args>
  explicit BoundedWorker(WorkerLimits limits, Args&&... sideArgs)
      : s_(std::make_shared<Shared>(limits, std::forward<Args>(sideArgs)...)) {}

  // Waits for the thread to close its side, unless it is stuck in a call.
  ~BoundedWorker() {
    std::unique_lock lock(s_->mu);
    s_->stop = true;
    s_->wake();
    if (s_->started) s_->cv.wait_for(lock, s_->limits.stopWait, [&] { return s_->ended; });
  }
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // Starts the thread now, so that its idle work runs before the first call.
  bool start() {
    std::lock_guard lock(s_->mu);
    return startLocked();
  }

  // Runs `fn` on the thread; nullopt when it did not return within `limit`,
  // or could not be queued (the worker stuck, swamped or stopping).
  template <typename R>
  std::optional<R> call(std::function<R(Side&)> fn, std::chrono::milliseconds limit,
                        size_t maxQueued = unbounded) {
    struct Slot {
      std::optional<R> value;
      bool done = false;
      bool abandoned = false;
    };
    auto slot = std::make_shared<Slot>();
    std::unique_lock lock(s_->mu);
    const auto now = Clock::now();
    if (s_->stop) return std::nullopt;
    if (s_->limits.giveUp && (s_->stuck || (s_->busySince && now - *s_->busySince >= limit)))
      return std::nullopt;
    if (s_->jobs.size() >= std::min(maxQueued, s_->limits.maxQueued)) return std::nullopt;
    if (!startLocked()) return std::nullopt;
    // Called with the side to run, or with none when the worker stops first.
    s_->jobs.push_back([slot, fn = std::move(fn)](Shared& s, bool run) {
      {
        std::lock_guard l(s.mu);
        if (!run || (slot->abandoned && s.limits.giveUp)) {
          slot->done = true;
          s.cv.notify_all();
          return;
        }
      }
      std::optional<R> value = fn(s.side);
      std::lock_guard l(s.mu);
      slot->value = std::move(value);
      slot->done = true;
      s.cv.notify_all();
    });
    s_->wake();
    if (!s_->cv.wait_until(lock, now + limit, [&] { return slot->done; })) {
      slot->abandoned = true;
      // Set here rather than judged from the start of the thread's call: that
      // start may lag this caller's by a thread wake-up, and the next caller
      // must not wait out the limit again behind the same stuck call.
      s_->stuck = true;
      return std::nullopt;
    }
    return std::move(slot->value);
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Shared {
    template <typename... Args>
    explicit Shared(WorkerLimits l, Args&&... sideArgs)
        : limits(l), wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), side(std::forward<Args>(sideArgs)...) {}
    const WorkerLimits limits;
    const UniqueFd wakeFd;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void(Shared&, bool)>> jobs;
    std::optional<Clock::time_point> busySince;
    bool stuck = false;  // a caller gave up on the call in progress
    bool started = false, stop = false, ended = false;
    Side side;  // the thread's only

    // Under mu.
    void wake() {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wakeFd.get(), &one, sizeof one);
      cv.notify_all();
    }
  };

  // Under mu.
  bool startLocked() {
    if (s_->started) return true;
    try {
      std::thread([s = s_] { loop(*s); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    s_->started = true;
    return true;
  }

  static void loop(Shared& s) {
    std::unique_lock lock(s.mu);
    const auto idleAfter = s.limits.idleAfter;
    for (;;) {
      auto ready = [&] { return s.stop || !s.jobs.empty(); };
      bool idle = false;
      if (!idleAfter)
        s.cv.wait(lock, ready);
      else if (idleAfter->count() == 0)
        idle = !ready();
      else
        idle = !s.cv.wait_for(lock, *idleAfter, ready);
      if (idle) {
        lock.unlock();
        s.side.idle(s.wakeFd.get());
        uint64_t count;
        while (::read(s.wakeFd.get(), &count, sizeof count) > 0) {
        }
        lock.lock();
        continue;
      }
      if (s.stop) break;
      auto job = std::move(s.jobs.front());
      s.jobs.pop_front();
      s.busySince = Clock::now();
      lock.unlock();
      job(s, true);
      lock.lock();
      s.busySince.reset();
      s.stuck = false;
    }
    auto cancelled = std::move(s.jobs);
    lock.unlock();
    for (auto& job : cancelled) job(s, false);
    s.side.close();
    lock.lock();
    s.ended = true;
    s.cv.notify_all();
  }

  std::shared_ptr<Shared> s_;
};

}  // namespace kovi
