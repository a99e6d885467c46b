#pragma once
// Starting outside programs: always with separate arguments, never a shell.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kovi {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs `program` with `args`, standard streams on the null device, and
  // waits for it, at most `limit`: then the program and everything it started
  // is killed and reaped, and the result is an error. Returns the exit
  // status, or why it could not run.
  virtual std::expected<int, std::string> run(const std::string& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit) = 0;
  // Runs and waits as run() does, collecting standard output. An error when
  // it could not run, ran out of time or did not exit with status 0.
  virtual std::expected<std::string, std::string> output(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds limit) = 0;
  // Starts `program` (looked up on PATH when it has no "/") without waiting;
  // the ended child is reaped in the background, and then `ended`, if set,
  // is called there.
  // Runs and waits as output() does, with `input` written to its standard
  // input (then closed) and at most `maxOutput` bytes of its output kept:
  // a program that writes more is killed, and the result is an error. A
  // program that leaves a child behind (a clipboard tool that goes on
  // serving its text) is done when it exits itself.
  virtual std::expected<std::string, std::string> exchange(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           std::string_view input, std::size_t maxOutput,
                                                           std::chrono::milliseconds limit);
  virtual std::expected<void, std::string> start(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::function<void()> ended = {}) = 0;
};

// The absolute path of an executable `name` in the absolute directories of
// `searchPath` (PATH's value), or empty.
std::string findOnPath(std::string_view name, std::string_view searchPath);

// The runner every desktop effect uses; the real one unless a test swapped it.
ProcessRunner& processRunner();
// Replaces the runner (tests); nullptr restores the real one.
void setProcessRunner(ProcessRunner* runner);

}  // namespace kovi
