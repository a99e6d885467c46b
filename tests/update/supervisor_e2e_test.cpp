// The supervisor waits for the old process itself to end, whatever its
// "/health" says, and runs only from a previous program file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <functional>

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

// A socket of `type` bound to `port` on every address, listening when asked;
// inherited by the programs the test starts.
int inheritableSocket(int type, int port, bool listening) {
  int fd = ::socket(AF_INET, type, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (listening && ::listen(fd, 64) != 0))
    throw std::runtime_error("cannot make the socket");
  return fd;
}

TEST(Listener, OnlyAListeningTcpSocketOnThePortIsServed) {
  // The program serves a passed socket that is one (its own bind would fail
  // on the port the test holds), and binds the port itself past anything else.
  struct Case {
    const char* name;
    std::function<int()> make;
  };
  const Case cases[] = {
      {"a listening TCP socket on the port", [] { return inheritableSocket(SOCK_STREAM, 8765, true); }},
      {"a pipe",
       [] {
         int fds[2];
         if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
         ::close(fds[1]);
         return fds[0];
       }},
      {"a UDP socket on the port", [] { return inheritableSocket(SOCK_DGRAM, 8765, false); }},
      {"a listening TCP socket on another port", [] { return inheritableSocket(SOCK_STREAM, 8766, true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir dir;
    int fd = c.make();
    KoviProcess kovi(ProcessOptions{.env = {{"PATH", "/nonexistent"}, {"KOVI_LISTEN_FD", std::to_string(fd)}},
                                    .program = dir.program()});
    ::close(fd);
    ASSERT_TRUE(kovi.waitReady()) << kovi.err();
    EXPECT_EQ(healthVersion(), "1.10") << kovi.err();
    EXPECT_EQ(kovi.err().find("server berhenti"), std::string::npos) << kovi.err();
  }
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
