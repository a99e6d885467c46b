// The real process runner's time limit: a run that hangs is killed with
// everything it started, and the caller gets on within the limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/process.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// True while `pid` runs (a zombie counts as ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class ProcessLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kovi-proc-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // A shell that starts a long sleep of its own, notes its pid, then waits
  // (as a wrapper script around a stuck xdotool would); `before` is printed first.
  std::vector<std::string> hangingShell(const std::string& before = "") {
    return {"-c", "echo '" + before + "'; sleep 30 & echo $! > " + dir_ + "/pid; wait"};
  }
  pid_t grandchild() {
    pid_t pid = 0;
    std::ifstream(dir_ + "/pid") >> pid;
    return pid;
  }
  std::string dir_;
};

TEST_F(ProcessLimit, RunEndsAtItsLimitAndKillsWhatTheChildStarted) {
  auto start = Clock::now();
  auto r = processRunner().run("/bin/sh", hangingShell(), 400ms);
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("killed"), std::string::npos) << r.error();
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
  pid_t sleeper = grandchild();
  ASSERT_GT(sleeper, 0);
  for (int i = 0; i < 100 && running(sleeper); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(sleeper));
}

TEST_F(ProcessLimit, OutputEndsAtItsLimitEvenWithOutputPending) {
  auto start = Clock::now();
  auto r = processRunner().output("/bin/sh", hangingShell("X=5"), 400ms);
  EXPECT_FALSE(r);
  EXPECT_LT(Clock::now() - start, 3s);
  pid_t sleeper = grandchild();
  for (int i = 0; i < 100 && running(sleeper); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(sleeper));
}

TEST_F(ProcessLimit, RunsWithinTheLimitKeepTheirResults) {
  EXPECT_EQ(processRunner().run("/bin/sh", {"-c", "exit 3"}, 5s), 3);
  EXPECT_EQ(processRunner().output("/bin/sh", {"-c", "echo X=1; echo Y=2"}, 5s), "X=1\nY=2\n");
  auto failed = processRunner().output("/bin/sh", {"-c", "echo X=1; exit 1"}, 5s);
  EXPECT_FALSE(failed);
  EXPECT_FALSE(processRunner().run("/nonexistent/xdotool", {}, 5s));
}

// As a clipboard tool is run: its text on standard input, its output
// bounded, and done when it exits though a child of its own stays behind.
TEST_F(ProcessLimit, ExchangeFeedsTheInputBoundsTheOutputAndEndsWithTheTool) {
  std::string big(3 << 20, 'a');
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('0' + i % 10);
  EXPECT_EQ(processRunner().exchange("/bin/cat", {}, big, big.size(), 10s), big);
  auto over = processRunner().exchange("/bin/cat", {}, big, 1000, 10s);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().find("more than 1000"), std::string::npos) << over.error();
  // A tool that reads nothing: the closed pipe ends neither the run nor this process.
  EXPECT_EQ(processRunner().exchange("/bin/true", {}, big, 0, 10s), "");
  EXPECT_FALSE(processRunner().exchange("/bin/sh", {"-c", "exit 2"}, "x", 0, 10s));

  auto start = Clock::now();
  auto served = processRunner().exchange(
      "/bin/sh", {"-c", "cat > " + dir_ + "/in; sleep 30 & echo $! > " + dir_ + "/pid; echo done"}, "the text", 100, 10s);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(served, "done\n");
  pid_t sleeper = grandchild();
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(running(sleeper)) << "the tool's child is left serving";
  ::kill(sleeper, SIGKILL);
  std::ifstream in(dir_ + "/in");
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "the text");
}

}  // namespace
}  // namespace kovi
