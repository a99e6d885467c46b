// What every screen source shares: change stamps and the desktop
// arithmetic of a list of root rectangles.
#include "desktop/screen_source.hpp"

#include <algorithm>
#include <atomic>

namespace kovi {

// One atomic counter serves the whole process, so two sources on different threads cannot draw the
// same stamp; the first is 1.
uint64_t freshChangeStamp() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

uint64_t ChangeStamps::stampOf(const Rect& rect, std::span<const uint64_t> basis) {
  Watched* w = watched_.find(rect);
  if (!w) return watched_.put(rect, {{basis.begin(), basis.end()}, freshChangeStamp()}).stamp;
  // Both ranges are given with their ends, so a basis that only grew or shrank also counts as a
  // change.
  if (!std::equal(w->basis.begin(), w->basis.end(), basis.begin(), basis.end())) {
    w->basis.assign(basis.begin(), basis.end());
    w->stamp = freshChangeStamp();
  }
  return w->stamp;
}

// With a first display starting at (1920,0) and a second at (0,0), the second's minX becomes
// -1920: coordinates may be negative.
Rect desktopBounds(const std::vector<Rect>& displays, int index) {
  if (index < 0 || static_cast<size_t>(index) >= displays.size()) return {};
  const Rect& first = displays[0];
  const Rect& r = displays[static_cast<size_t>(index)];
  return {r.minX - first.minX, r.minY - first.minY, r.maxX - first.minX, r.maxY - first.minY};
}

std::pair<int64_t, int64_t> desktopOriginOf(const std::vector<Rect>& displays) {
  if (displays.empty()) return {0, 0};
  return {displays[0].minX, displays[0].minY};
}

namespace {
std::atomic<ScreenSource*> current{nullptr};
}  // namespace

ScreenSource& screenSource() {
  // Loaded once, so a setScreenSource(nullptr) in between cannot make the tested pointer null.
  if (ScreenSource* s = current.load()) return *s;
  static NoScreen none;
  return none;
}

void setScreenSource(ScreenSource* source) { current.store(source); }

}  // namespace kovi
