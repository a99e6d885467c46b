#pragma once
// A scripted screen source that records what it was asked.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "desktop/screen_source.hpp"

namespace kovi::test {

class FakeScreenSource : public ScreenSource {
 public:
  // Displays in root coordinates; nullopt = a failed bounds query.
  std::vector<std::optional<Rect>> displays;
  bool captureFails = false;
  std::chrono::milliseconds captureDelay{0};
  // What changeStamp answers for every rectangle.
  std::optional<uint64_t> stamp;

  std::vector<Rect> captures() {
    std::lock_guard lock(mu_);
    return captures_;
  }
  int maxConcurrentCaptures() const { return maxActive_.load(); }

  int displayCount() override { return static_cast<int>(displays.size()); }
  Rect displayBounds(int index) override {
    const auto& d = displays.at(static_cast<size_t>(index));
    if (!d) return {};
    auto [ox, oy] = desktopOrigin();
    return {d->minX - ox, d->minY - oy, d->maxX - ox, d->maxY - oy};
  }
  std::pair<int64_t, int64_t> desktopOrigin() override {
    if (displays.empty() || !displays[0]) return {0, 0};
    return {displays[0]->minX, displays[0]->minY};
  }

  // Pixel (x, y) of the root window: B = x, G = y, R = 0x80 (low bytes).
  static void rootPixel(int64_t x, int64_t y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x);
    p[1] = static_cast<uint8_t>(y);
    p[2] = 0x80;
    p[3] = 0;
  }

  std::optional<uint64_t> changeStamp(const Rect&) override { return stamp; }

  std::expected<CapturedImage, std::string> capture(const Rect& r) override {
    int active = ++active_;
    int seen = maxActive_.load();
    while (active > seen && !maxActive_.compare_exchange_weak(seen, active)) {
    }
    {
      std::lock_guard lock(mu_);
      captures_.push_back(r);
    }
    if (captureDelay.count() > 0) std::this_thread::sleep_for(captureDelay);
    std::expected<CapturedImage, std::string> out;
    if (captureFails) {
      out = std::unexpected("no screen");
    } else {
      int w = static_cast<int>(r.maxX - r.minX), h = static_cast<int>(r.maxY - r.minY);
      auto buf = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 4);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rootPixel(r.minX + x, r.minY + y, buf->data() + (size_t(y) * w + x) * 4);
      out = CapturedImage{w, h, ptrdiff_t{w} * 4, buf->data(), buf};
    }
    --active_;
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Rect> captures_;
  std::atomic<int> active_{0};
  std::atomic<int> maxActive_{0};
};

// Installs a fake for the scope of a test.
struct ScopedScreenSource {
  explicit ScopedScreenSource(ScreenSource& s) { setScreenSource(&s); }
  ~ScopedScreenSource() { setScreenSource(nullptr); }
};

}  // namespace kovi::test
