#pragma once
// A clipboard that keeps the texts set on it, for unit tests; what get()
// answers is the last text set, or `answer` when that is given. Installs
// itself while it lives.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/clipboard.hpp"

namespace kovi::test {

class RecordingClipboard {
 public:
  struct State {
    std::mutex mu;
    std::vector<std::string> sets;
    std::optional<std::expected<std::string, ClipError>> answer;
    std::optional<ClipError> setFails;
    std::function<void()> onGet;  // run as get() starts, outside the lock
  };

  RecordingClipboard() : state_(std::make_shared<State>()) { setClipboard(std::make_unique<Board>(state_)); }
  ~RecordingClipboard() { setClipboard(nullptr); }
  RecordingClipboard(const RecordingClipboard&) = delete;
  RecordingClipboard& operator=(const RecordingClipboard&) = delete;

  std::vector<std::string> sets() const {
    std::lock_guard lock(state_->mu);
    return state_->sets;
  }
  void answer(std::expected<std::string, ClipError> a) {
    std::lock_guard lock(state_->mu);
    state_->answer = std::move(a);
  }
  void onGet(std::function<void()> f) {
    std::lock_guard lock(state_->mu);
    state_->onGet = std::move(f);
  }
  void failSets(ClipError e) {
    std::lock_guard lock(state_->mu);
    state_->setFails = e;
  }

 private:
  class Board final : public Clipboard {
   public:
    explicit Board(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::expected<void, ClipError> set(std::string_view text) override {
      std::lock_guard lock(s_->mu);
      if (s_->setFails) return std::unexpected(*s_->setFails);
      s_->sets.emplace_back(text);
      return {};
    }
    std::expected<std::string, ClipError> get() override {
      std::function<void()> first;
      {
        std::lock_guard lock(s_->mu);
        first = s_->onGet;
      }
      if (first) first();
      std::lock_guard lock(s_->mu);
      if (s_->answer) return *s_->answer;
      if (s_->sets.empty()) return std::unexpected(ClipError::empty);
      return s_->sets.back();
    }

   private:
    std::shared_ptr<State> s_;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kovi::test
