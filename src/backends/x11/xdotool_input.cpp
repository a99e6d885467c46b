#include "backends/x11/xdotool_input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <semaphore>

#include "core/process.hpp"
#include "core/saturating.hpp"
#include "core/text.hpp"
#include "desktop/xdotool_lines.hpp"

namespace kovi {

namespace {

std::string_view trimAscii(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The runs of the whole process, whichever backend object starts them.
std::counting_semaphore<maxXdotoolRuns> runSlots(maxXdotoolRuns);

// A slot of runSlots, given back on every way out.
class RunSlot {
 public:
  explicit RunSlot(bool held) : held_(held) {}
  ~RunSlot() {
    if (held_) runSlots.release();
  }
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  explicit operator bool() const { return held_; }

 private:
  bool held_;
};

}  // namespace

std::unique_ptr<XdotoolInput> inputInit(std::string_view searchPath) {
  std::string found = findOnPath("xdotool", searchPath);
  if (found.empty()) return nullptr;
  return std::make_unique<XdotoolInput>(std::move(found));
}

std::pair<int64_t, int64_t> parseMouseLocation(std::string_view output) {
  int64_t x = 0, y = 0;
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (line.starts_with("X="))
      x = parseDecimal(trimAscii(line.substr(2))).value_or(0);
    else if (line.starts_with("Y="))
      y = parseDecimal(trimAscii(line.substr(2))).value_or(0);
  }
  return {x, y};
}

bool XdotoolInput::xd(const std::vector<std::string>& args, std::chrono::milliseconds planned) {
  RunSlot slot(runSlots.try_acquire_for(xdotoolLimit));
  if (!slot) return false;
  auto status = processRunner().run(xdotoolPath_, args, xdotoolLimit + planned);
  return status && *status == 0;
}

std::optional<std::pair<int64_t, int64_t>> XdotoolInput::mousePos() {
  auto out = processRunner().output(xdotoolPath_, {"getmouselocation", "--shell"}, xdotoolLimit);
  if (!out) return std::nullopt;
  return parseMouseLocation(*out);
}

bool XdotoolInput::move(int64_t dx, int64_t dy) {
  RunSlot slot(runSlots.try_acquire());
  if (!slot) return false;
  auto at = mousePos();
  if (!at) return false;  // dropped: the next move starts from where the pointer really is
  // xdotool reads a negative coordinate as an unknown option and drops the
  // whole move, so a swipe past the left or top edge would not move at all:
  // the run clamps it at 0.
  auto run = moveToRun(saturatingAdd(at->first, dx), saturatingAdd(at->second, dy));
  auto status = processRunner().run(xdotoolPath_, run.args, xdotoolLimit);
  return status && *status == 0;
}

bool XdotoolInput::clickAt(int64_t x, int64_t y) { return xd(clickAtRun(x, y).args); }

bool XdotoolInput::click(const std::string& button, bool isDouble) {
  auto run = clickRun(button, isDouble);
  return xd(run.args, run.planned);
}

bool XdotoolInput::scroll(int64_t n) {
  auto run = scrollRun(n);
  return !run || xd(run->args, run->planned);
}

bool XdotoolInput::key(const std::string& name) { return xd(keyRun(name).args); }

bool XdotoolInput::hotkey(const std::vector<std::string>& names) { return xd(hotkeyRun(names).args); }

bool XdotoolInput::type(const std::string& text) {
  auto run = typeRun(text);
  return xd(run.args, run.planned);
}

bool XdotoolInput::moveTo(int64_t x, int64_t y) { return xd(moveToRun(x, y).args); }

bool XdotoolInput::button(const std::string& button, bool pressed) {
  return xd(buttonRun(button, pressed).args);
}

bool XdotoolInput::scrollSideways(int64_t n) {
  auto run = sidewaysRun(n);
  return !run || xd(run->args, run->planned);
}

}  // namespace kovi
