#pragma once
// The input seam: the pointer and keyboard operations behind one interface,
// so that the session's input path is chosen once at start and the callers
// never know which one runs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/input_bounds.hpp"

namespace kovi {

// Each operation tells whether it was carried out, as far as the backend can
// tell: false when the desktop refused, failed or did not answer in time, so
// that the phone is told the action did not happen.
class InputBackend {
 public:
  virtual ~InputBackend() = default;
  virtual bool move(int64_t dx, int64_t dy) = 0;
  // Absolute position in root (X11) or layout (Wayland) pixels.
  virtual bool clickAt(int64_t x, int64_t y) = 0;
  virtual bool click(const std::string& button, bool isDouble) = 0;
  // n > 0 scrolls up.
  virtual bool scroll(int64_t n) = 0;
  virtual bool key(const std::string& name) = 0;
  virtual bool hotkey(const std::vector<std::string>& names) = 0;
  virtual bool type(const std::string& text) = 0;
  // The pointer to an absolute position, as clickAt takes it, without a click.
  virtual bool moveTo(int64_t x, int64_t y) = 0;
  // Presses or lets go of a button ("left", "right", "middle"; any other
  // name is the left one) where the pointer is.
  virtual bool button(const std::string& button, bool pressed) = 0;
  // The horizontal wheel: n > 0 scrolls right.
  virtual bool scrollSideways(int64_t n) = 0;
};

// View-only mode: every operation prints what it would have done ("[sim]"
// lines on standard output) and touches nothing.
class ViewOnlyInput final : public InputBackend {
 public:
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
};

// The backend every input operation uses: the one installed, else view-only.
// Installed only before the server starts, or by tests; nullptr goes back
// to view-only.
InputBackend& inputBackend();
void setInputBackend(std::unique_ptr<InputBackend> backend);

// The operations the dispatcher calls; each goes to inputBackend() and
// gives its result.
bool inputMove(int64_t dx, int64_t dy);
bool inputClickAt(int64_t x, int64_t y);
bool inputClick(const std::string& button, bool isDouble);
bool inputScroll(int64_t n);
bool inputKey(const std::string& name);
bool inputHotkey(const std::vector<std::string>& names);
bool inputType(const std::string& text);
bool inputMoveTo(int64_t x, int64_t y);
bool inputButton(const std::string& button, bool pressed);
bool inputScrollSideways(int64_t n);

}  // namespace kovi
