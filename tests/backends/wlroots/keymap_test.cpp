// The virtual keyboard's keymap, read back the way a compositor reads it: the
// sent text compiled by a context of its own.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "backends/wlroots/keymap.hpp"
#include "desktop/keysym.hpp"

namespace kovi {
namespace {

// Compiles the sent text in a separate context without include paths, so the text must stand on
// its own. The members are declared in the order they are built from each other, and they are
// freed in reverse. If the text does not compile, keymap and state stay null, so a test must check
// keymap before it uses the methods.
struct Compositor {
  explicit Compositor(const std::string& text)
      : context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES), xkb_context_unref),
        keymap(xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                          XKB_KEYMAP_COMPILE_NO_FLAGS),
               xkb_keymap_unref),
        state(keymap ? xkb_state_new(keymap.get()) : nullptr, xkb_state_unref) {}

  // What a client reads from one key with these modifiers down.
  std::string utf8(uint32_t evdevCode, const ModifierState& mods = {}) {
    // Sets the whole modifier state anew, so nothing carries over from an earlier call.
    xkb_state_update_mask(state.get(), mods.depressed, mods.latched, mods.locked, 0, 0, mods.group);
    char buf[16];
    // XKB keycodes are evdev codes plus 8.
    xkb_state_key_get_utf8(state.get(), evdevCode + 8, buf, sizeof buf);
    return buf;
  }
  // Clears all modifiers first, so the result is what the key gives when pressed alone.
  xkb_keysym_t sym(uint32_t evdevCode) {
    xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, 0);
    return xkb_state_key_get_one_sym(state.get(), evdevCode + 8);
  }
  // Turns a modifier's index into its bit: index 2 gives 4.
  uint32_t mask(const char* mod) { return 1u << xkb_keymap_mod_get_index(keymap.get(), mod); }

  std::unique_ptr<xkb_context, void (*)(xkb_context*)> context;
  std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap;
  std::unique_ptr<xkb_state, void (*)(xkb_state*)> state;
};

TEST(VirtualKeymap, SentTextTypesCharactersOutsideAnyLayout) {
  VirtualKeymap km;
  // A hex escape takes in every hex digit that follows; z is not one, so it can stand right after
  // \x80.
  const std::string text = "Hy\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xC3\xB1";  // Hyé€😀zñ
  auto syms = typedKeysyms(text).keysyms;
  // The extra keys have to be added before the text is taken, or the compiled keymap would lack
  // them.
  ASSERT_TRUE(km.cover(syms));
  Compositor c(km.text());
  ASSERT_TRUE(c.keymap) << km.text();
  std::string typed;
  std::set<uint32_t> used;
  for (xkb_keysym_t s : syms) {
    auto key = km.firstLevelKey(s);
    ASSERT_TRUE(key) << s;
    // The key is an evdev code and the limits are XKB keycodes, hence the 8.
    EXPECT_GE(*key + 8, VirtualKeymap::firstKeycode);
    EXPECT_LE(*key + 8, VirtualKeymap::lastKeycode);
    EXPECT_EQ(c.sym(*key), s);
    typed += c.utf8(*key);
    used.insert(*key);
  }
  EXPECT_EQ(typed, text);
  // Seven different characters must use seven keys.
  EXPECT_EQ(used.size(), syms.size());
}

TEST(VirtualKeymap, ModifiersReportAsAKeyboardWould) {
  VirtualKeymap km;
  Compositor c(km.text());
  ASSERT_TRUE(c.keymap);
  auto ctrl = km.firstLevelKey(XKB_KEY_Control_L), shift = km.firstLevelKey(XKB_KEY_Shift_L);
  auto alt = km.firstLevelKey(XKB_KEY_Alt_L), n = km.anyLevelKey(XKB_KEY_N);
  ASSERT_TRUE(ctrl && shift && alt && n);
  EXPECT_TRUE(km.isModifier(*ctrl) && km.isModifier(*shift) && km.isModifier(*alt));
  EXPECT_FALSE(km.isModifier(*n));
  // Both cases of the letter sit on one key, and shift picks between them.
  EXPECT_EQ(n, km.firstLevelKey(XKB_KEY_n));

  EXPECT_EQ(km.keyEvent(*ctrl, true).depressed, c.mask(XKB_MOD_NAME_CTRL));
  auto both = km.keyEvent(*shift, true);
  // keyEvent keeps track of what is held, so ctrl from the line before is still in the mask. The
  // calls below depend on this order.
  EXPECT_EQ(both.depressed, c.mask(XKB_MOD_NAME_CTRL) | c.mask(XKB_MOD_NAME_SHIFT));
  // shift+n is N, as on a keyboard.
  EXPECT_EQ(c.utf8(*n, {.depressed = c.mask(XKB_MOD_NAME_SHIFT)}), "N");
  EXPECT_EQ(km.keyEvent(*ctrl, false).depressed, c.mask(XKB_MOD_NAME_SHIFT));
  EXPECT_EQ(km.keyEvent(*shift, false), ModifierState{});
  EXPECT_EQ(km.keyEvent(*alt, true).depressed, c.mask(XKB_MOD_NAME_ALT));
}

TEST(VirtualKeymap, ExtraKeysStayWhileThereIsRoomAndStartOverWhenFull) {
  VirtualKeymap km;
  const size_t spare = km.spareKeys();
  ASSERT_GE(spare, 150u);
  // A keysym for a Unicode character is 0x01000000 plus its code point. These start at U+4E00, so
  // no fixed key gives them.
  auto unicode = [](size_t from, size_t count) {
    std::vector<xkb_keysym_t> v;
    for (size_t i = 0; i < count; ++i) v.push_back(static_cast<xkb_keysym_t>(0x01004E00 + from + i));
    return v;
  };
  const std::string fixedText = km.text();
  // Keysyms the fixed keys already give change nothing.
  std::vector<xkb_keysym_t> plain = {XKB_KEY_a, XKB_KEY_Return, XKB_KEY_5};
  ASSERT_TRUE(km.cover(plain));
  EXPECT_EQ(km.text(), fixedText);

  ASSERT_TRUE(km.cover(unicode(0, 10)));
  auto first = km.firstLevelKey(0x01004E00);
  ASSERT_TRUE(km.cover(unicode(10, spare - 10)));  // exactly full
  // Adding keys must not move the earlier ones while there is room.
  EXPECT_EQ(km.firstLevelKey(0x01004E00), first);

  // One more: the earlier extras go, the new set fits.
  ASSERT_TRUE(km.cover(unicode(spare, 5)));
  EXPECT_FALSE(km.firstLevelKey(0x01004E00));
  EXPECT_TRUE(km.firstLevelKey(static_cast<xkb_keysym_t>(0x01004E00 + spare + 4)));
  EXPECT_TRUE(km.firstLevelKey(XKB_KEY_a));

  // One more than fits even in an empty set of extras, so it must be turned down.
  EXPECT_FALSE(km.cover(unicode(0, spare + 1)));
  Compositor c(km.text());
  EXPECT_TRUE(c.keymap);  // still a keymap the compositor takes
}

}  // namespace
}  // namespace kovi
