#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/fd.hpp"

extern char** environ;

namespace kovi {
namespace {

// Owns posix_spawn file actions.
struct FileActions {
  posix_spawn_file_actions_t a;
  FileActions() { posix_spawn_file_actions_init(&a); }
  ~FileActions() { posix_spawn_file_actions_destroy(&a); }
};

std::string spawnError(const std::string& program, int err) {
  if (err == ENOENT && program.find('/') == std::string::npos)
    return "exec: \"" + program + "\": executable file not found in $PATH";
  return "fork/exec " + program + ": " + std::strerror(err);
}

// Standard streams on the null device (standard output on `stdoutFd` when
// given), and every other descriptor closed: children must not inherit the
// listening socket or client connections.
// Owns posix_spawn attributes.
struct SpawnAttr {
  posix_spawnattr_t a;
  SpawnAttr() { posix_spawnattr_init(&a); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};

// A waited-for child runs in a process group of its own, so that a time-out
// kills what it started too (a wrapper script's own xdotool).
std::expected<pid_t, std::string> spawn(const std::string& program,
                                        const std::vector<std::string>& args, int stdoutFd,
                                        bool searchPath, bool ownGroup = false, int stdinFd = -1) {
  FileActions fa;
  SpawnAttr attr;
  if (ownGroup) {
    posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr.a, 0);
  }
  if (stdinFd >= 0)
    posix_spawn_file_actions_adddup2(&fa.a, stdinFd, 0);
  else
    posix_spawn_file_actions_addopen(&fa.a, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&fa.a, stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&fa.a, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa.a, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa.a, 3);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int err = searchPath ? posix_spawnp(&pid, program.c_str(), &fa.a, &attr.a, argv.data(), environ)
                       : posix_spawn(&pid, program.c_str(), &fa.a, &attr.a, argv.data(), environ);
  if (err != 0) return std::unexpected(spawnError(program, err));
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

using Clock = std::chrono::steady_clock;

// Rounded up: a wait cut to the millisecond below would kill a child
// before its limit.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

// Waits for the child until `deadline`; past it, kills its process group and
// reaps it. The exit status, or nullopt when it was killed for time.
std::optional<int> waitUntil(pid_t pid, Clock::time_point deadline) {
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return 128;  // already reaped elsewhere; cannot happen here
    int left = remainingMs(deadline);
    if (left == 0) break;
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, left);
    } else {
      ::usleep(5000);  // kernels before 5.3
    }
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  waitFor(pid);
  return std::nullopt;
}

// A tool that exits before reading all of its input must not end this
// process: the pipe's signal is held back for this thread's one write, and
// one it raised is taken.
ssize_t writeNoSignal(int fd, std::string_view bytes) {
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  if (n < 0 && errno == EPIPE && !sigismember(&old, SIGPIPE)) {
    int saved = errno;
    timespec now{};
    ::sigtimedwait(&pipeSignal, nullptr, &now);
    errno = saved;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n;
}

std::string timedOut(std::chrono::milliseconds limit) {
  return "killed after " + std::to_string(limit.count()) + " ms";
}

class RealRunner : public ProcessRunner {
 public:
  std::expected<int, std::string> run(const std::string& program,
                                      const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) override {
    auto deadline = Clock::now() + limit;
    auto pid = spawn(program, args, -1, false, true);
    if (!pid) return std::unexpected(pid.error());
    auto status = waitUntil(*pid, deadline);
    if (!status) return std::unexpected(timedOut(limit));
    return *status;
  }

  std::expected<std::string, std::string> output(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit) override {
    auto deadline = Clock::now() + limit;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    UniqueFd readEnd(fds[0]);
    std::expected<pid_t, std::string> pid;
    {
      UniqueFd writeEnd(fds[1]);
      pid = spawn(program, args, writeEnd.get(), false, true);
    }
    if (!pid) return std::unexpected(pid.error());
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{readEnd.get(), POLLIN, 0};
      int ready = ::poll(&p, 1, remainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;  // out of time: waitUntil kills it
      ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    auto status = waitUntil(*pid, deadline);
    if (!status) return std::unexpected(timedOut(limit));
    if (*status != 0) return std::unexpected("exit status " + std::to_string(*status));
    return out;
  }

  std::expected<std::string, std::string> exchange(const std::string& program,
                                                   const std::vector<std::string>& args, std::string_view input,
                                                   std::size_t maxOutput, std::chrono::milliseconds limit) override {
    auto deadline = Clock::now() + limit;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    UniqueFd inRead(in[0]), inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    UniqueFd outRead(out[0]);
    std::expected<pid_t, std::string> pid;
    {
      UniqueFd outWrite(out[1]);
      pid = spawn(program, args, outWrite.get(), false, true, inRead.get());
    }
    inRead.reset();
    if (!pid) return std::unexpected(pid.error());
    ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
    if (input.empty()) inWrite.reset();
    // The tool's own end: a child it leaves serving may hold its output open.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    std::string got;
    bool tooMuch = false, exited = false;
    char buf[16384];
    auto drain = [&] {
      for (;;) {
        ssize_t n = ::read(outRead.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) outRead.reset();
        if (n <= 0) return;
        got.append(buf, static_cast<size_t>(n));
        if (got.size() > maxOutput) {
          tooMuch = true;
          return;
        }
      }
    };
    while ((inWrite || outRead) && !exited && !tooMuch) {
      pollfd p[3] = {{outRead.get(), POLLIN, 0}, {inWrite.get(), POLLOUT, 0}, {pidfd.get(), POLLIN, 0}};
      int ready = ::poll(p, 3, remainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;  // out of time: waitUntil kills it
      if (p[1].revents & (POLLOUT | POLLERR | POLLHUP)) {
        ssize_t n = writeNoSignal(inWrite.get(), input);
        if (n > 0) input.remove_prefix(static_cast<size_t>(n));
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) inWrite.reset();
      }
      if (p[0].revents & (POLLIN | POLLERR | POLLHUP)) drain();
      if (p[2].revents & POLLIN) {
        exited = true;
        if (outRead) drain();
      }
    }
    inWrite.reset();
    if (tooMuch) {
      ::kill(-*pid, SIGKILL);
      waitUntil(*pid, deadline);
      return std::unexpected("more than " + std::to_string(maxOutput) + " bytes of output");
    }
    auto status = waitUntil(*pid, deadline);
    if (!status) return std::unexpected(timedOut(limit));
    if (*status != 0) return std::unexpected("exit status " + std::to_string(*status));
    return got;
  }

  std::expected<void, std::string> start(const std::string& program,
                                         const std::vector<std::string>& args,
                                         std::function<void()> ended) override {
    auto pid = spawn(program, args, -1, true);
    if (!pid) return std::unexpected(pid.error());
    // Nobody waits for the program, but its exit must not leave a zombie.
    std::thread([p = *pid, ended = std::move(ended)] {
      waitFor(p);
      if (ended) ended();
    }).detach();
    return {};
  }
};

RealRunner realRunner;
std::atomic<ProcessRunner*> current{&realRunner};

}  // namespace

std::expected<std::string, std::string> ProcessRunner::exchange(const std::string& program,
                                                               const std::vector<std::string>&, std::string_view,
                                                               std::size_t, std::chrono::milliseconds) {
  return std::unexpected("cannot feed " + program);
}

std::string findOnPath(std::string_view name, std::string_view dirs) {
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // A relative entry (or an empty one, meaning ".") would run whatever the
    // current directory holds; only absolute directories count.
    if (dir.starts_with('/')) {
      std::string candidate(dir);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += name;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

ProcessRunner& processRunner() { return *current.load(); }
void setProcessRunner(ProcessRunner* runner) { current.store(runner ? runner : &realRunner); }

}  // namespace kovi
