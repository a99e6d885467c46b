// A phone that keeps using the laptop while its X server is stopped
// (SIGSTOP), through the real program's secure session: the viewer's
// questions are answered meanwhile, every action is answered as not done,
// and nothing made during the freeze runs once the server wakes.
#include <signal.h>

#include <boost/json/parse.hpp>

#include "control_env.hpp"
#include "secure_page.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Frozen {
  explicit Frozen(pid_t p) : pid(p) { ::kill(pid, SIGSTOP); }
  ~Frozen() { thaw(); }
  void thaw() {
    if (pid) ::kill(pid, SIGCONT);
    pid = 0;
  }
  pid_t pid;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

TEST(FrozenDesktop, InputMadeDuringTheFreezeIsAnsweredAndNeverRunsLate) {
  ControlEnv env;
  ASSERT_TRUE(env.ready()) << env.why();
  ButtonWatch watch(env.display());
  ASSERT_TRUE(watch.ok());
  Page page;
  ASSERT_TRUE(page.pair(env.token()));
  page.sendRecord(R"({"action":"ping"})");
  ASSERT_EQ(page.receiveJson(), R"({"ack":"ping"})");

  constexpr int clicks = 12;
  std::vector<std::string> acks;
  bool allAnswered = false;
  {
    Frozen frozen(env.xvfbPid());
    // The touchpad's pace: a left click and a few moves every 100 ms.
    for (int i = 0; i < clicks; ++i) {
      page.sendRecord(R"({"action":"click","button":"left"})");
      for (int m = 0; m < 3; ++m) page.sendRecord(R"({"action":"move","dx":4,"dy":3})");
      std::this_thread::sleep_for(100ms);
    }
    // A picture question behind all of it is answered while the input waits
    // (the stand-by picture once capture gives up at 2 s), not behind it.
    const auto asked = Clock::now();
    page.sendRecord(R"({"get":"frame","mon":"all","w":640,"q":50})");
    std::string picture;
    for (;;) {
      std::string plain = page.receive(15s);
      ASSERT_FALSE(plain.empty()) << "no answer";
      auto inner = secure::readInner(plain);
      ASSERT_TRUE(inner);
      if (inner->kind == secure::Kind::picture) break;
      acks.emplace_back(inner->json);
    }
    EXPECT_LT(Clock::now() - asked, 6s);
    // Every click is answered while the server is still stopped: each gives
    // up at its limit or goes stale in the queue.
    auto deadline = Clock::now() + 20s;
    while (acks.size() < clicks && Clock::now() < deadline) {
      std::string json = page.receiveJson();
      if (json.empty()) break;
      acks.push_back(json);
    }
    allAnswered = acks.size() == clicks;
    EXPECT_TRUE(allAnswered) << acks.size() << " of " << clicks << " answered during the freeze";
  }
  for (const auto& a : acks) {
    boost::json::value v = boost::json::parse(a);
    const auto* ok = v.as_object().if_contains("ok");
    const auto* error = v.as_object().if_contains("error");
    EXPECT_TRUE(a.starts_with(R"({"ack":"click")")) << a;
    EXPECT_TRUE(ok && *ok == false) << a;
    EXPECT_TRUE(error && (*error == "late" || *error == "failed")) << a;
  }
  EXPECT_EQ(count(env.kovi().err(), "[warn] input:"), 1u) << env.kovi().err();

  // Awake: a middle click lands once anything sent before it has; no left
  // click made during the freeze comes before it.
  page.sendRecord(R"({"action":"click","button":"middle"})");
  std::string ack;
  do ack = page.receiveJson();
  while (!ack.empty() && ack != R"({"ack":"click"})");
  EXPECT_EQ(ack, R"({"ack":"click"})");
  ASSERT_TRUE(watch.waitFor(2, 1, 10s));
  size_t left = 0;
  for (const auto& p : watch.presses()) left += p.button == 1;
  EXPECT_EQ(left, 0u) << "left clicks from the freeze ran after it";
}

}  // namespace
}  // namespace kovi::test
