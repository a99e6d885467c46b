#include "desktop/input_backend.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "desktop/xdotool_lines.hpp"

namespace kovi {

// A move prints its deltas, not a position: view-only mode asks nobody
// where the pointer is.
void ViewOnlyInput::move(int64_t dx, int64_t dy) {
  printOut("[sim] move " + std::to_string(dx) + "," + std::to_string(dy) + "\n");
}
void ViewOnlyInput::clickAt(int64_t x, int64_t y) { printOut(simLine(clickAtRun(x, y).args)); }
void ViewOnlyInput::click(const std::string& button, bool isDouble) {
  printOut(simLine(clickRun(button, isDouble).args));
}
void ViewOnlyInput::scroll(int64_t n) {
  if (auto run = scrollRun(n)) printOut(simLine(run->args));
}
void ViewOnlyInput::key(const std::string& name) { printOut(simLine(keyRun(name).args)); }
void ViewOnlyInput::hotkey(const std::vector<std::string>& names) { printOut(simLine(hotkeyRun(names).args)); }
void ViewOnlyInput::type(const std::string& text) { printOut(simLine(typeRun(text).args)); }
void ViewOnlyInput::moveTo(int64_t x, int64_t y) { printOut(simLine(moveToRun(x, y).args)); }
void ViewOnlyInput::button(const std::string& button, bool pressed) {
  printOut(simLine(buttonRun(button, pressed).args));
}
void ViewOnlyInput::scrollSideways(int64_t n) {
  if (auto run = sidewaysRun(n)) printOut(simLine(run->args));
}

namespace {
ViewOnlyInput viewOnly;
std::unique_ptr<InputBackend> chosenInput;
}  // namespace

InputBackend& inputBackend() { return chosenInput ? *chosenInput : viewOnly; }
void setInputBackend(std::unique_ptr<InputBackend> backend) { chosenInput = std::move(backend); }

void inputMove(int64_t dx, int64_t dy) { inputBackend().move(dx, dy); }
void inputClickAt(int64_t x, int64_t y) { inputBackend().clickAt(x, y); }
void inputClick(const std::string& button, bool isDouble) { inputBackend().click(button, isDouble); }
void inputScroll(int64_t n) { inputBackend().scroll(n); }
void inputKey(const std::string& name) { inputBackend().key(name); }
void inputHotkey(const std::vector<std::string>& names) { inputBackend().hotkey(names); }
void inputType(const std::string& text) { inputBackend().type(text); }
void inputMoveTo(int64_t x, int64_t y) { inputBackend().moveTo(x, y); }
void inputButton(const std::string& button, bool pressed) { inputBackend().button(button, pressed); }
void inputScrollSideways(int64_t n) { inputBackend().scrollSideways(n); }

}  // namespace kovi
