/*
 * Routes each input operation to the installed backend, or to a view-only one that prints instead
 * of acting. The free functions look the backend up on each call, so a newly installed one serves
 * the very next operation. In view-only mode most operations build the same kind of xdotool run
 * and hand it to sim, which prints its arguments. The chosen backend is shared and unlocked, so it
 * is set before others use it.
 */
#include "desktop/input_backend.hpp"

#include <algorithm>
#include <optional>

#include "core/log.hpp"
#include "desktop/xdotool_lines.hpp"

namespace kovi {
namespace {

// An empty `run` means there is nothing to do: no line is printed, and the operation still counts
// as carried out.
bool sim(const std::optional<XdotoolRun>& run) {
  if (run) printOut(simLine(run->args));
  return true;
}

}  // namespace

// A move prints its deltas, not a position: view-only mode asks nobody
// where the pointer is. Printing is all view-only mode does, so it never fails.
bool ViewOnlyInput::move(int64_t dx, int64_t dy) {
  // move(3, -2) prints "[sim] move 3,-2".
  printOut("[sim] move " + std::to_string(dx) + "," + std::to_string(dy) + "\n");
  return true;
}
// From here on each operation only builds its arguments; what a given name or count turns into is
// settled by the builder, not here.
bool ViewOnlyInput::clickAt(int64_t x, int64_t y) { return sim(clickAtRun(x, y)); }
bool ViewOnlyInput::click(const std::string& button, bool isDouble) { return sim(clickRun(button, isDouble)); }
bool ViewOnlyInput::scroll(int64_t n) { return sim(scrollRun(n)); }
bool ViewOnlyInput::key(const std::string& name) { return sim(keyRun(name)); }
bool ViewOnlyInput::hotkey(const std::vector<std::string>& names) { return sim(hotkeyRun(names)); }
bool ViewOnlyInput::type(const std::string& text) { return sim(typeRun(text)); }
bool ViewOnlyInput::moveTo(int64_t x, int64_t y) { return sim(moveToRun(x, y)); }
bool ViewOnlyInput::button(const std::string& button, bool pressed) { return sim(buttonRun(button, pressed)); }
bool ViewOnlyInput::scrollSideways(int64_t n) { return sim(sidewaysRun(n)); }

namespace {
// The fallback is a plain object rather than a default in the pointer, so inputBackend() has
// something to return even after nullptr is installed.
ViewOnlyInput viewOnly;
std::unique_ptr<InputBackend> chosenInput;
}  // namespace

// Do not keep the reference across setInputBackend, which destroys the previous backend.
InputBackend& inputBackend() { return chosenInput ? *chosenInput : viewOnly; }
void setInputBackend(std::unique_ptr<InputBackend> backend) { chosenInput = std::move(backend); }

// The backend's result passes through unchanged, here and in the functions below, so a false
// reaches the caller.
bool inputMove(int64_t dx, int64_t dy) { return inputBackend().move(dx, dy); }
bool inputClickAt(int64_t x, int64_t y) { return inputBackend().clickAt(x, y); }
bool inputClick(const std::string& button, bool isDouble) { return inputBackend().click(button, isDouble); }
bool inputScroll(int64_t n) { return inputBackend().scroll(n); }
bool inputKey(const std::string& name) { return inputBackend().key(name); }
bool inputHotkey(const std::vector<std::string>& names) { return inputBackend().hotkey(names); }
bool inputType(const std::string& text) { return inputBackend().type(text); }
bool inputMoveTo(int64_t x, int64_t y) { return inputBackend().moveTo(x, y); }
bool inputButton(const std::string& button, bool pressed) { return inputBackend().button(button, pressed); }
bool inputScrollSideways(int64_t n) { return inputBackend().scrollSideways(n); }

}  // namespace kovi
