// The bounded worker: calls run in order on its thread, a stuck call costs
// its caller the limit and later callers nothing, and its side idles.
#include "core/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "wait.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;

// A side whose calls can be held until the test lets them go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> idles{0}, closes{0};
  std::vector<int> ran;  // under mu
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

struct GateSide {
  explicit GateSide(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
  int held(int n) {
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->open; });
    gate->ran.push_back(n);
    return n;
  }
  int now(int n) {
    std::lock_guard lock(gate->mu);
    gate->ran.push_back(n);
    return n;
  }
  void idle(int) { ++gate->idles; }
  void close() { ++gate->closes; }
  std::shared_ptr<Gate> gate;
};

TEST(BoundedWorker, CallsReturnTheirValueInOrder) {
  auto gate = std::make_shared<Gate>();
  {
    BoundedWorker<GateSide> worker({}, gate);
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(worker.call<int>([i](GateSide& s) { return s.now(i); }, 5s), i);
  }
  EXPECT_EQ(gate->ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(gate->closes, 1);  // closed by the thread as the worker went
}

TEST(BoundedWorker, StuckCallCostsOnlyItsOwnCallerTheLimit) {
  auto gate = std::make_shared<Gate>();
  BoundedWorker<GateSide> worker({}, gate);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(worker.call<int>([](GateSide& s) { return s.held(1); }, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  // Behind the stuck call a caller fails at once rather than wait again.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(worker.call<int>([](GateSide& s) { return s.now(2); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  gate->release();
  // Once the stuck call returned, calls go through again; the one whose
  // caller gave up never ran.
  ASSERT_TRUE(test::waitFor([&] { return worker.call<int>([](GateSide& s) { return s.now(3); }, 5s) == 3; }));
  std::lock_guard lock(gate->mu);
  EXPECT_EQ(gate->ran, (std::vector<int>{1, 3}));
}

TEST(BoundedWorker, WithoutGivingUpEveryQueuedCallRunsLate) {
  auto gate = std::make_shared<Gate>();
  BoundedWorker<GateSide> worker({.giveUp = false}, gate);
  EXPECT_FALSE(worker.call<int>([](GateSide& s) { return s.held(1); }, 100ms));
  EXPECT_FALSE(worker.call<int>([](GateSide& s) { return s.now(2); }, 100ms));
  gate->release();
  ASSERT_TRUE(test::waitFor([&] {
    std::lock_guard lock(gate->mu);
    return gate->ran.size() == 2;
  }));
  std::lock_guard lock(gate->mu);
  EXPECT_EQ(gate->ran, (std::vector<int>{1, 2}));
}

TEST(BoundedWorker, SideIdlesBetweenCalls) {
  auto gate = std::make_shared<Gate>();
  BoundedWorker<GateSide> worker({.idleAfter = 20ms}, gate);
  ASSERT_TRUE(worker.start());
  EXPECT_TRUE(test::waitFor([&] { return gate->idles >= 2; }));
  EXPECT_EQ(worker.call<int>([](GateSide& s) { return s.now(1); }, 5s), 1);
}

}  // namespace
}  // namespace kovi
