// Two phones on the laptop at once, through the real program and the real
// xdotool, with every press and release watched as an X client gets it:
// nothing of either is lost, and one's tap does not end the other's drag.
#include "control_env.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;

ControlEnv& env() {
  static ControlEnv e(XdotoolRuns::bare);
  return e;
}

std::unique_ptr<Connection> device() {
  auto c = std::make_unique<Connection>();
  EXPECT_TRUE(c->ok());
  c->send(upgradeRequest(env().token()));
  const std::string upgraded = switchingReply("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(c->read(upgraded.size()), upgraded);
  return c;
}

void send(Connection& c, const std::string& record) { c.send(wsFrameBytes(0x81, record)); }

// The next `n` acknowledgements, each as its text.
std::vector<std::string> acks(Connection& c, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(readServerFrame(c, 15s).payload);
  return out;
}

// What the watch saw of `button`, as "+" (press) and "-" (release).
std::string seen(const ButtonWatch& watch, unsigned button) {
  std::string s;
  for (const auto& e : watch.events())
    if (e.button == button) s += e.down ? '+' : '-';
  return s;
}

TEST(TwoDevices, ADragOnOneAndATapOnTheOtherBothArrive) {
  ASSERT_TRUE(env().ready()) << env().why();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ButtonWatch watch(env().display());
    ASSERT_TRUE(watch.ok());
    auto a = device(), b = device();
    send(*a, R"({"action":"button_down","button":"left"})");
    ASSERT_EQ(acks(*a, 1), std::vector<std::string>{R"({"ack":"button_down"})"});
    // b's tap waits for a's drag to end rather than end it.
    send(*b, R"({"action":"click","button":"left"})");
    send(*a, R"({"action":"move","dx":5,"dy":0})");
    send(*a, R"({"action":"button_up","button":"left"})");
    EXPECT_EQ(acks(*a, 1), std::vector<std::string>{R"({"ack":"button_up"})"});
    EXPECT_EQ(acks(*b, 1), std::vector<std::string>{R"({"ack":"click"})"});
    ASSERT_TRUE(watch.waitFor(1, 2, 10s));
    // The releases come after their presses: wait for the last.
    ASSERT_TRUE(waitFor([&] { return seen(watch, 1).size() >= 4; }));
    EXPECT_EQ(seen(watch, 1), "+-+-");
  }
}

TEST(TwoDevices, TwoWheelRunsAtOnceArriveWhole) {
  ASSERT_TRUE(env().ready()) << env().why();
  constexpr int steps = 50;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ButtonWatch watch(env().display());
    ASSERT_TRUE(watch.ok());
    auto a = device(), b = device();
    std::string run;
    for (int i = 0; i < steps; ++i) run += wsFrameBytes(0x81, scrollRecord(1));
    a->send(run);
    b->send(run);
    std::vector<std::string> want(steps, R"({"ack":"scroll"})");
    EXPECT_EQ(acks(*a, steps), want);
    EXPECT_EQ(acks(*b, steps), want);
    // A middle click after both lands once every wheel click before it has.
    send(*a, R"({"action":"click","button":"middle"})");
    ASSERT_EQ(acks(*a, 1), std::vector<std::string>{R"({"ack":"click"})"});
    ASSERT_TRUE(watch.waitFor(2, 1, 10s));
    EXPECT_EQ(seen(watch, 4), [] {
      std::string s;
      for (int i = 0; i < 2 * steps; ++i) s += "+-";
      return s;
    }());
  }
}

}  // namespace
}  // namespace kovi::test
