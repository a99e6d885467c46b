#pragma once
// How the harness starts every program and daemon it runs (the program under
// test, Xvfb, sway, dbus-daemon, PipeWire, one-off tools): one fork and exec,
// and a handle that ends the child when it goes.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovi::test {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is found on PATH unless it names a path
  // The child's whole environment; without it, the test's own.
  std::optional<std::vector<std::string>> env;
  // Standard output and error into these files (the same path: one file),
  // or into the open descriptor `errFd`; else /dev/null, as standard input.
  std::string out;
  std::string err;
  int errFd = -1;
  // A process group of its own, so that ending it ends what it started.
  bool ownGroup = true;
  // Killed when the test process dies, so a crashed test leaves no daemon.
  bool dieWithTest = false;
  // Run as this user and group, without supplementary groups (exit 126 if
  // that fails).
  std::optional<std::pair<uid_t, gid_t>> account;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // Started at once; pid() is not positive when fork failed. A program that
  // cannot be executed ends with status 127.
  explicit ChildProcess(const SpawnOptions& options);
  ~ChildProcess();  // stop()
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The exit status (128 + signal for a killed child) once it has ended;
  // nullopt while it runs. Reaps it.
  std::optional<int> poll();
  // poll() until it ends or `limit` passes.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // SIGTERM (to its group), up to `grace` to end, then SIGKILL; reaped. With
  // its own group, whatever it started gets SIGKILL last.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // SIGKILL to its group (also once it has ended: what it started lives on
  // there) and to itself; reaped.
  void kill();

 private:
  void signal(int sig) const;
  pid_t pid_ = -1;
  bool ownGroup_ = true;
  std::optional<int> status_;
};

// A pipe whose write end a child inherits, to read the one line it reports
// there (Xvfb's display number, dbus-daemon's address): `childEnd()` goes on
// its command line.
class ReportPipe {
 public:
  ReportPipe();
  ~ReportPipe();
  ReportPipe(const ReportPipe&) = delete;
  ReportPipe& operator=(const ReportPipe&) = delete;
  bool ok() const { return read_ >= 0; }
  int childEnd() const { return write_; }
  // Once the child has started: the line, empty when none came within `limit`.
  std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  int read_ = -1, write_ = -1;
};

// What a child has written to the file `path` so far (its `out` or `err`).
std::string outputSoFar(const std::string& path);

// The test's own environment, the entries whose names `keep` accepts.
std::vector<std::string> testEnvironment(const std::function<bool(std::string_view name)>& keep);

}  // namespace kovi::test
