#include "control/picture_push.hpp"

#include <system_error>

namespace kovi {

PicturePush::PicturePush(Look look, Send send, Timing timing)
    : look_(std::move(look)), send_(std::move(send)), timing_(timing) {}

PicturePush::~PicturePush() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool PicturePush::watch(PictureWatch w) {
  std::lock_guard lock(mu_);
  watching_ = std::move(w);
  ++generation_;
  kick_ = true;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
      watching_.reset();
      return false;
    }
  }
  cv_.notify_all();
  return true;
}

void PicturePush::unwatch() {
  std::lock_guard lock(mu_);
  watching_.reset();
  ++generation_;
}

void PicturePush::seen() {
  std::lock_guard lock(mu_);
  if (!unseen_) return;
  unseen_ = false;
  kick_ = true;
  cv_.notify_all();
}

void PicturePush::loop() {
  using Clock = std::chrono::steady_clock;
  std::string sentTag;  // the tag the page holds, as far as this knows
  uint64_t sentFor = 0;  // the watch it was sent for
  Clock::time_point lastSent{};
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait_for(lock, timing_.check, [this] { return stop_ || kick_; });
    if (stop_) return;
    kick_ = false;
    if (!watching_ || unseen_) continue;
    PictureWatch w = *watching_;
    const uint64_t generation = generation_;
    if (sentFor != generation) {
      sentFor = generation;
      sentTag = w.have;
      lastSent = {};
    }
    lock.unlock();
    Frame frame = look_(w);
    lock.lock();
    if (stop_) return;
    // Changed meanwhile: this look is for a watch the page has left.
    if (generation != generation_) {
      kick_ = true;
      continue;
    }
    const auto now = Clock::now();
    const bool changed = frame.jpeg && (frame.etag.empty() || frame.etag != sentTag);
    if (!changed && now - lastSent < timing_.still) continue;
    if (changed) {
      sentTag = frame.etag;
      unseen_ = true;
    }
    lastSent = now;
    // Sent unlocked: a slow socket must not hold up the page's "seen" or
    // a new watch (which the next pass then serves).
    lock.unlock();
    const bool ok = send_(changed ? &frame : nullptr);
    lock.lock();
    if (!ok) {
      watching_.reset();
      ++generation_;
    }
  }
}

}  // namespace kovi
