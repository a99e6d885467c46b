#include "desktop/xdotool_lines.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "desktop/input_bounds.hpp"
#include "desktop/keysym.hpp"

namespace kovi {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A key argument that starts with "-" would be read as an option ("--help",
// "--delay=5000"); "--" ends the options, so it is only ever a key name.
XdotoolRun keyArgs(std::string keys) {
  if (keys.starts_with('-')) return {{"key", "--", std::move(keys)}};
  return {{"key", std::move(keys)}};
}

std::string coordinate(int64_t v) { return std::to_string(std::max<int64_t>(0, v)); }

}  // namespace

XdotoolRun moveToRun(int64_t x, int64_t y) { return {{"mousemove", coordinate(x), coordinate(y)}}; }

XdotoolRun clickAtRun(int64_t x, int64_t y) {
  return {{"mousemove", coordinate(x), coordinate(y), "click", "1"}};
}

std::string buttonNumber(const std::string& button) {
  return button == "right" ? "3" : button == "middle" ? "2" : "1";
}

XdotoolRun buttonRun(const std::string& button, bool pressed) {
  return {{pressed ? "mousedown" : "mouseup", buttonNumber(button)}};
}

XdotoolRun clickRun(const std::string& button, bool isDouble) {
  std::string b = buttonNumber(button);
  if (isDouble) return {{"click", "--repeat", "2", b}, clickDelay * 2};
  return {{"click", b}};
}

std::optional<XdotoolRun> scrollRun(int64_t n) {
  if (n == 0) return std::nullopt;
  // At xdotool's default 100 ms between clicks the wheel fell seconds behind
  // the page's 66 steps a second.
  int64_t count = scrollClicks(n);
  return XdotoolRun{{"click", "--repeat", std::to_string(count), "--delay", std::to_string(wheelDelay.count()),
                     n > 0 ? "4" : "5"},
                    wheelDelay * count};
}

std::optional<XdotoolRun> sidewaysRun(int64_t n) {
  if (n == 0) return std::nullopt;
  int64_t count = scrollClicks(n);
  return XdotoolRun{{"click", "--repeat", std::to_string(count), "--delay", std::to_string(wheelDelay.count()),
                     n > 0 ? "7" : "6"},
                    wheelDelay * count};
}

XdotoolRun keyRun(const std::string& name) { return keyArgs(xKey(name)); }

XdotoolRun hotkeyRun(const std::vector<std::string>& names) {
  std::vector<std::string> mapped;
  mapped.reserve(names.size());
  for (const auto& n : names) mapped.push_back(xKey(n));
  return keyArgs(join(mapped, "+"));
}

XdotoolRun typeRun(const std::string& text) {
  // At 10 ms a keystroke, 2048 bytes type in about 20 s at most.
  std::string_view t = typedPart(text);
  return {{"type", "--delay", std::to_string(typeDelay.count()), "--", std::string(t)},
          typeDelay * static_cast<int64_t>(t.size())};
}

std::string simLine(const std::vector<std::string>& args) {
  return "[sim] xdotool " + escapeControls(join(args, " ")) + "\n";
}

}  // namespace kovi
