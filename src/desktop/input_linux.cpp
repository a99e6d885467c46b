#include "desktop/input_linux.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <semaphore>
#include <cstdlib>
#include <limits>

#include "core/log.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "desktop/input_backend.hpp"
#include "desktop/process.hpp"

namespace kovi {

const std::map<std::string, std::string> keyNames = {
    {"enter", "Return"},
    {"esc", "Escape"},
    {"backspace", "BackSpace"},
    {"tab", "Tab"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"space", "space"},
    {"playpause", "XF86AudioPlay"},
    {"nexttrack", "XF86AudioNext"},
    {"prevtrack", "XF86AudioPrev"},
    {"volumemute", "XF86AudioMute"},
    {"volumeup", "XF86AudioRaiseVolume"},
    {"volumedown", "XF86AudioLowerVolume"},
    {"ctrl", "ctrl"},
    {"alt", "alt"},
    {"shift", "shift"},
};

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string_view trimAscii(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// xdotool's own pause between the clicks of a double click, and the typing
// delay asked for.
constexpr std::chrono::milliseconds clickDelay{100};
constexpr std::chrono::milliseconds typeDelay{10};

// Deltas come straight from the phone as 64-bit numbers; the sum must not overflow.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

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

void runXdotool(const std::vector<std::string>& args, std::chrono::milliseconds planned) {
  (void)processRunner().run(xdotoolPath, args, xdotoolLimit + planned);
}

// A key argument that starts with "-" would be read as an option ("--help",
// "--delay=5000"); "--" ends the options, so it is only ever a key name.
std::vector<std::string> keyArgs(std::string keys) {
  if (keys.starts_with('-')) return {"key", "--", std::move(keys)};
  return {"key", std::move(keys)};
}

}  // namespace

std::string findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view dirs(path);
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // A relative entry (or an empty one, meaning ".") would run whatever the
    // current directory holds; only absolute directories count.
    if (dir.starts_with('/')) {
      std::string candidate(dir);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += name;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

void inputInit() {
  std::string found = findOnPath("xdotool");
  if (found.empty()) return;
  xdotoolPath = found;
  controlEnabled = true;
}

void xd(const std::vector<std::string>& args, std::chrono::milliseconds planned) {
  if (controlEnabled) {
    RunSlot slot(runSlots.try_acquire_for(xdotoolLimit));
    if (slot) runXdotool(args, planned);
    return;
  }
  printOut("[sim] xdotool " + escapeControls(join(args, " ")) + "\n");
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

std::pair<int64_t, int64_t> mousePos() {
  auto out = processRunner().output(xdotoolPath, {"getmouselocation", "--shell"}, xdotoolLimit);
  if (!out) return {0, 0};
  return parseMouseLocation(*out);
}

static void xdotoolMove(int64_t dx, int64_t dy) {
  if (!controlEnabled) {
    printOut("[sim] move " + std::to_string(dx) + "," + std::to_string(dy) + "\n");
    return;
  }
  RunSlot slot(runSlots.try_acquire());
  if (!slot) return;
  auto [x, y] = mousePos();
  // xdotool reads a negative coordinate as an unknown option and drops the
  // whole move, so a swipe past the left or top edge would not move at all.
  int64_t nx = std::max<int64_t>(0, saturatingAdd(x, dx));
  int64_t ny = std::max<int64_t>(0, saturatingAdd(y, dy));
  runXdotool({"mousemove", std::to_string(nx), std::to_string(ny)}, {});
}

static void xdotoolClickAt(int64_t x, int64_t y) {
  // Clamped as relative moves are: "-960" would be read as an option.
  xd({"mousemove", std::to_string(std::max<int64_t>(0, x)), std::to_string(std::max<int64_t>(0, y)),
      "click", "1"});
}

static void xdotoolClick(const std::string& button, bool isDouble) {
  std::string b = button == "right" ? "3" : button == "middle" ? "2" : "1";
  if (isDouble)
    xd({"click", "--repeat", "2", b}, clickDelay * 2);
  else
    xd({"click", b});
}

static void xdotoolScroll(int64_t n) {
  if (n == 0) return;
  // At xdotool's default 100 ms between clicks the wheel fell seconds behind
  // the page's 66 steps a second.
  int64_t count = scrollClicks(n);
  xd({"click", "--repeat", std::to_string(count), "--delay", std::to_string(wheelDelay.count()),
      n > 0 ? "4" : "5"},
     wheelDelay * count);
}

int64_t scrollClicks(int64_t n) {
  return n > 0 ? std::min(n, maxScrollClicks) : (n < -maxScrollClicks ? maxScrollClicks : -n);
}

std::string_view typedPart(std::string_view text) {
  // The cut falls on a character boundary so no half character is typed.
  return utf8Prefix(text, maxTypedBytes);
}

std::string xKey(const std::string& name) {
  auto it = keyNames.find(name);
  return it == keyNames.end() ? name : it->second;
}

static void xdotoolKey(const std::string& name) { xd(keyArgs(xKey(name))); }

static void xdotoolHotkey(const std::vector<std::string>& names) {
  std::vector<std::string> mapped;
  mapped.reserve(names.size());
  for (const auto& n : names) mapped.push_back(xKey(n));
  xd(keyArgs(join(mapped, "+")));
}

static void xdotoolType(const std::string& text) {
  // At 10 ms a keystroke, 2048 bytes type in about 20 s at most.
  std::string_view t = typedPart(text);
  xd({"type", "--delay", "10", "--", std::string(t)}, typeDelay * static_cast<int64_t>(t.size()));
}

namespace {

class XdotoolInput final : public InputBackend {
 public:
  void move(int64_t dx, int64_t dy) override { xdotoolMove(dx, dy); }
  void clickAt(int64_t x, int64_t y) override { xdotoolClickAt(x, y); }
  void click(const std::string& button, bool isDouble) override { xdotoolClick(button, isDouble); }
  void scroll(int64_t n) override { xdotoolScroll(n); }
  void key(const std::string& name) override { xdotoolKey(name); }
  void hotkey(const std::vector<std::string>& names) override { xdotoolHotkey(names); }
  void type(const std::string& text) override { xdotoolType(text); }
};

XdotoolInput xdotoolInput;
std::unique_ptr<InputBackend> chosenInput;

}  // namespace

InputBackend& inputBackend() { return chosenInput ? *chosenInput : xdotoolInput; }
void setInputBackend(std::unique_ptr<InputBackend> backend) { chosenInput = std::move(backend); }

void inputMove(int64_t dx, int64_t dy) { inputBackend().move(dx, dy); }
void inputClickAt(int64_t x, int64_t y) { inputBackend().clickAt(x, y); }
void inputClick(const std::string& button, bool isDouble) { inputBackend().click(button, isDouble); }
void inputScroll(int64_t n) { inputBackend().scroll(n); }
void inputKey(const std::string& name) { inputBackend().key(name); }
void inputHotkey(const std::vector<std::string>& names) { inputBackend().hotkey(names); }
void inputType(const std::string& text) { inputBackend().type(text); }

}  // namespace kovi
