#include "control/action.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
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
bool clickAtDesktop(std::pair<int64_t, int64_t> point) {
  auto [rx, ry] = desktopToRoot(point.first, point.second);
  return inputClickAt(rx, ry);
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

namespace {

// The backends' reading of a button name: anything else is the left one.
std::string buttonOf(const std::string& name) { return name == "right" || name == "middle" ? name : "left"; }

ActionOutcome outcomeOf(InputOutcome o) {
  switch (o) {
    case InputOutcome::done:
      return ActionOutcome::done;
    case InputOutcome::failed:
      return ActionOutcome::failed;
    case InputOutcome::stale:
      return ActionOutcome::stale;
  }
  return ActionOutcome::failed;
}

}  // namespace

ActionOutcome carryOut(const actionMsg& m, const ActionOrigin& origin) {
  const std::string& a = m.Action;
  // A caller without a lane ("/api/") holds a connection while it waits: at
  // the page's 60 moves a second, 2 s of waiting moves would take more
  // connections than an address may hold. A late move is worth nothing.
  const bool streamed = a == "move" || a == "move_at";
  const auto deadline =
      origin.arrived + (streamed && origin.device.empty() ? streamedPatience : inputStaleAfter);
  auto input = [&](ButtonUse use, const std::function<bool()>& effect) {
    return outcomeOf(runInTurn(origin.device, deadline, use, effect));
  };
  if (a == "key") {
    auto it = actionKeys.find(m.Key);
    const std::string& name = it != actionKeys.end() ? it->second : m.Key;
    return input({}, [&] { return inputKey(name); });
  }
  if (a == "move") return input({}, [&] { return inputMove(truncateToInt(m.Dx), truncateToInt(m.Dy)); });
  if (a == "type") return input({}, [&] { return inputType(m.Text); });
  if (a == "click") {
    const std::string button = m.Button.empty() ? "left" : m.Button;
    return input({ButtonUse::click, buttonOf(button)}, [&] { return inputClick(button, m.Double); });
  }
  if (a == "hotkey") return input({}, [&] { return inputHotkey(m.Keys); });
  if (a == "update") {
    startInstall();  // not waited for; without a thread it does not start, the action still counts
    return ActionOutcome::done;
  }
  if (a == "scroll") {
    return input({}, [&] {
      bool ok = inputScroll(truncateToInt(m.Dy));
      if (int64_t sideways = truncateToInt(m.Dx)) ok = inputScrollSideways(sideways) && ok;
      return ok;
    });
  }
  if (a == "search") {
    doSearch(m.Site, m.Text);
    return ActionOutcome::done;
  }
  if (a == "click_at")
    return input({ButtonUse::click, "left"},
                 [&] { return clickAtDesktop(clickAtPoint(resolveMonitor(m.Mon), m.Nx, m.Ny)); });
  if (a == "open_url") {
    doOpenURL(m.URL);
    return ActionOutcome::done;
  }
  if (a == "click_center")
    return input({ButtonUse::click, "left"}, [&] { return clickAtDesktop(centerPoint(resolveMonitor("primary"))); });
  if (a == "move_at") {
    return input({}, [&] {
      auto [x, y] = moveAtPoint(resolveMonitor(m.Mon), m.Nx, m.Ny);
      auto [rx, ry] = desktopToRoot(x, y);
      return inputMoveTo(rx, ry);
    });
  }
  if (a == "button_down" || a == "button_up") {
    const std::string button = m.Button.empty() ? "left" : m.Button;
    const bool down = a == "button_down";
    return input({down ? ButtonUse::press : ButtonUse::release, buttonOf(button)},
                 [&] { return inputButton(button, down); });
  }
  // Nothing to do: its acknowledgement, in order behind the records before
  // it, is the page's measure of the round trip.
  if (a == "ping") return ActionOutcome::done;
  return ActionOutcome::unknown;
}

bool handleAction(const actionMsg& m) { return carryOut(m, {}) != ActionOutcome::unknown; }

}  // namespace kovi
