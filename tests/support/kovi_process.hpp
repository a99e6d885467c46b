#pragma once
// The real kovi program, started for an end-to-end test and killed after it.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace kovi::test {

// The program under test (KOVI_BIN, set by CTest).
std::string koviBinary();
// The source tree (KOVI_SOURCE_DIR, set by CTest).
std::string sourceDir();

struct ProcessOptions {
  std::vector<std::string> args;
  // Set (value) or removed (nullopt) on top of the test's own environment,
  // which passes on WAYLAND_DISPLAY and XDG_SESSION_TYPE only when set here.
  std::map<std::string, std::optional<std::string>> env;
  std::string program;  // defaults to koviBinary()
  std::optional<uid_t> uid;  // run as this user (and its group id alike)
};

class KoviProcess {
 public:
  explicit KoviProcess(ProcessOptions options = {});
  ~KoviProcess();
  KoviProcess(const KoviProcess&) = delete;
  KoviProcess& operator=(const KoviProcess&) = delete;

  // Waits until port 8765 accepts connections; false if the program ended first.
  bool waitReady(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits for the program to end; its exit status, or nullopt on time-out.
  std::optional<int> waitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::string out() const;  // standard output so far
  std::string err() const;  // standard error so far
  // Waits until standard output holds `text`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  pid_t pid() const { return child_.pid(); }
  void kill();

 private:
  std::string dir_;
  ChildProcess child_;
};

// Runs a program to its end and returns its exit status and standard output.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult runProgram(const std::vector<std::string>& argv,
                     const std::map<std::string, std::optional<std::string>>& env = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace kovi::test
