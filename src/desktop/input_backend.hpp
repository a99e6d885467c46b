#pragma once
// The pointer and keyboard operations behind one interface, so that the
// session's input path (xdotool on X11, virtual devices on Wayland) is chosen
// once at start and the callers never know which one runs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kovi {

class InputBackend {
 public:
  virtual ~InputBackend() = default;
  virtual void move(int64_t dx, int64_t dy) = 0;
  // Absolute position in root (X11) or layout (Wayland) pixels.
  virtual void clickAt(int64_t x, int64_t y) = 0;
  virtual void click(const std::string& button, bool isDouble) = 0;
  virtual void scroll(int64_t n) = 0;
  virtual void key(const std::string& name) = 0;
  virtual void hotkey(const std::vector<std::string>& names) = 0;
  virtual void type(const std::string& text) = 0;
};

// The backend every input operation uses: xdotool (or its "[sim]" lines)
// unless one was set. Set only before the server starts, or by tests;
// nullptr goes back to xdotool.
InputBackend& inputBackend();
void setInputBackend(std::unique_ptr<InputBackend> backend);

}  // namespace kovi
