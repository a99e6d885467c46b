/*
 * Turns the page's key names and typed text into X keysyms. A key name is mapped by keyNames, then
 * tried as a modifier, as a keysym name and last as a single character, and the first match wins.
 * Typed text skips the names and is decoded character by character, with what has no keysym kept
 * apart.
 */
#include "desktop/keysym.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include "core/text.hpp"
#include "desktop/xkb_library.hpp"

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
    {"super", "super"},
    {"delete", "Delete"},
    {"f5", "F5"},
    {"f11", "F11"},
    // The key GNOME and KDE lock the screen with; no wlroots compositor binds it by itself.
    {"lock", "XF86ScreenSaver"},
};

std::string xKey(const std::string& name) {
  auto it = keyNames.find(name);
  return it == keyNames.end() ? name : it->second;
}
namespace {

// Without this test xkb_utf32_to_keysym would turn some controls into key presses, such as U+001B
// into Escape.
bool printable(char32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F); }

}  // namespace

std::optional<uint32_t> keysymOfKey(const std::string& name) {
  // xdotool's own names for the modifiers, which keyNames passes on.
  static const std::map<std::string, xkb_keysym_t> modifiers = {
      {"alt", XKB_KEY_Alt_L},   {"ctrl", XKB_KEY_Control_L}, {"control", XKB_KEY_Control_L},
      {"meta", XKB_KEY_Meta_L}, {"super", XKB_KEY_Super_L},  {"shift", XKB_KEY_Shift_L},
  };
  std::string x = xKey(name);
  if (x.empty()) return std::nullopt;
  // Only the modifier lookup ignores case; the keysym lookup below needs the name as it stands,
  // since "a" and "A" are different keysyms.
  std::string lower = x;
  for (char& c : lower) c = asciiLower(c);
  if (auto it = modifiers.find(lower); it != modifiers.end()) return it->second;
  if (xkb_keysym_t sym = xkb_keysym_from_name(x.c_str(), XKB_KEYSYM_NO_FLAGS); sym != XKB_KEY_NoSymbol)
    return sym;
  Utf8Char one = decodeUtf8(x, 0);
  // The length test refuses longer unknown names: "é" passes, but "éa" decodes to a first
  // character shorter than the string.
  if (!one.valid || one.length != x.size() || !printable(one.value)) return std::nullopt;
  xkb_keysym_t sym = xkb_utf32_to_keysym(one.value);
  if (sym == XKB_KEY_NoSymbol) return std::nullopt;
  return sym;
}

TypedText typedKeysyms(std::string_view text) {
  TypedText out;
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = decodeUtf8(text, i);
    // Advancing first makes text[i] below the byte after this character, so "a\r\nb" gives a,
    // Return, b.
    i += c.length;
    uint32_t sym = XKB_KEY_NoSymbol;
    if (c.valid && c.value == '\r' && i < text.size() && text[i] == '\n') continue;  // CR LF is one line end
    if (c.valid && (c.value == '\n' || c.value == '\r'))
      sym = XKB_KEY_Return;
    else if (c.valid && c.value == '\t')
      sym = XKB_KEY_Tab;
    else if (c.valid && printable(c.value))
      sym = xkb_utf32_to_keysym(c.value);
    if (sym == XKB_KEY_NoSymbol) {
      out.unsent += c.value;  // U+FFFD for a broken byte
      continue;
    }
    if (c.value >= 0x80) out.outsideAscii += c.value;
    out.keysyms.push_back(sym);
  }
  return out;
}

}  // namespace kovi
