#include "update/program.hpp"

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

extern char** environ;

namespace kovi {

std::expected<std::string, std::string> programPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return std::unexpected(std::strerror(errno));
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
                                               const std::vector<std::string>& extraEnv) {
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
  // Only the standard streams go along: an inherited listening socket would
  // keep port 8765 from the program that comes next.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::unexpected(std::strerror(err));
  return Child(pid);
}

void Child::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace kovi
