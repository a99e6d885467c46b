// The display list, the display selector and "/monitors".
#include "screen/monitors.hpp"

#include <algorithm>
#include <limits>

#include "core/text.hpp"
#include "core/token.hpp"
#include "desktop/screen_source.hpp"

namespace kovi {

std::vector<monitor> getMonitors() {
  ScreenSource& source = screenSource();
  std::vector<monitor> list;
  int n = source.displayCount();
  for (int i = 0; i < n; ++i) {
    Rect b = source.displayBounds(i);
    // IDs count from 1 in source order, so they shift if that order changes.
    list.push_back({i + 1, b.minX, b.minY, b.maxX - b.minX, b.maxY - b.minY,
                    b.minX == 0 && b.minY == 0});
  }
  if (list.empty()) list.push_back(defaultMonitor);
  return list;
}

namespace {

monitor unionOf(const std::vector<monitor>& list) {
  // Right and bottom start at 0, not at the first display's edges.
  int64_t left = list.front().Left, top = list.front().Top, right = 0, bottom = 0;
  for (const monitor& m : list) {
    left = std::min(left, m.Left);
    top = std::min(top, m.Top);
    right = std::max(right, m.Left + m.Width);
    bottom = std::max(bottom, m.Top + m.Height);
  }
  // Displays at left -1280 (1280 wide) and 0 (1920 wide) give left -1280, width 3200. ID 0 matches
  // no listed display.
  return {0, left, top, right - left, bottom - top, false};
}

const monitor& primaryOf(const std::vector<monitor>& list) {
  auto it = std::find_if(list.begin(), list.end(), [](const monitor& m) { return m.Primary; });
  // With no display at the origin, the first one stands in.
  return it != list.end() ? *it : list.front();
}

}  // namespace

monitor resolveMonitor(std::string_view selector) {
  std::vector<monitor> list = getMonitors();
  if (selector == "all") return unionOf(list);
  if (auto id = parseDecimal(selector, true)) {
    auto it = std::find_if(list.begin(), list.end(), [&](const monitor& m) { return m.ID == *id; });
    if (it != list.end()) return *it;
  }
  return primaryOf(list);
}

std::pair<int64_t, int64_t> desktopToRoot(int64_t x, int64_t y) {
  auto [ox, oy] = screenSource().desktopOrigin();
  return {x + ox, y + oy};
}

std::string monitorsJSON(const std::vector<monitor>& list) {
  std::string out = "{\"monitors\":[";
  for (size_t i = 0; i < list.size(); ++i) {
    const monitor& m = list[i];
    if (i > 0) out += ',';
    out += "{\"id\":" + std::to_string(m.ID) + ",\"left\":" + std::to_string(m.Left) +
           ",\"top\":" + std::to_string(m.Top) + ",\"width\":" + std::to_string(m.Width) +
           ",\"height\":" + std::to_string(m.Height) +
           ",\"primary\":" + (m.Primary ? "true" : "false") + "}";
  }
  out += "]}";
  return out;
}

std::optional<Response> handleMonitors(Exchange& exchange) {
  if (!checkToken(exchange)) return plainError(http::status::forbidden, "forbidden");
  return okReply("application/json", monitorsJSON(getMonitors()));
}

}  // namespace kovi
