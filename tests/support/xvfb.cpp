#include "xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovi::test {

Xvfb::Xvfb(const std::string& screen, std::vector<std::string> extra) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return;
  std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0",
                                screen, "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), extra.begin(), extra.end());
  // Its messages, kept for a test that fails to start it.
  char errTemplate[] = "/tmp/kovi-xvfb-XXXXXX";
  errFd_ = ::mkstemp(errTemplate);
  if (errFd_ >= 0) ::unlink(errTemplate);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(pipeFds[0]);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(errFd_ >= 0 ? errFd_ : devnull, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string number;
  pollfd p{pipeFds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(pipeFds[0]);
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (errFd_ >= 0) ::close(errFd_);
}

std::string Xvfb::messages() const {
  std::string out;
  if (errFd_ < 0) return out;
  char buf[4096];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(errFd_, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

}  // namespace kovi::test
