#pragma once
// Input on X11: pointer and keyboard through xdotool, each operation one run
// of the command line desktop/xdotool_lines gives it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process.hpp"
#include "desktop/input_backend.hpp"

namespace kovi {

// With a frozen X server every xdotool run hangs. A run is killed when it
// takes this much longer than its own planned delays...
inline constexpr std::chrono::milliseconds xdotoolLimit{3000};
// ...and at most this many run at once: at the page's 60 moves a second a
// one-minute stall would otherwise leave thousands of waiting processes.
// Moves that find no free slot are dropped (the next one starts from where
// the pointer is); other actions wait for a slot up to xdotoolLimit.
inline constexpr int maxXdotoolRuns = 4;

class XdotoolInput final : public InputBackend {
 public:
  explicit XdotoolInput(std::string xdotoolPath) : xdotoolPath_(std::move(xdotoolPath)) {}
  const std::string& xdotoolPath() const { return xdotoolPath_; }

  // Runs xdotool with `args` and waits for it; `planned` is the time the run
  // spends in its own delays (typing, repeated clicks). False when it could
  // not run, failed or ran out of time.
  bool xd(const std::vector<std::string>& args, std::chrono::milliseconds planned = {});
  // The pointer's position; nothing when xdotool cannot tell (a stalled
  // server): a move aimed from a guess would land near the corner.
  std::optional<std::pair<int64_t, int64_t>> mousePos();

  bool move(int64_t dx, int64_t dy) override;
  bool clickAt(int64_t x, int64_t y) override;
  bool click(const std::string& button, bool isDouble) override;
  bool scroll(int64_t n) override;
  bool key(const std::string& name) override;
  bool hotkey(const std::vector<std::string>& names) override;
  bool type(const std::string& text) override;
  bool moveTo(int64_t x, int64_t y) override;
  bool button(const std::string& button, bool pressed) override;
  bool scrollSideways(int64_t n) override;

 private:
  const std::string xdotoolPath_;
};

// The xdotool backend when an executable xdotool lies in an absolute
// directory of `searchPath` (PATH's value); else none: view-only mode.
std::unique_ptr<XdotoolInput> inputInit(std::string_view searchPath);

// The "X=" and "Y=" lines of `xdotool getmouselocation --shell`; a missing or
// unreadable coordinate is 0.
std::pair<int64_t, int64_t> parseMouseLocation(std::string_view output);

}  // namespace kovi
