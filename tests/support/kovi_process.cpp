/*
 * Starts a program in a process group of its own, with its output going to files in a fresh
 * temporary directory, and later waits for it, reads those files and ends it. KoviProcess keeps
 * one such child for as long as the object lives, while runProgram starts one, waits and cleans up
 * in a single call. Both go through spawn, which takes the environment from buildEnv. A child can
 * be reaped just once, so reaped_ and status_ carry that result between waitReady, waitExit and
 * kill.
 */
#include "kovi_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "http_client.hpp"

extern char** environ;

namespace kovi::test {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A name in `changes` hides the inherited entry: A with value 2 turns A=1 into A=2, and A with
// nullopt drops it.
std::vector<std::string> buildEnv(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // A test run from a Wayland desktop must not turn the program's X11
    // tests into Wayland ones, nor reach that desktop's portal: the
    // session's variables pass only when named.
    bool session = name == "WAYLAND_DISPLAY" || name == "XDG_SESSION_TYPE" || name == "DBUS_SESSION_BUS_ADDRESS";
    if (!changes.contains(name) && !session) out.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) out.push_back(name + "=" + *value);
  // Unset, sd-bus would still find the desktop's bus in XDG_RUNTIME_DIR.
  if (!changes.contains("DBUS_SESSION_BUS_ADDRESS")) out.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
  return out;
}

// A failed exec is not seen here: the child then ends with status 127, or 126 when it cannot
// change user. The child leads a group whose id is its own pid, which lets callers signal it and
// what it starts with kill(-pid).
pid_t spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::optional<std::string>>& env,
            const std::string& outPath, const std::string& errPath,
            std::optional<uid_t> uid = std::nullopt) {
  std::vector<std::string> envStrings = buildEnv(env);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envStrings) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  // Looked up before the fork, since the child of a threaded process should keep to
  // async-signal-safe calls. A user without a passwd entry gets a group id equal to the uid.
  gid_t gid = 0;
  if (uid) {
    const passwd* pw = ::getpwuid(*uid);
    gid = pw ? pw->pw_gid : *uid;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    // Opened before the change of user: the directory from mkdtemp has mode 0700 and belongs to
    // the test's own user.
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setpgid(0, 0);
    // Groups change first, as a root process that has called setuid to another user may no longer
    // change them.
    if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  return pid;
}

std::string tempDir() {
  char tmpl[] = "/tmp/kovi-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

std::string koviBinary() {
  const char* bin = std::getenv("KOVI_BIN");
  if (!bin) throw std::runtime_error("KOVI_BIN is not set");
  return bin;
}

std::string sourceDir() {
  const char* dir = std::getenv("KOVI_SOURCE_DIR");
  return dir ? dir : ".";
}

KoviProcess::KoviProcess(ProcessOptions options) : dir_(tempDir()) {
  // Update checks go to a closed port on loopback unless a test serves them:
  // no test asks the network for the built-in address.
  options.env.try_emplace("KOVI_UPDATE_URL", "http://127.0.0.1:9/version.json");
  std::vector<std::string> argv{options.program.empty() ? koviBinary() : options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  pid_ = spawn(argv, options.env, dir_ + "/out", dir_ + "/err", options.uid);
}

KoviProcess::~KoviProcess() {
  kill();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void KoviProcess::kill() {
  // The group too when the program itself has ended: processes it started
  // (an update's supervisor and the program after it) live on in its group.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
  // The group signal misses a child that has not yet run setpgid, hence a second one to the pid
  // itself. After reaping this is skipped, as there is nothing left to wait for.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
}

bool KoviProcess::waitReady(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // An exit seen here is stored, so a later waitExit still returns its status.
    if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    if (reaped_) return false;
    Connection c;
    if (c.ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Polls before looking at the clock, so even a zero limit catches a program that has already
// ended.
std::optional<int> KoviProcess::waitExit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reaped_) {
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A signal maps to 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

std::string KoviProcess::out() const { return readFile(dir_ + "/out"); }
std::string KoviProcess::err() const { return readFile(dir_ + "/err"); }

bool KoviProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void endProcessGroup(pid_t& pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  // waitpid watches the leader alone; others in the group may outlive it, which is why SIGKILL
  // follows even after a quiet exit.
  while (::waitpid(pid, nullptr, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);  // anything it started
  pid = -1;
}

// Output goes to files, not pipes, so a program that writes much cannot block on a full pipe while
// this loop polls. One killed at the limit gives status 137.
RunResult runProgram(const std::vector<std::string>& argv,
                     const std::map<std::string, std::optional<std::string>>& env,
                     std::chrono::milliseconds limit) {
  std::string dir = tempDir();
  pid_t pid = spawn(argv, env, dir + "/out", dir + "/err");
  RunResult r;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool done = false;
  while (!done) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      done = true;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      done = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readFile(dir + "/out");
  r.err = readFile(dir + "/err");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

}  // namespace kovi::test
