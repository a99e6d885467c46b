/*
 * Builds the keymap of a virtual keyboard and tracks its modifier state. A key's position in keys_
 * fixes its keycode, so the lookups, isModifier() and the generated text all rest on that order:
 * modifiers, other fixed keys, then extras added by cover(). Each change to keys_ ends in
 * rebuild(), which compiles the text anew and starts a fresh state with nothing pressed.
 */
#include "backends/wlroots/keymap.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kovi {

namespace {

struct ContextFree {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct StateFree {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
struct CharsFree {
  void operator()(char* p) const { std::free(p); }
};

// The modifier keys come first; their positions name them in modifier_map.
constexpr std::array<std::pair<xkb_keysym_t, const char*>, 4> modifierKeys = {{
    {XKB_KEY_Shift_L, "Shift"},
    {XKB_KEY_Control_L, "Control"},
    {XKB_KEY_Alt_L, "Mod1"},
    {XKB_KEY_Super_L, "Mod4"},
}};

constexpr xkb_keysym_t namedKeys[] = {
    XKB_KEY_Return, XKB_KEY_Escape, XKB_KEY_BackSpace, XKB_KEY_Tab, XKB_KEY_Up, XKB_KEY_Down,
    XKB_KEY_Left, XKB_KEY_Right, XKB_KEY_space, XKB_KEY_Delete, XKB_KEY_Home, XKB_KEY_End,
    XKB_KEY_Prior, XKB_KEY_Next, XKB_KEY_Insert, XKB_KEY_XF86AudioPlay, XKB_KEY_XF86AudioNext,
    XKB_KEY_XF86AudioPrev, XKB_KEY_XF86AudioMute, XKB_KEY_XF86AudioRaiseVolume,
    XKB_KEY_XF86AudioLowerVolume,
};

// Unicode keysyms without a name of their own come out as U and the hex code point, such as
// U1F600, which the keymap parser reads back. A keysym that is not valid gives an empty string.
std::string keysymText(xkb_keysym_t sym) {
  char name[64];
  if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return {};
  return name;
}

}  // namespace

struct VirtualKeymap::Compiled {
  std::unique_ptr<xkb_context, ContextFree> context;
  std::unique_ptr<xkb_keymap, KeymapFree> keymap;
  std::unique_ptr<xkb_state, StateFree> state;
};

VirtualKeymap::VirtualKeymap() : compiled_(std::make_unique<Compiled>()) {
  compiled_->context.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  // Modifiers must go in first, as isModifier() and the modifier_map lines use their positions.
  // The fixed part is 4 modifiers, 26 letters, 10 digits and 21 named keys, 61 in all.
  for (const auto& [sym, mod] : modifierKeys) keys_.push_back({sym});
  for (char c = 'a'; c <= 'z'; ++c)
    keys_.push_back({static_cast<xkb_keysym_t>(c), static_cast<xkb_keysym_t>(c - 'a' + 'A')});
  for (char c = '0'; c <= '9'; ++c) keys_.push_back({static_cast<xkb_keysym_t>(c)});
  for (xkb_keysym_t sym : namedKeys) keys_.push_back({sym});
  fixedKeys_ = keys_.size();
  rebuild();
}

// Defined here because unique_ptr needs the complete Compiled to delete it.
VirtualKeymap::~VirtualKeymap() = default;

size_t VirtualKeymap::spareKeys() const { return lastKeycode - firstKeycode + 1 - fixedKeys_; }

// Makes each of `syms` reachable without Shift, adding a key for those that are not. Usually
// extras are appended and earlier codes stay; when room runs out, the old extras go and their
// codes get new meanings, so look codes up again after each call. On false only the fixed keys
// remain.
bool VirtualKeymap::cover(std::span<const xkb_keysym_t> syms) {
  std::vector<xkb_keysym_t> missing;
  for (xkb_keysym_t s : syms)
    if (!firstLevelKey(s) && std::find(missing.begin(), missing.end(), s) == missing.end())
      missing.push_back(s);
  if (missing.empty()) return true;
  if (keys_.size() + missing.size() > fixedKeys_ + spareKeys()) {
    // No room beside the earlier extras: start again from what `syms` need.
    keys_.resize(fixedKeys_);
    // Counted again, since some of `syms` may have been covered by the extras just dropped.
    missing.clear();
    for (xkb_keysym_t s : syms)
      if (!firstLevelKey(s) && std::find(missing.begin(), missing.end(), s) == missing.end())
        missing.push_back(s);
    if (missing.size() > spareKeys()) {
      rebuild();
      return false;
    }
  }
  for (xkb_keysym_t s : missing) keys_.push_back({s});
  rebuild();
  return true;
}

std::optional<uint32_t> VirtualKeymap::firstLevelKey(xkb_keysym_t sym) const {
  // XKB keycodes are evdev codes plus 8, hence the subtraction. 'a' sits at index 4, giving
  // firstKeycode - 4; 'A' is only on that key's second level and is not found here.
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i].front() == sym) return static_cast<uint32_t>(i + firstKeycode - 8);
  return std::nullopt;
}

// Also finds second-level symbols: 'A' gives the key of 'a', which types it only while Shift is
// down.
std::optional<uint32_t> VirtualKeymap::anyLevelKey(xkb_keysym_t sym) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (std::find(keys_[i].begin(), keys_[i].end(), sym) != keys_[i].end())
      return static_cast<uint32_t>(i + firstKeycode - 8);
  return std::nullopt;
}

bool VirtualKeymap::isModifier(uint32_t evdevCode) const {
  // Wraps round for a code below firstKeycode; the first test in the return rejects that case.
  size_t index = evdevCode + 8 - firstKeycode;
  return evdevCode + 8 >= firstKeycode && index < modifierKeys.size();
}

ModifierState VirtualKeymap::keyEvent(uint32_t evdevCode, bool pressed) {
  xkb_state* st = compiled_->state.get();
  // No state exists when the keymap did not compile; the result is then a default ModifierState.
  if (!st) return {};
  xkb_state_update_key(st, evdevCode + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
  return {xkb_state_serialize_mods(st, XKB_STATE_MODS_DEPRESSED),
          xkb_state_serialize_mods(st, XKB_STATE_MODS_LATCHED),
          xkb_state_serialize_mods(st, XKB_STATE_MODS_LOCKED),
          xkb_state_serialize_layout(st, XKB_STATE_LAYOUT_EFFECTIVE)};
}

void VirtualKeymap::rebuild() {
  std::string src = "xkb_keymap {\nxkb_keycodes \"kovi\" {\nminimum = 8;\nmaximum = 255;\n";
  for (size_t i = 0; i < keys_.size(); ++i) {
    auto code = std::to_string(i + firstKeycode);
    src += "<K" + code + "> = " + code + ";\n";
  }
  src += "};\nxkb_types \"kovi\" { include \"complete\" };\n";
  src += "xkb_compat \"kovi\" { include \"complete\" };\nxkb_symbols \"kovi\" {\n";
  for (size_t i = 0; i < keys_.size(); ++i) {
    src += "key <K" + std::to_string(i + firstKeycode) + "> { [ ";
    // The key for 'a' becomes "{ [ a, A ] }", one symbol per level.
    for (size_t l = 0; l < keys_[i].size(); ++l) src += (l ? ", " : "") + keysymText(keys_[i][l]);
    src += " ] };\n";
  }
  for (size_t i = 0; i < modifierKeys.size(); ++i)
    src += std::string("modifier_map ") + modifierKeys[i].second + " { <K" +
           std::to_string(i + firstKeycode) + "> };\n";
  src += "};\n};\n";

  // Cleared before compiling, so a failure leaves an empty text_ and no state rather than a keymap
  // that no longer matches keys_.
  compiled_->state.reset();
  compiled_->keymap.reset();
  text_.clear();
  if (!compiled_->context) return;
  compiled_->keymap.reset(xkb_keymap_new_from_string(compiled_->context.get(), src.c_str(),
                                                     XKB_KEYMAP_FORMAT_TEXT_V1,
                                                     XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!compiled_->keymap) return;
  compiled_->state.reset(xkb_state_new(compiled_->keymap.get()));
  // The compositor gets the compiled text, which includes nothing, so it
  // needs no keymap files of its own.
  std::unique_ptr<char, CharsFree> out(
      xkb_keymap_get_as_string(compiled_->keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1));
  if (out) text_ = out.get();
}

}  // namespace kovi
