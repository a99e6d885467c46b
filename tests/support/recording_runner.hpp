#pragma once
// A process runner that records what would run, for unit tests.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace kovi::test {

class RecordingRunner : public ProcessRunner {
 public:
  struct Call {
    std::string kind;  // "run", "output", "exchange" or "start"
    std::string program;
    std::vector<std::string> args;
    std::chrono::milliseconds limit{};  // run and output only
    std::string input;                  // exchange only
  };

  RecordingRunner();   // installs itself as the process runner
  ~RecordingRunner();  // restores the real one

  std::expected<int, std::string> run(const std::string& program,
                                      const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) override;
  std::expected<std::string, std::string> output(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit) override;
  std::expected<std::string, std::string> exchange(const std::string& program,
                                                   const std::vector<std::string>& args, std::string_view input,
                                                   std::size_t maxOutput, std::chrono::milliseconds limit) override;
  std::expected<void, std::string> start(const std::string& program,
                                         const std::vector<std::string>& args,
                                         std::function<void()> ended = {}) override;
  // Ends the programs started so far that have not ended (their `ended`
  // is called); with holdStarted unset, each ends as it starts.
  void endStarted();
  bool holdStarted = false;

  // What output() answers (by the first argument); an error when unset.
  std::map<std::string, std::string> outputs;
  // What exchange() answers, by its arguments joined with spaces: an output,
  // or the error the real runner would give; an error when unset.
  std::map<std::string, std::expected<std::string, std::string>> exchanges;
  // start() fails with this text when set.
  std::string startError;

  std::vector<Call> calls() const;
  // Just the argument lists of "run" calls, in order.
  std::vector<std::vector<std::string>> runs() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::vector<std::function<void()>> running_;
};

}  // namespace kovi::test
