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

class InputBackend {
 public:
  virtual ~InputBackend() = default;
  virtual void move(int64_t dx, int64_t dy) = 0;
  // Absolute position in root (X11) or layout (Wayland) pixels.
  virtual void clickAt(int64_t x, int64_t y) = 0;
  virtual void click(const std::string& button, bool isDouble) = 0;
  // n > 0 scrolls up.
  virtual void scroll(int64_t n) = 0;
  virtual void key(const std::string& name) = 0;
  virtual void hotkey(const std::vector<std::string>& names) = 0;
  virtual void type(const std::string& text) = 0;
  // The pointer to an absolute position, as clickAt takes it, without a click.
  virtual void moveTo(int64_t x, int64_t y) = 0;
  // Presses or lets go of a button ("left", "right", "middle"; any other
  // name is the left one) where the pointer is.
  virtual void button(const std::string& button, bool pressed) = 0;
  // The horizontal wheel: n > 0 scrolls right.
  virtual void scrollSideways(int64_t n) = 0;
};

// View-only mode: every operation prints what it would have done ("[sim]"
// lines on standard output) and touches nothing.
class ViewOnlyInput final : public InputBackend {
 public:
  void move(int64_t dx, int64_t dy) override;
  void clickAt(int64_t x, int64_t y) override;
  void click(const std::string& button, bool isDouble) override;
  void scroll(int64_t n) override;
  void key(const std::string& name) override;
  void hotkey(const std::vector<std::string>& names) override;
  void type(const std::string& text) override;
  void moveTo(int64_t x, int64_t y) override;
  void button(const std::string& button, bool pressed) override;
  void scrollSideways(int64_t n) override;
};

// The backend every input operation uses: the one installed, else view-only.
// Installed only before the server starts, or by tests; nullptr goes back
// to view-only.
InputBackend& inputBackend();
void setInputBackend(std::unique_ptr<InputBackend> backend);

// The operations the dispatcher calls; each goes to inputBackend().
void inputMove(int64_t dx, int64_t dy);
void inputClickAt(int64_t x, int64_t y);
void inputClick(const std::string& button, bool isDouble);
void inputScroll(int64_t n);
void inputKey(const std::string& name);
void inputHotkey(const std::vector<std::string>& names);
void inputType(const std::string& text);
void inputMoveTo(int64_t x, int64_t y);
void inputButton(const std::string& button, bool pressed);
void inputScrollSideways(int64_t n);

}  // namespace kovi
