// The supervisor of an update, the token hand-over and the clean-up.
#include "update/supervisor.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "core/background.hpp"
#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/server.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "update/http_client.hpp"
#include "update/status.hpp"
#include "update/update.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;

constexpr char supervisorFlag[] = "--kovi-supervise";
// The pairing token travels from the installation to the supervisor and on
// to the program it starts in a pipe, read once: never in argv, which every
// user can read, nor in the environment, which /proc keeps for the
// process's whole life; a file beside the program could be planted.
constexpr char tokenFdVar[] = "KOVI_HANDOVER_FD";
// The listening socket, so that port 8765 is never free during an update.
constexpr char listenerFdVar[] = "KOVI_LISTEN_FD";
// Where the previous version's supervisor hands the token on.
constexpr char tokenVar[] = "KOVI_HANDOVER_TOKEN";
// Where an older version's installation leaves the token for its supervisor's program.
constexpr char handoverFileName[] = "kovi-update.json";

// The descriptor an environment variable names, taken out of the
// environment so that nothing this process starts sees it; -1 when none.
int takeDescriptor(const char* var) {
  const char* v = std::getenv(var);
  auto fd = v ? parseDecimal(v) : std::nullopt;
  ::unsetenv(var);
  if (!fd || *fd < 3 || *fd > INT_MAX || ::fcntl(static_cast<int>(*fd), F_GETFD) < 0) return -1;
  ::fcntl(static_cast<int>(*fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(*fd);
}

// The token in a pipe's read end, written whole before the reader started.
std::string readTokenPipe(UniqueFd fd) {
  if (!fd) return "";
  ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
  std::string token;
  char buf[64];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    token.append(buf, static_cast<size_t>(n));
    if (token.size() > 64) return "";
  }
  return token;
}

// A pipe holding `token`, its read end to pass on; none for an empty token.
UniqueFd tokenPipe(std::string_view token) {
  int fds[2];
  if (token.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return {};
  UniqueFd read(fds[0]), write(fds[1]);
  // 22 bytes: far below the pipe's buffer, so this never blocks.
  if (::write(write.get(), token.data(), token.size()) != static_cast<ssize_t>(token.size())) return {};
  return read;
}

// The token in the environment, as the previous version's supervisor passes
// it on: wiped where the kernel shows it in /proc/PID/environ, then unset.
std::string takeTokenVar() {
  char* v = std::getenv(tokenVar);
  std::string token = v ? v : "";
  if (v) std::memset(v, 0, std::strlen(v));
  ::unsetenv(tokenVar);
  return token;
}

// `program` started with `args`, the listener and the token passed on.
std::expected<Child, std::string> startHandingOn(const std::string& program, const std::vector<std::string>& args,
                                                 int listener, std::string_view token) {
  std::vector<std::string> env;
  std::vector<int> fds;
  auto pass = [&](const char* var, int fd) {
    env.push_back(std::string(var) + "=" + std::to_string(3 + fds.size()));
    fds.push_back(fd);
  };
  if (listener >= 0) pass(listenerFdVar, listener);
  UniqueFd pipe = tokenPipe(token);
  if (pipe) pass(tokenFdVar, pipe.get());
  return Child::start(program, args, env, fds);
}

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The supervisor that started this process and may still roll it back, if
// any: the parent runs with the supervisor flag from this program's previous
// file, or, after a rollback, from this very file, its own moved back.
std::optional<pid_t> watchingSupervisor() {
  static const std::optional<pid_t> parent = []() -> std::optional<pid_t> {
    pid_t ppid = ::getppid();
    auto self = programPath();
    if (!self) return std::nullopt;
    char exe[4096];
    ssize_t n = ::readlink(("/proc/" + std::to_string(ppid) + "/exe").c_str(), exe, sizeof exe);
    if (n <= 0 || static_cast<size_t>(n) == sizeof exe) return std::nullopt;
    std::string parentExe(exe, static_cast<size_t>(n));
    if (parentExe != *self + ".old" && parentExe != *self) return std::nullopt;
    auto cmdline = readWhole("/proc/" + std::to_string(ppid) + "/cmdline");
    if (!cmdline) return std::nullopt;
    size_t first = cmdline->find('\0');
    if (first == std::string::npos) return std::nullopt;
    size_t second = cmdline->find('\0', first + 1);
    if (cmdline->substr(first + 1, second - first - 1) != supervisorFlag) return std::nullopt;
    return ppid;
  }();
  return parent;
}

// While the supervisor lives it may still roll back, and a rollback needs the
// previous program file and the hand-over file. It ends (and this process is
// re-parented) once it has seen this version answer, or after killing us.
void waitForSupervisorToEnd() {
  auto supervisor = watchingSupervisor();
  if (!supervisor) return;
  while (::getppid() == *supervisor) std::this_thread::sleep_for(250ms);
}

// The hand-over file as an older installation writes it: a regular file of
// this user with mode 0600, reached without following a link. Anything else
// may have been put there by someone else.
std::optional<std::string> readHandoverFile(const std::string& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f) return std::nullopt;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != 0600 || st.st_size > 4096)
    return std::nullopt;
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  ssize_t n;
  while ((n = ::read(f.get(), text.data(), text.size())) < 0 && errno == EINTR) {
  }
  if (n < 0 || static_cast<size_t>(n) == text.size()) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

// True when `pid` has ended or is a zombie (its port is closed either way).
bool processGone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  auto stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  size_t paren = stat->rfind(')');
  return paren != std::string::npos && paren + 2 < stat->size() &&
         ((*stat)[paren + 2] == 'Z' || (*stat)[paren + 2] == 'X');
}

// Waits until `pid` ends or `deadline` passes; true when it ended. The
// process's own end is watched, not its "/health": a server too busy to
// answer has not given up its port.
bool waitForProcessEnd(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd && errno == ESRCH) return true;
  while (pidfd) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) break;  // then by polling the process
  }
  while (std::chrono::steady_clock::now() < deadline) {
    if (processGone(pid)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return processGone(pid);
}

// (version, ok) of the local "/health".
std::pair<std::string, bool> healthVersion() {
  std::string body;
  HttpResult r = httpClient().get(
      "http://127.0.0.1:" + std::to_string(listenPort) + "/health", 2s,
      [](const HttpHead&) { return true; },  // any status: only the body counts
      [&](std::string_view chunk) {
        body.append(chunk);
        return body.size() < (1 << 20);
      });
  if (r.end == HttpResult::End::failed) return {"", false};
  auto version = parseHealth(body);
  if (!version) return {"", false};
  return {*version, true};
}

}  // namespace

void adoptUpdateToken() {
  UniqueFd pipe(takeDescriptor(tokenFdVar));
  std::string fromVar = takeTokenVar();
  // While the parent is surely still the one that started us. Only the
  // supervisor hands a token over: a token given to any other start is not
  // taken, whoever gave it.
  if (!watchingSupervisor()) return;
  if (std::string handed = readTokenPipe(std::move(pipe)); tokenFormValid(handed)) {
    pairingToken = handed;
    return;
  }
  if (tokenFormValid(fromVar)) {
    pairingToken = fromVar;
    return;
  }
  // An older version's supervisor hands over through the file only; a file
  // not taken is left as it is, since it may not be this program's to remove.
  auto program = programPath();
  if (!program) return;
  std::string file = dirOf(*program) + "/" + handoverFileName;
  auto text = readHandoverFile(file);
  if (!text) return;
  auto handover = parseHandover(*text);
  if (!handover || !handoverUsable(*handover, static_cast<int64_t>(std::time(nullptr)))) return;
  pairingToken = handover->token;
  inBackground([file] {
    std::this_thread::sleep_for(30s);
    waitForSupervisorToEnd();  // a rolled-back program takes the token again
    std::remove(file.c_str());
  });
}

void cleanupAfterUpdate() {
  auto program = programPath();
  if (!program) return;
  std::string old = *program + ".old";
  inBackground([old] {
    waitForSupervisorToEnd();
    for (int attempt = 0; attempt < 6; ++attempt) {
      std::this_thread::sleep_for(10s);
      if (removePreviousProgram(old) != Removal::failed) return;
    }
  });
}

std::vector<std::string> supervisorArgs(int64_t pid, std::string_view version) {
  return {supervisorFlag, std::to_string(pid), std::string(version)};
}

std::optional<SupervisorCommand> parseSupervisorArgs(std::span<char* const> argv) {
  if (argv.size() < 4 || std::string_view(argv[1]) != supervisorFlag) return std::nullopt;
  // A decimal integer with an optional sign; any other text reads as 0.
  return SupervisorCommand{parseDecimal(argv[2]).value_or(0), argv[3]};
}

std::expected<Child, std::string> startSupervisor(const std::string& oldProgram, std::string_view version) {
  return startHandingOn(oldProgram, supervisorArgs(::getpid(), version), servingSocket(), pairingToken.get());
}

int takeInheritedListener() {
  UniqueFd fd(takeDescriptor(listenerFdVar));
  if (!fd) return -1;
  auto option = [&](int name) {
    int value = 0;
    socklen_t len = sizeof value;
    return ::getsockopt(fd.get(), SOL_SOCKET, name, &value, &len) == 0 ? value : -1;
  };
  sockaddr_in addr{};
  socklen_t addrLen = sizeof addr;
  if (option(SO_TYPE) != SOCK_STREAM || option(SO_DOMAIN) != AF_INET || option(SO_ACCEPTCONN) != 1 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0 || addr.sin_family != AF_INET ||
      ntohs(addr.sin_port) != listenPort || addr.sin_addr.s_addr != htonl(INADDR_ANY))
    return -1;
  return fd.release();
}

void runSupervisor(int64_t pid, const std::string& version) {
  const std::string token = readTokenPipe(UniqueFd(takeDescriptor(tokenFdVar)));
  // Held from the old program's end to the new one's start: no other
  // account can bind the port meanwhile, and only the program started here
  // answers what arrives on it.
  const UniqueFd listener(takeInheritedListener());
  auto self = programPath();
  if (!self || !self->ends_with(".old")) return;
  if (pid <= 0 || pid > INT_MAX) return;
  const std::string base = self->substr(0, self->size() - 4);
  const std::string handed = tokenFormValid(token) ? token : "";

  // The old service ends some 400 ms after starting us.
  waitForProcessEnd(static_cast<pid_t>(pid), std::chrono::steady_clock::now() + 60s);

  std::optional<Child> fresh;
  if (auto started = startHandingOn(base, {}, listener.get(), handed)) {
    fresh.emplace(std::move(*started));
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // A program that has ended has failed, whatever else may answer.
    while (std::chrono::steady_clock::now() < deadline && !fresh->exited()) {
      auto [v, ok] = healthVersion();
      if (ok && v == version) {
        fresh->release();  // the new version keeps running
        return;
      }
      std::this_thread::sleep_for(500ms);
    }
  }

  printOut("[update] The new version failed to start \u2014 rolled back to the previous version.\n");
  fresh.reset();  // kills and reaps it
  std::string failed = base + ".failed";
  std::remove(failed.c_str());
  // A second name first, then one rename over it: the program's path never
  // goes missing. Without hard links (FAT) the file is moved instead.
  if (::link(base.c_str(), failed.c_str()) != 0) std::rename(base.c_str(), failed.c_str());
  if (std::rename(self->c_str(), base.c_str()) != 0) return;
  auto previous = startHandingOn(base, {}, listener.get(), handed);
  if (!previous) return;
  // Its parent until it serves: it takes the token only from a supervisor
  // it can see, and keeps the previous program file while one watches.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && !previous->exited() && !healthVersion().second)
    std::this_thread::sleep_for(200ms);
  previous->release();
}

}  // namespace kovi
