#include "control/action.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/saturating.hpp"
#include "desktop/input_backend.hpp"
#include "open/open.hpp"
#include "screen/monitors.hpp"
#include "update/update.hpp"

namespace kovi {

const std::map<std::string, std::string> actionKeys = {
    {"media_play", "playpause"}, {"media_next", "nexttrack"}, {"media_prev", "prevtrack"},
    {"mute_sys", "volumemute"},  {"vol_up", "volumeup"},      {"vol_down", "volumedown"},
    {"yt_play", "k"},            {"fullscreen", "f"},         {"yt_mute", "m"},
};

namespace {

// Dropping the fraction toward zero; beyond the 64-bit range the nearest end.
int64_t truncateToInt(double v) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (std::isnan(v)) return 0;
  if (v >= limit) return std::numeric_limits<int64_t>::max();
  if (v < -limit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Desktop pixels count from the first display's corner; xdotool wants root
// window pixels, which differ when a display lies left of or above it.
void clickAtDesktop(std::pair<int64_t, int64_t> point) {
  auto [rx, ry] = desktopToRoot(point.first, point.second);
  inputClickAt(rx, ry);
}

}  // namespace

std::pair<int64_t, int64_t> clickAtPoint(const monitor& m, double nx, double ny) {
  return {saturatingAdd(m.Left, truncateToInt(static_cast<double>(m.Width) * nx)),
          saturatingAdd(m.Top, truncateToInt(static_cast<double>(m.Height) * ny))};
}

std::pair<int64_t, int64_t> moveAtPoint(const monitor& m, double nx, double ny) {
  auto [x, y] = clickAtPoint(m, nx, ny);
  // A drag that leaves the picture is held at the display's last pixel.
  auto inside = [](int64_t v, int64_t origin, int64_t size) {
    return size <= 0 ? origin : std::clamp(v, origin, saturatingAdd(origin, size - 1));
  };
  return {inside(x, m.Left, m.Width), inside(y, m.Top, m.Height)};
}

std::pair<int64_t, int64_t> centerPoint(const monitor& m) {
  return {m.Left + m.Width / 2, m.Top + m.Height / 2};
}

std::optional<double> joinScroll(double run, double dy) {
  // Whole steps up to maxScrollClicks are exact in a double, and the decoder
  // lets no infinity or NaN through, so the sum needs no overflow check.
  const double step = std::trunc(dy);
  if ((run > 0 && step < 0) || (run < 0 && step > 0)) return std::nullopt;
  if (std::fabs(run + step) > static_cast<double>(maxScrollClicks)) return std::nullopt;
  return run + step;
}

bool handleAction(const actionMsg& m) {
  const std::string& a = m.Action;
  if (a == "key") {
    auto it = actionKeys.find(m.Key);
    inputKey(it != actionKeys.end() ? it->second : m.Key);
  } else if (a == "move") {
    inputMove(truncateToInt(m.Dx), truncateToInt(m.Dy));
  } else if (a == "type") {
    inputType(m.Text);
  } else if (a == "click") {
    inputClick(m.Button.empty() ? "left" : m.Button, m.Double);
  } else if (a == "hotkey") {
    inputHotkey(m.Keys);
  } else if (a == "update") {
    startInstall();  // not waited for; without a thread it does not start, the action still counts
  } else if (a == "scroll") {
    inputScroll(truncateToInt(m.Dy));
    if (int64_t sideways = truncateToInt(m.Dx)) inputScrollSideways(sideways);
  } else if (a == "search") {
    doSearch(m.Site, m.Text);
  } else if (a == "click_at") {
    clickAtDesktop(clickAtPoint(resolveMonitor(m.Mon), m.Nx, m.Ny));
  } else if (a == "open_url") {
    doOpenURL(m.URL);
  } else if (a == "click_center") {
    clickAtDesktop(centerPoint(resolveMonitor("primary")));
  } else if (a == "move_at") {
    auto [x, y] = moveAtPoint(resolveMonitor(m.Mon), m.Nx, m.Ny);
    auto [rx, ry] = desktopToRoot(x, y);
    inputMoveTo(rx, ry);
  } else if (a == "button_down" || a == "button_up") {
    inputButton(m.Button.empty() ? "left" : m.Button, a == "button_down");
  } else if (a == "ping") {
    // Nothing to do: its acknowledgement, in order behind the records before
    // it, is the page's measure of the round trip.
  } else {
    return false;
  }
  return true;
}

}  // namespace kovi
