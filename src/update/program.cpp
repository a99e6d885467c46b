#include "update/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/fd.hpp"

extern char** environ;

namespace kovi {

std::expected<std::string, std::string> programPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return std::unexpected(std::strerror(errno));
  // readlink cuts a long path silently, so a full buffer may hold only part of it.
  if (static_cast<size_t>(n) == sizeof buf) return std::unexpected("path too long");
  return std::string(buf, static_cast<size_t>(n));
}

namespace {

std::mutex replacingMu;
bool replacing = false;

}  // namespace

void beginReplacingProgram() {
  std::lock_guard lock(replacingMu);
  replacing = true;
}

Removal removePreviousProgram(const std::string& old) {
  // Held across the removal, so that an installation that begins meanwhile
  // makes its own `.old` only after this one is gone.
  std::lock_guard lock(replacingMu);
  if (replacing) return Removal::installing;
  return std::remove(old.c_str()) == 0 ? Removal::removed : Removal::failed;
}

std::expected<Child, std::string> Child::start(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::vector<std::string>& extraEnv,
                                               const std::vector<int>& inherit) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& x : extraEnv)
      if (entry.starts_with(std::string_view(x).substr(0, x.find('=') + 1))) replaced = true;
    if (!replaced) env.push_back(*e);
  }
  for (const auto& x : extraEnv) env.push_back(const_cast<char*>(x.c_str()));
  env.push_back(nullptr);
  // Only what is named goes along: a stray listening socket would keep port
  // 8765 from the program that comes next. Each named descriptor is first
  // copied above the numbers it is moved to, so no move overwrites another's
  // source; dup2 clears close-on-exec on the target.
  const int first = 3, end = first + static_cast<int>(inherit.size());
  std::vector<UniqueFd> copies;
  for (int fd : inherit) {
    copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, end));
    if (!copies.back()) return std::unexpected(std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (size_t i = 0; i < copies.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, copies[i].get(), first + static_cast<int>(i));
  posix_spawn_file_actions_addclosefrom_np(&actions, end);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::unexpected(std::strerror(err));
  return Child(pid);
}

bool Child::exited() {
  if (pid_ <= 0) return true;
  pid_t r;
  while ((r = ::waitpid(pid_, nullptr, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return false;
  pid_ = -1;
  return true;
}

void Child::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the pid may go to another process, which a later kill() must not hit.
  pid_ = -1;
}

}  // namespace kovi
