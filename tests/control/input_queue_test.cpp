// The one input queue: turns in arrival order, one at a time, whoever asks;
// stale actions dropped unrun; a held button kept for its device; and a
// socket's lane folding what waits in it per device, answered in order.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "control/input_lane.hpp"
#include "control/input_queue.hpp"
#include "control/sent_clock.hpp"
#include "support/capture_fd.hpp"
#include "support/recording_input.hpp"
#include "support/wait.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;

// Holds the queue's turn until let go, so that others queue up behind it.
class Blocker {
 public:
  Blocker() {
    turn_ = std::async(std::launch::async, [this] {
      return runInTurn("blocker", InputClock::now() + 1h, {}, [this] {
        running_ = true;
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_; });
        return true;
      });
    });
    EXPECT_TRUE(test::waitFor([&] { return running_.load(); }));
  }
  ~Blocker() { release(); }
  void release() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
    if (turn_.valid()) turn_.get();
  }

 private:
  std::atomic<bool> running_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::future<InputOutcome> turn_;
};

// Effects record what ran, and whether two ever overlapped.
struct Journal {
  std::mutex mu;
  std::vector<std::string> ran;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::function<bool()> effect(std::string name, bool ok = true) {
    return [this, name, ok] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::sleep_for(1ms);
      {
        std::lock_guard lock(mu);
        ran.push_back(name);
      }
      inside.fetch_sub(1);
      return ok;
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return ran;
  }
};

// Starts an action in its turn, and returns once it waits in the queue.
std::future<InputOutcome> queued(const InputDevice& device, ButtonUse use, std::function<bool()> effect,
                                 InputClock::time_point arrived = InputClock::now()) {
  arrived += inputStaleAfter;
  const std::size_t before = inputWaiting();
  auto f = std::async(std::launch::async, [=] { return runInTurn(device, arrived, use, effect); });
  EXPECT_TRUE(test::waitFor([&] { return inputWaiting() > before; }));
  return f;
}

TEST(InputQueue, OneAtATimeInArrivalOrderWhateverTheDevice) {
  Journal j;
  std::vector<std::future<InputOutcome>> turns;
  {
    Blocker hold;
    for (const char* name : {"a1", "b1", "api", "a2", "b2"}) {
      InputDevice device = name[0] == 'a' && name[1] != 'p' ? "a" : name[0] == 'b' ? "b" : "";
      turns.push_back(queued(device, {}, j.effect(name, name != std::string("b2"))));
    }
  }
  std::vector<InputOutcome> outcomes;
  for (auto& t : turns) outcomes.push_back(t.get());
  EXPECT_EQ(j.snapshot(), (std::vector<std::string>{"a1", "b1", "api", "a2", "b2"}));
  EXPECT_FALSE(j.overlapped);
  EXPECT_EQ(outcomes, (std::vector<InputOutcome>{InputOutcome::done, InputOutcome::done, InputOutcome::done,
                                                 InputOutcome::done, InputOutcome::failed}));
}

TEST(InputQueue, AnActionThatWaitedTooLongIsDroppedUnrun) {
  Journal j;
  // Arrived long ago: dropped at once, even with the queue free.
  EXPECT_EQ(runInTurn("a", InputClock::now() - 1ms, {}, j.effect("old")), InputOutcome::stale);
  std::future<InputOutcome> late, fresh;
  {
    Blocker hold;
    late = queued("a", {}, j.effect("late"), InputClock::now() - inputStaleAfter + 300ms);
    // Its caller is answered when its time is up, not when the turn frees.
    EXPECT_EQ(late.wait_for(10s), std::future_status::ready);
    fresh = queued("b", {}, j.effect("fresh"));
  }
  EXPECT_EQ(late.get(), InputOutcome::stale);
  EXPECT_EQ(fresh.get(), InputOutcome::done);
  EXPECT_EQ(j.snapshot(), std::vector<std::string>{"fresh"});
}

TEST(InputQueue, AHeldButtonStaysWithItsDevice) {
  test::RecordingInput input;  // releaseHeldBy lets go through the backend
  Journal j;
  const ButtonUse press{ButtonUse::press, "left"}, release{ButtonUse::release, "left"},
      click{ButtonUse::click, "left"}, rightClick{ButtonUse::click, "right"};
  ASSERT_EQ(runInTurn("a", InputClock::now() + inputStaleAfter, press, j.effect("a down")), InputOutcome::done);
  // b's release of a's button lets nothing go.
  EXPECT_EQ(runInTurn("b", InputClock::now() + inputStaleAfter, release, j.effect("b up")), InputOutcome::done);

  // b's tap waits for a's release, and b's next action waits behind it;
  // c's actions run on.
  std::future<InputOutcome> bTap, bKey, cKey, cRight, bUp;
  {
    Blocker hold;
    bTap = queued("b", click, j.effect("b tap"));
    bKey = queued("b", {}, j.effect("b key"));
    cKey = queued("c", {}, j.effect("c key"));
    cRight = queued("c", rightClick, j.effect("c right"));
  }
  EXPECT_EQ(cKey.get(), InputOutcome::done);
  EXPECT_EQ(cRight.get(), InputOutcome::done);
  EXPECT_EQ(j.snapshot(), (std::vector<std::string>{"a down", "c key", "c right"}));
  ASSERT_EQ(runInTurn("a", InputClock::now() + inputStaleAfter, release, j.effect("a up")), InputOutcome::done);
  EXPECT_EQ(bTap.get(), InputOutcome::done);
  EXPECT_EQ(bKey.get(), InputOutcome::done);
  EXPECT_EQ(j.snapshot(),
            (std::vector<std::string>{"a down", "c key", "c right", "a up", "b tap", "b key"}));

  // A device that goes lets go of what it held, and only that.
  ASSERT_EQ(runInTurn("d", InputClock::now() + inputStaleAfter, {ButtonUse::press, "middle"}, j.effect("d down")),
            InputOutcome::done);
  releaseHeldBy("e");
  EXPECT_TRUE(input.calls().empty());
  releaseHeldBy("d");
  EXPECT_EQ(input.calls(), std::vector<std::string>{"up middle"});
  // A press from a caller without a lifetime belongs to nobody.
  ASSERT_EQ(runInTurn("", InputClock::now() + inputStaleAfter, press, j.effect("api down")), InputOutcome::done);
  EXPECT_EQ(runInTurn("f", InputClock::now() + inputStaleAfter, click, j.effect("f tap")), InputOutcome::done);
}

TEST(InputQueue, AButtonHeldTooLongLetsOthersGoStaleNotWaitForever) {
  Journal j;
  ASSERT_EQ(runInTurn("a", InputClock::now() + inputStaleAfter, {ButtonUse::press, "left"}, j.effect("a down")), InputOutcome::done);
  EXPECT_EQ(runInTurn("b", InputClock::now() + 200ms, {ButtonUse::click, "left"},
                      j.effect("b tap")),
            InputOutcome::stale);
  releaseHeldBy("a");
  EXPECT_EQ(j.snapshot(), std::vector<std::string>{"a down"});
}

struct Acks {
  std::mutex mu;
  std::vector<std::string> lines;
  InputLane::Reply reply() {
    return [this](const actionMsg& r, std::size_t n, ActionOutcome o) {
      std::lock_guard lock(mu);
      lines.push_back(std::to_string(n) + " " + ackRecord(r.Action, o));
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return lines;
  }
};

actionMsg record(std::string action, double dx = 0, double dy = 0) {
  actionMsg m;
  m.Action = std::move(action);
  m.Dx = dx;
  m.Dy = dy;
  return m;
}

TEST(InputLane, WaitingRecordsFoldPerDeviceAndAreAnsweredInOrder) {
  test::RecordingInput input;
  Acks first, second;
  {
    InputLane one(first.reply()), two(second.reply());
    {
      Blocker hold;
      // Each lane's first record waits in the queue; the rest wait in the lane.
      one.push(record("key"));
      ASSERT_TRUE(one.flush());
      ASSERT_TRUE(test::waitFor([] { return inputWaiting() == 1; }));
      two.push(record("hotkey"));
      ASSERT_TRUE(two.flush());
      ASSERT_TRUE(test::waitFor([] { return inputWaiting() == 2; }));
      one.push(record("move", 1.9, 2));
      two.push(record("move", 100, 100));
      ASSERT_TRUE(one.flush());
      one.push(record("move", 3, -1.5));  // folds into the one already waiting
      two.push(record("move", 1, 1));
      two.push(record("ping"));
      for (auto r : {record("scroll", 0, 2), record("scroll", 0, 3.7), record("scroll", 0, -1), record("move", 4, 4)})
        one.push(r);
      for (const char* text : {"pa", "ss", "w\u00f6rd"}) {
        actionMsg typed = record("type");
        typed.Text = text;
        one.push(typed);
      }
      actionMsg tooLong = record("type");
      tooLong.Text = std::string(maxTypedBytes, 'x');  // would overrun one record's text: its own run
      one.push(tooLong);
      ASSERT_TRUE(one.flush());
      ASSERT_TRUE(two.flush());
    }
    ASSERT_TRUE(test::waitFor([&] { return first.snapshot().size() == 5 && second.snapshot().size() == 2; }));
    ASSERT_TRUE(test::waitFor([&] { return input.calls().size() == 9; }));
  }
  std::vector<std::string> ones, twos;
  for (const auto& c : input.calls()) (c == "hotkey" || c == "move 101 101" ? twos : ones).push_back(c);
  EXPECT_EQ(ones, (std::vector<std::string>{"key ", "move 4 1", "scroll 5", "scroll -1", "move 4 4",
                                            "type passw\u00f6rd", "type " + std::string(maxTypedBytes, 'x')}));
  EXPECT_EQ(twos, (std::vector<std::string>{"hotkey", "move 101 101"}));
  EXPECT_EQ(first.snapshot(),
            (std::vector<std::string>{R"(1 {"ack":"key"})", R"(2 {"ack":"scroll"})", R"(1 {"ack":"scroll"})",
                                      R"(3 {"ack":"type"})", R"(1 {"ack":"type"})"}));
  EXPECT_EQ(second.snapshot(), (std::vector<std::string>{R"(1 {"ack":"hotkey"})", R"(1 {"ack":"ping"})"}));
}

TEST(InputLane, WhatArrivesLongAfterItWasSentIsDroppedAndToldOncePerStall) {
  test::RecordingInput input;
  Acks acks;
  test::CaptureFd err(2);
  {
    InputLane lane(acks.reply());
    const auto old = InputClock::now() - 3s;
    // Late records fold neither together nor with a fresh one behind them.
    for (auto r : {record("key"), record("move", 5, 5), record("move", 1, 1), record("key"), record("button_up")})
      lane.push(r, old);
    lane.push(record("move", 2, 2));
    ASSERT_TRUE(lane.flush());
    ASSERT_TRUE(test::waitFor([&] { return acks.snapshot().size() == 3; }));
    lane.push(record("key"), old);  // a new stall after a record on time
    ASSERT_TRUE(lane.flush());
    ASSERT_TRUE(test::waitFor([&] { return acks.snapshot().size() == 4; }));
  }
  // The late release still lets go: it replays nothing.
  EXPECT_EQ(input.calls(), (std::vector<std::string>{"up left", "move 2 2"}));
  EXPECT_EQ(acks.snapshot(), (std::vector<std::string>{R"(1 {"ack":"key","ok":false,"error":"late"})",
                                                       R"(1 {"ack":"key","ok":false,"error":"late"})",
                                                       R"(1 {"ack":"button_up"})",
                                                       R"(1 {"ack":"key","ok":false,"error":"late"})"}));
  const std::string text = err.text();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = text.find("[warn] input: actions reached", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u) << text;
}

TEST(SentClock, PlacesEachSendNeverEarlierThanItCouldHaveBeen) {
  const auto hs = InputClock::time_point{} + 1h;
  struct Step {
    const char* what;
    std::optional<double> ms;
    std::chrono::milliseconds arrived;  // after the handshake
    std::chrono::milliseconds sent;
  };
  // One clock through the steps: the page's started 300 ms after ours
  // (a slow reply), as the first record shows.
  const Step steps[] = {
      {"no stamp: as it arrives", std::nullopt, 50ms, 50ms},
      {"first stamp teaches the start", 0, 320ms, 320ms},
      {"on time after that", 1000, 1330ms, 1320ms},
      {"a stalled one", 1100, 4000ms, 1420ms},
      {"a quicker one moves the start back", 2000, 2290ms, 2290ms},
      {"judged from the new start", 2100, 4390ms, 2390ms},
      {"ahead of our clock: as it arrives", 9000, 5000ms, 5000ms},
      {"negative: as it arrives", -5, 5100ms, 5100ms},
  };
  SentClock clock(hs);
  for (const auto& s : steps)
    EXPECT_EQ(clock.sentAt(s.ms, hs + s.arrived) - hs, InputClock::duration(s.sent)) << s.what;
}

TEST(InputLane, AcknowledgementsSayWhatDidNotHappen) {
  EXPECT_EQ(ackRecord("click", ActionOutcome::done), R"({"ack":"click"})");
  EXPECT_EQ(ackRecord("click", ActionOutcome::failed), R"({"ack":"click","ok":false,"error":"failed"})");
  EXPECT_EQ(ackRecord("key", ActionOutcome::stale), R"({"ack":"key","ok":false,"error":"late"})");
}

}  // namespace
}  // namespace kovi
