#pragma once
// The screen as the screen view needs it: how many displays, where each
// lies, and a capture of any rectangle.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/lru.hpp"

namespace kovi {

// Max edges exclusive.
struct Rect {
  int64_t minX = 0;
  int64_t minY = 0;
  int64_t maxX = 0;
  int64_t maxY = 0;
  bool operator==(const Rect&) const = default;
};

// Pixels as B,G,R,X bytes (libyuv's ARGB, TurboJPEG's BGRX); the fourth byte
// is undefined. `owner` keeps the memory alive.
struct CapturedImage {
  int width = 0;
  int height = 0;
  ptrdiff_t stride = 0;
  const uint8_t* pixels = nullptr;
  std::shared_ptr<const void> owner;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // 0 when the display server cannot be reached or has no screen query.
  virtual int displayCount() = 0;
  // Display `index` in desktop coordinates (origin at the first display's
  // top-left corner); an empty rectangle at (0,0) when the query fails.
  virtual Rect displayBounds(int index) = 0;
  // Root-window position of the first display's top-left corner; (0,0)
  // when there is none.
  virtual std::pair<int64_t, int64_t> desktopOrigin() = 0;
  // Captures `rootRect` (root-window coordinates) at its own size; parts
  // outside the root window are black. Callers serialise captures
  // (captureMu); the queries above may run at the same time. Every call
  // returns within a bounded time, failing when the server does not answer.
  virtual std::expected<CapturedImage, std::string> capture(const Rect& rootRect) = 0;
  // A number that changes whenever anything inside `rootRect` may have
  // changed since it was last asked for the same rectangle (drawing, or the
  // pointer drawn into captures moving over it); nothing when the source
  // cannot tell, in which case every frame must be captured. Read it before
  // capturing: a change during the capture then shows as a new number. No
  // two sources of one process give the same number.
  virtual std::optional<uint64_t> changeStamp(const Rect& rootRect) {
    (void)rootRect;
    return std::nullopt;
  }
};

// A change stamp no source of this process has given before.
uint64_t freshChangeStamp();

// The change stamps of the rectangles a source was asked about: a display
// or two per phone. A rectangle keeps its stamp until something inside it
// changes; one asked about for the first time, or again after it gave way
// to others, gets a fresh stamp, so nothing stale is ever served for it.
// Not locked: the source guards it.
class ChangeStamps {
 public:
  // The stamp of `rect`; a fresh one also whenever `basis` (what the source
  // made the rectangle's picture of) differs from the last ask's.
  uint64_t stampOf(const Rect& rect, std::span<const uint64_t> basis = {});
  // Fresh stamps for the rectangles that `touched` names.
  template <typename Pred>
  void bumpWhere(Pred&& touched) {
    watched_.forEach([&](const Rect& r, Watched& w) {
      if (touched(r)) w.stamp = freshChangeStamp();
    });
  }

 private:
  struct Watched {
    std::vector<uint64_t> basis;
    uint64_t stamp = 0;
  };
  LruList<Rect, Watched, 8> watched_;
};

// For sources that know their displays as root rectangles, first display
// first: display `index` in desktop coordinates (empty when there is none),
// and the first display's top-left corner ((0,0) when there is none).
Rect desktopBounds(const std::vector<Rect>& displays, int index);
std::pair<int64_t, int64_t> desktopOriginOf(const std::vector<Rect>& displays);

// The source every screen function uses: the one the session's backend
// gave at start, else none (no displays, the stand-by picture).
ScreenSource& screenSource();
// Installs the source, before the server starts or in tests; nullptr goes
// back to none. The source must outlive every caller: request threads may
// still capture while the process exits.
void setScreenSource(ScreenSource* source);

// A session without a capture path: no displays and no pictures, so the
// viewer shows the stand-by picture.
class NoScreen final : public ScreenSource {
 public:
  int displayCount() override { return 0; }
  Rect displayBounds(int) override { return {}; }
  std::pair<int64_t, int64_t> desktopOrigin() override { return {0, 0}; }
  std::expected<CapturedImage, std::string> capture(const Rect&) override {
    return std::unexpected("no capture path in this session");
  }
};

}  // namespace kovi
