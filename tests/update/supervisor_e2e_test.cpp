// The supervisor waits for the old process itself to end, whatever its
// "/health" says, and runs only from a previous program file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "update_env.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

// A process holding port 8765 that never answers: an old program too busy
// to reply to "/health" but still in the way of the next one.
class SilentHolder {
 public:
  SilentHolder() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8765);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
      throw std::runtime_error("cannot hold port 8765");
    pid_ = ::fork();
    if (pid_ == 0) {
      for (;;) ::pause();
    }
    ::close(fd);
  }
  ~SilentHolder() { end(); }
  pid_t pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Some process runs exactly `program`.
bool running(const std::string& program) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string cmdline = readAll(e.path().string() + "/cmdline");
    if (cmdline == program + '\0' || cmdline.starts_with(program + '\0')) return true;
  }
  return false;
}

TEST(Supervisor, WaitsForTheOldProcessNotForItsHealth) {
  ProgramDir dir;
  fs::rename(dir.program(), dir.path("kovi.old"));
  fs::copy_file(nextBinary(), dir.program());
  fs::permissions(dir.program(), fs::perms(0755));
  const std::string token = "supervisedToken_012345";

  SilentHolder old;
  TokenPipe pipe(token);
  KoviProcess supervisor(ProcessOptions{
      .args = {"--kovi-supervise", std::to_string(old.pid()), nextVersion()},
      .env = {{"PATH", "/nonexistent"}, {"KOVI_HANDOVER_FD", pipe.fd()}},
      .program = dir.path("kovi.old"),
  });
  pipe.close();
  // A supervisor that asked "/health" would give up on it within its 2 s
  // limit and start the new program beside the old one; the new program
  // must not start in three times that, while the old process lives.
  auto until = std::chrono::steady_clock::now() + 6s;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_FALSE(running(dir.program())) << supervisor.out() << supervisor.err();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(supervisor.waitExit(0ms)) << supervisor.out() << supervisor.err();

  old.end();
  ASSERT_TRUE(waitHealthVersion(nextVersion(), 30s)) << supervisor.out() << supervisor.err();
  EXPECT_EQ(fetchPairingToken(), token);  // handed on in a pipe
  EXPECT_EQ(supervisor.waitExit(30s), 0) << supervisor.out();
  EXPECT_EQ(supervisor.out().find("rolled back"), std::string::npos) << supervisor.out();
}

TEST(Supervisor, RunsOnlyFromAPreviousProgramFile) {
  ProgramDir dir;
  auto started = std::chrono::steady_clock::now();
  RunResult r = runProgram({dir.program(), "--kovi-supervise", "1", "1.11"}, {}, 10s);
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.names(), std::set<std::string>{"kovi"});
}

}  // namespace
}  // namespace kovi::test
