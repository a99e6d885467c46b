// Key names and typed text as keysyms, one mapping for every backend that
// presses keys by keysym.
#include "desktop/keysym.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>


namespace kovi {
namespace {

TEST(Keysyms, KeyNamesAsThePageSendsThem) {
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {
      // Through keyNames first.
      {"enter", XKB_KEY_Return},        {"esc", XKB_KEY_Escape},
      {"backspace", XKB_KEY_BackSpace}, {"tab", XKB_KEY_Tab},
      {"left", XKB_KEY_Left},           {"space", XKB_KEY_space},
      {"playpause", XKB_KEY_XF86AudioPlay}, {"volumemute", XKB_KEY_XF86AudioMute},
      {"delete", XKB_KEY_Delete},       {"f5", XKB_KEY_F5},
      {"f11", XKB_KEY_F11},             {"lock", XKB_KEY_XF86ScreenSaver},
      // xdotool's modifier names, in any case.
      {"ctrl", XKB_KEY_Control_L},      {"control", XKB_KEY_Control_L},
      {"CTRL", XKB_KEY_Control_L},      {"alt", XKB_KEY_Alt_L},
      {"shift", XKB_KEY_Shift_L},       {"super", XKB_KEY_Super_L},
      {"Meta", XKB_KEY_Meta_L},
      // Keysym names, exact.
      {"Return", XKB_KEY_Return},       {"F5", XKB_KEY_F5},
      {"XF86AudioPlay", XKB_KEY_XF86AudioPlay}, {"minus", XKB_KEY_minus},
      {"k", XKB_KEY_k},                 {"K", XKB_KEY_K},
      // One printable character.
      {"1", XKB_KEY_1},                 {"-", XKB_KEY_minus},
      {"\xC3\xA9", XKB_KEY_eacute},     {"\xE2\x82\xAC", XKB_KEY_EuroSign},
      // Nothing.
      {"Enter", std::nullopt},          {"", std::nullopt},
      {"nosuchkey", std::nullopt},      {"ab", std::nullopt},
      {"\xC3", std::nullopt},           {"\x1b", std::nullopt},
      {"\xC2\x9B", std::nullopt},
  };
  for (const auto& [name, sym] : cases) EXPECT_EQ(keysymOfKey(name), sym) << name;
  // Every name the page can send.
  for (const auto& [page, x] : keyNames) EXPECT_TRUE(keysymOfKey(page)) << page;
}

TEST(Keysyms, TextInOrderAndWhatMayBeLost) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint32_t> syms;
    std::u32string outside, unsent;
  };
  const std::vector<Case> cases = {
      {"ascii", "Hi z", {'H', 'i', ' ', 'z'}, U"", U""},
      {"line breaks", "a\nb\r\nc\rd\te",
       {'a', XKB_KEY_Return, 'b', XKB_KEY_Return, 'c', XKB_KEY_Return, 'd', XKB_KEY_Tab, 'e'}, U"", U""},
      {"latin-1 and beyond", "\xC3\xA9\xE2\x82\xAC", {XKB_KEY_eacute, XKB_KEY_EuroSign}, U"\u00E9\u20AC", U""},
      {"emoji: a Unicode keysym", "\xF0\x9F\x98\x80", {0x0100'0000 + 0x1F600}, U"\U0001F600", U""},
      {"controls", "a\x01\x1b\x7f" "b", {'a', 'b'}, U"", U"\x01\x1b\x7f"},
      {"C1 control", "\xC2\x85", {}, U"", U"\x85"},
      {"broken UTF-8", "a\xC3" "b\xFF", {'a', 'b'}, U"", U"\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", {}, U"", U"\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", {}, U"", U"\uFFFD\uFFFD\uFFFD"},
      {"empty", "", {}, U"", U""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypedText t = typedKeysyms(c.text);
    EXPECT_EQ(t.keysyms, c.syms);
    EXPECT_EQ(t.outsideAscii, c.outside);
    EXPECT_EQ(t.unsent, c.unsent);
  }
}

}  // namespace
}  // namespace kovi
