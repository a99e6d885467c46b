#include "screen/grab.hpp"

#include <algorithm>

#include "screen/monitors.hpp"

namespace kovi {

std::expected<std::optional<CapturedImage>, std::string> DisplayGrabber::next() {
  monitor m = resolveMonitor(selector_);
  if (m.Width <= 0 || m.Height <= 0) return std::unexpected("no display");
  auto [x0, y0] = desktopToRoot(m.Left, m.Top);
  auto [x1, y1] = desktopToRoot(m.Left + m.Width, m.Top + m.Height);
  Rect rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
  std::lock_guard lock(captureMutex());
  auto stamp = screenSource().changeStamp(rect);
  if (stamp && stamp_ && *stamp == *stamp_ && rect == rect_) return std::nullopt;
  auto shot = screenSource().capture(rect);
  if (!shot) return std::unexpected(shot.error());
  if (shot->width <= 0 || shot->height <= 0 || !shot->pixels) return std::unexpected("empty capture");
  stamp_ = stamp;
  rect_ = rect;
  return std::optional<CapturedImage>(std::move(*shot));
}

}  // namespace kovi
