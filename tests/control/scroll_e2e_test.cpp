// Scrolling as the page sends it, through the real program and the real
// xdotool (no logging wrapper, whose own process would count), with the wheel
// watched as an X client receives it.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <iostream>

#include "control_env.hpp"

namespace kovi::test {
namespace {

ControlEnv& env() {
  static ControlEnv e(XdotoolRuns::bare);
  return e;
}

using Clock = ButtonWatch::Clock;
using std::chrono::milliseconds;

// What the page sends: holding "Scroll down" about a second (66 records of
// one step, one per frame at 60/s), and a two-finger flick (20 steps up over
// 4 frames) with a right click tapped straight after. Run one by one at
// xdotool's default 100 ms a click, the hold went on 6.4 s after the last
// record and the flick 1.9 s, the right click landing after it.
TEST(ScrollE2E, TheWheelStopsWithTheFinger) {
  ASSERT_TRUE(env().ready()) << env().why();
  // The wheel stops within this of the finger, and a click sent after the
  // scroll comes within this of the wheel's last click. Under AddressSanitizer
  // on 2 cores shared with 2-3 compilers (load 4-5), 20 runs: the hold's last
  // click a median 25 ms after its last step (at most 94), the flick's 39 ms
  // (115), the click 22 ms after the flick's last (42); most of it is
  // xdotool starting up. From its sending the click took 56 ms (136), too
  // near the bound to assert it there.
  constexpr auto bound = milliseconds(150);
  struct Case {
    const char* name;
    std::vector<int> frames;  // steps per frame, up positive
    bool clickAfter;
  } cases[] = {
      {"one-second hold", std::vector<int>(66, -1), false},
      {"flick, then a right click", {5, 5, 5, 5}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ButtonWatch watch(env().display());
    ASSERT_TRUE(watch.ok());
    Connection c;
    ASSERT_TRUE(c.ok());
    int one = 1;  // as browsers do, so that no record waits for the ACK of the one before
    ASSERT_EQ(::setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);
    c.send(upgradeRequest(env().token()));
    const std::string upgraded = switchingReply("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    ASSERT_EQ(c.read(upgraded.size()), upgraded);
    int steps = 0;
    for (int f : k.frames) steps += f;
    const unsigned wheel = steps > 0 ? 4 : 5;
    const size_t count = static_cast<size_t>(steps > 0 ? steps : -steps);

    auto next = Clock::now();
    Clock::time_point lastSent;
    for (int f : k.frames) {
      std::this_thread::sleep_until(next);  // paces the records as the page's frames do
      lastSent = Clock::now();
      c.send(wsFrameBytes(0x81, scrollRecord(f)));
      next += std::chrono::microseconds(1000000 / 60);
    }
    if (k.clickAfter) c.send(wsFrameBytes(0x81, R"({"action":"click","button":"right"})"));

    auto last = watch.waitFor(wheel, count, std::chrono::seconds(20));
    ASSERT_TRUE(last) << "fewer wheel clicks than steps sent";
    auto lag = std::chrono::duration_cast<milliseconds>(*last - lastSent);
    std::cout << "[ measured ] " << k.name << ": last wheel click " << lag.count() << " ms after the last step\n";
    EXPECT_LE(lag, bound);
    if (k.clickAfter) {
      auto right = watch.waitFor(3, 1, std::chrono::seconds(20));
      ASSERT_TRUE(right) << "no right click";
      auto afterWheel = std::chrono::duration_cast<milliseconds>(*right - *last);
      std::cout << "[ measured ] " << k.name << ": right click "
                << std::chrono::duration_cast<milliseconds>(*right - lastSent).count()
                << " ms after it was sent, " << afterWheel.count() << " ms after the last wheel click\n";
      EXPECT_GE(afterWheel, milliseconds(0)) << "the click came before the scroll sent ahead of it";
      EXPECT_LE(afterWheel, bound);
    }
    std::string acks;
    for (size_t i = 0; i < k.frames.size(); ++i) acks += ackBytes("scroll");
    if (k.clickAfter) acks += ackBytes("click");
    EXPECT_EQ(c.read(acks.size()), acks);
    // No step more than was sent either.
    auto seen = buttonsThroughMarker(c, watch);
    EXPECT_EQ(static_cast<size_t>(std::count(seen.begin(), seen.end(), wheel)), count);
  }
}

}  // namespace
}  // namespace kovi::test
