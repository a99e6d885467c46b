#include "recording_runner.hpp"

namespace kovi::test {

// Registers its own address, so the object must stay alive for as long as the code under test may
// start programs.
RecordingRunner::RecordingRunner() { setProcessRunner(this); }
RecordingRunner::~RecordingRunner() { setProcessRunner(nullptr); }

std::expected<int, std::string> RecordingRunner::run(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  calls_.push_back({"run", program, args, limit});
  return 0;
}

std::expected<std::string, std::string> RecordingRunner::output(const std::string& program,
                                                                const std::vector<std::string>& args,
                                                                std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  calls_.push_back({"output", program, args, limit});
  // The key is the first argument, not the program; the test for emptiness keeps front() off an
  // empty list.
  auto it = outputs.find(args.empty() ? "" : args.front());
  if (it == outputs.end()) return std::unexpected("no scripted output");
  return it->second;
}

std::expected<std::string, std::string> RecordingRunner::exchange(const std::string& program,
                                                                  const std::vector<std::string>& args,
                                                                  std::string_view input, std::size_t,
                                                                  std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  calls_.push_back({"exchange", program, args, limit, std::string(input)});
  std::string key;
  for (const auto& a : args) key += (key.empty() ? "" : " ") + a;
  auto it = exchanges.find(key);
  if (it == exchanges.end()) return std::unexpected("no scripted output");
  return it->second;
}

std::expected<void, std::string> RecordingRunner::start(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        std::function<void()> ended) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back({"start", program, args});
    if (!startError.empty()) return std::unexpected(startError);
    if (holdStarted) {
      if (ended) running_.push_back(std::move(ended));
      return {};
    }
  }
  if (ended) ended();
  return {};
}

void RecordingRunner::endStarted() {
  std::vector<std::function<void()>> ending;
  {
    std::lock_guard lock(mu_);
    ending.swap(running_);
  }
  for (auto& e : ending) e();
}

std::vector<RecordingRunner::Call> RecordingRunner::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::vector<std::string>> RecordingRunner::runs() const {
  std::lock_guard lock(mu_);
  std::vector<std::vector<std::string>> out;
  for (const auto& c : calls_)
    if (c.kind == "run") out.push_back(c.args);
  return out;
}

void RecordingRunner::clear() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

}  // namespace kovi::test
