#pragma once
// An input backend that records each operation as one line, for unit tests.
// Installs itself while it lives; view-only mode is the backend again afterwards.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/input_backend.hpp"

namespace kovi::test {

class RecordingInput {
 public:
  RecordingInput() : log_(std::make_shared<Log>()) {
    setInputBackend(std::make_unique<Recorder>(log_));
  }
  // Null is installed rather than the backend found before, so two of these do not nest.
  ~RecordingInput() { setInputBackend(nullptr); }
  RecordingInput(const RecordingInput&) = delete;
  RecordingInput& operator=(const RecordingInput&) = delete;

  std::vector<std::string> calls() const {
    std::lock_guard lock(log_->mu);
    return log_->lines;
  }

 private:
  struct Log {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  class Recorder final : public InputBackend {
   public:
    explicit Recorder(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    bool move(int64_t dx, int64_t dy) override { return add("move " + num(dx) + " " + num(dy)); }
    bool clickAt(int64_t x, int64_t y) override { return add("clickAt " + num(x) + " " + num(y)); }
    bool click(const std::string& b, bool d) override { return add("click " + b + (d ? " double" : "")); }
    bool scroll(int64_t n) override { return add("scroll " + num(n)); }
    bool key(const std::string& name) override { return add("key " + name); }
    bool hotkey(const std::vector<std::string>& names) override {
      std::string line = "hotkey";
      for (const auto& n : names) line += " " + n;
      return add(line);
    }
    bool type(const std::string& text) override { return add("type " + text); }
    bool moveTo(int64_t x, int64_t y) override { return add("moveTo " + num(x) + " " + num(y)); }
    bool button(const std::string& b, bool pressed) override { return add((pressed ? "down " : "up ") + b); }
    bool scrollSideways(int64_t n) override { return add("sideways " + num(n)); }

   private:
    static std::string num(int64_t v) { return std::to_string(v); }
    bool add(std::string line) {
      std::lock_guard lock(log_->mu);
      log_->lines.push_back(std::move(line));
      return true;
    }
    std::shared_ptr<Log> log_;
  };
  std::shared_ptr<Log> log_;
};

}  // namespace kovi::test
