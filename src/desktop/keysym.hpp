#pragma once
// The page's key names, xdotool's on every backend, and key names and typed
// text as X keysyms for the backends that press keys by keysym (the wlroots
// virtual keyboard, the desktop portal).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovi {

// The page's names of keys that xdotool spells otherwise.
extern const std::map<std::string, std::string> keyNames;
// A name through keyNames: its row's value, or the name itself.
std::string xKey(const std::string& name);

// The keysym of a key name as the page sends it: through keyNames first,
// then xdotool's modifier names ("ctrl", "control", "alt", "shift",
// "super", "meta", in any case), any keysym name ("Return", "F5",
// "XF86AudioPlay", "k"), or one printable character; nothing when unknown.
std::optional<uint32_t> keysymOfKey(const std::string& name);

struct TypedText {
  // What typing the text presses, in order: a line feed (or CR LF, or a
  // lone CR) is Return, a tab is Tab.
  std::vector<uint32_t> keysyms;
  // Characters sent as keysyms that GNOME 43 and KWin 5.27 drop when the
  // laptop's layout has no key for them (everything outside ASCII).
  std::u32string outsideAscii;
  // Characters with no keysym (controls; U+FFFD for a byte that is not
  // UTF-8): not typed.
  std::u32string unsent;
};
TypedText typedKeysyms(std::string_view text);

}  // namespace kovi
