// The supervisor of an update, the token hand-over and the clean-up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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
#include "core/state.hpp"
#include "update/http_client.hpp"
#include "update/program.hpp"
#include "update/status.hpp"
#include "update/update.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;

constexpr char supervisorFlag[] = "--kovi-supervise";
// The pairing token travels from the installation to the supervisor and on
// to the program it starts in the environment, which only those processes
// and the user's own can read; a file beside the program could be planted.
constexpr char handoverVar[] = "KOVI_HANDOVER_TOKEN";
// Where an older version's installation leaves the token for its supervisor's program.
constexpr char handoverFileName[] = "kovi-update.json";

// The handed-over token, removed from the environment at once so that
// nothing this process starts (xdotool, xdg-open and the browser) sees it.
std::string takeHandoverVar() {
  const char* v = std::getenv(handoverVar);
  std::string token = v ? v : "";
  ::unsetenv(handoverVar);
  return token;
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
// any: the parent runs from this program's previous file with the supervisor flag.
std::optional<pid_t> watchingSupervisor() {
  static const std::optional<pid_t> parent = []() -> std::optional<pid_t> {
    pid_t ppid = ::getppid();
    auto self = programPath();
    if (!self) return std::nullopt;
    char exe[4096];
    ssize_t n = ::readlink(("/proc/" + std::to_string(ppid) + "/exe").c_str(), exe, sizeof exe);
    if (n <= 0 || static_cast<size_t>(n) == sizeof exe || std::string(exe, static_cast<size_t>(n)) != *self + ".old")
      return std::nullopt;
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
  std::string handed = takeHandoverVar();
  watchingSupervisor();  // while the parent is surely still the one that started us
  if (tokenFormValid(handed)) {
    pairingToken = handed;
    return;
  }
  // An older version's supervisor hands over through the file only; no other
  // start takes it, and a file not taken is left as it is, since it may not
  // be this program's to remove.
  if (!watchingSupervisor()) return;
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

void runSupervisor(int64_t pid, const std::string& version) {
  const std::string token = takeHandoverVar();
  auto self = programPath();
  if (!self || !self->ends_with(".old")) return;
  if (pid <= 0 || pid > INT_MAX) return;
  const std::string base = self->substr(0, self->size() - 4);
  std::vector<std::string> env;
  if (tokenFormValid(token)) env.push_back(std::string(handoverVar) + "=" + token);

  // The old service ends some 400 ms after starting us.
  waitForProcessEnd(static_cast<pid_t>(pid), std::chrono::steady_clock::now() + 60s);

  std::optional<Child> fresh;
  if (auto started = Child::start(base, {}, env)) {
    fresh.emplace(std::move(*started));
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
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
  if (auto previous = Child::start(base, {}, env)) previous->release();
}

}  // namespace kovi
