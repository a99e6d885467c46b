#include "child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kovi::test {
namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const SpawnOptions& options) : ownGroup_(options.ownGroup) {
  // Everything the child needs is made before fork: after it, a child of a
  // threaded test may only call what is async-signal-safe.
  std::vector<std::string> argvStrings = options.argv;
  std::vector<std::string> envStrings = options.env ? *options.env : testEnvironment([](std::string_view) { return true; });
  std::vector<char*> argv = pointers(argvStrings), envp = pointers(envStrings);
  const char* outPath = options.out.empty() ? nullptr : options.out.c_str();
  const char* errPath = options.err.empty() ? nullptr : options.err.c_str();
  bool sameFile = outPath && errPath && options.out == options.err;

  pid_ = ::fork();
  if (pid_ != 0) return;
  int null = ::open("/dev/null", O_RDWR);
  int out = outPath ? ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644) : null;
  int err = sameFile ? out : errPath ? ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644)
                        : options.errFd >= 0 ? options.errFd : null;
  ::dup2(null, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  if (options.ownGroup) ::setpgid(0, 0);
  if (options.dieWithTest) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (options.account) {
    auto [uid, gid] = *options.account;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
  }
  ::execvpe(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

ChildProcess::~ChildProcess() { stop(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ownGroup_(other.ownGroup_), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    ownGroup_ = other.ownGroup_;
    status_ = other.status_;
  }
  return *this;
}

void ChildProcess::signal(int sig) const {
  if (pid_ <= 0) return;
  if (ownGroup_) ::kill(-pid_, sig);
  if (!status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::poll() {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_)
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  else if (r < 0)
    status_ = -1;  // reaped elsewhere
  return status_;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!poll()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  if (!poll()) {
    signal(SIGTERM);
    if (!wait(grace)) kill();
  }
  if (ownGroup_) ::kill(-pid_, SIGKILL);  // anything it started
  pid_ = -1;
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  signal(SIGKILL);
  if (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else
      status_ = -1;
  }
}

ReportPipe::ReportPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  read_ = fds[0];
  write_ = fds[1];
  ::fcntl(write_, F_SETFD, 0);  // the one end a child inherits
}

ReportPipe::~ReportPipe() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

std::string ReportPipe::readLine(std::chrono::milliseconds limit) {
  // Closed here, so that a child that ends without a line ends the read.
  if (write_ >= 0) ::close(std::exchange(write_, -1));
  std::string line;
  if (read_ < 0) return line;
  pollfd p{read_, POLLIN, 0};
  while (::poll(&p, 1, static_cast<int>(limit.count())) > 0) {
    char c;
    if (::read(read_, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

std::string outputSoFar(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> testEnvironment(const std::function<bool(std::string_view name)>& keep) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (keep(entry.substr(0, entry.find('=')))) out.emplace_back(entry);
  }
  return out;
}

}  // namespace kovi::test
