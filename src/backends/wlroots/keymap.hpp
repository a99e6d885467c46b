#pragma once
// The virtual keyboard's own keymap. The compositor reads keys through the
// keymap the keyboard sends, so any character (é, €, emoji) can be typed by
// giving it a key of its own, whatever the person's layout.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backends/wlroots/wayland_libraries.hpp"

namespace kovi {

struct ModifierState {
  uint32_t depressed = 0, latched = 0, locked = 0, group = 0;
  bool operator==(const ModifierState&) const = default;
};

class VirtualKeymap {
 public:
  // Keycodes stay within X11's 8..255, so that clients of XWayland get them.
  static constexpr uint32_t firstKeycode = 9;
  static constexpr uint32_t lastKeycode = 255;

  // Modifiers, letters (both cases on one key, as on a keyboard), digits and
  // the named keys the page uses are always there.
  VirtualKeymap();
  ~VirtualKeymap();
  VirtualKeymap(const VirtualKeymap&) = delete;
  VirtualKeymap& operator=(const VirtualKeymap&) = delete;

  // How many keysyms beyond the fixed keys fit at once.
  size_t spareKeys() const;

  // Makes every keysym of `syms` reachable at the first level of a key.
  // Keysyms added earlier stay while there is room; false when `syms`
  // alone need more than spareKeys(). Changes text() when it adds a key.
  bool cover(std::span<const xkb_keysym_t> syms);

  // The evdev code (xkb keycode - 8) whose first level is `sym`.
  std::optional<uint32_t> firstLevelKey(xkb_keysym_t sym) const;
  // The evdev code that gives `sym` at any level (shift+n is N).
  std::optional<uint32_t> anyLevelKey(xkb_keysym_t sym) const;
  bool isModifier(uint32_t evdevCode) const;

  // The keymap as the keyboard sends it: xkb text, self-contained.
  const std::string& text() const { return text_; }

  // The modifiers after pressing or releasing `evdevCode`, as a real keyboard
  // would report them; the state starts empty with each new keymap.
  ModifierState keyEvent(uint32_t evdevCode, bool pressed);

 private:
  struct Compiled;
  void rebuild();

  std::vector<std::vector<xkb_keysym_t>> keys_;  // index + firstKeycode = xkb keycode
  size_t fixedKeys_ = 0;
  std::string text_;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace kovi
