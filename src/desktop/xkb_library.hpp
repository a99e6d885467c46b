#pragma once
// libxkbcommon, opened on first use (core/library.hpp): keysyms for the
// Wayland backends and the wlroots keyboard's keymap. Include this instead of
// <xkbcommon/xkbcommon.h>: it maps each name onto the library's table.
#include <xkbcommon/xkbcommon.h>

#include "core/library.hpp"

namespace kovi {

#define KOVI_XKB(F)                                                                                          \
  F(xkb_context_new) F(xkb_context_unref) F(xkb_keymap_new_from_string) F(xkb_keymap_get_as_string)          \
  F(xkb_keymap_unref) F(xkb_state_new) F(xkb_state_unref) F(xkb_state_update_key) F(xkb_state_serialize_mods) \
  F(xkb_state_serialize_layout) F(xkb_keysym_get_name) \
  F(xkb_keysym_from_name) F(xkb_utf32_to_keysym)
struct XkbCommon {
  static constexpr LibraryPackage package{"libxkbcommon.so.0", "libxkbcommon0", "libxkbcommon", "libxkbcommon"};
  KOVI_LIBRARY_TABLE(KOVI_XKB)
};

}  // namespace kovi

#define xkb_context_new KOVI_FROM(::kovi::XkbCommon, xkb_context_new)
#define xkb_context_unref KOVI_FROM(::kovi::XkbCommon, xkb_context_unref)
#define xkb_keymap_new_from_string KOVI_FROM(::kovi::XkbCommon, xkb_keymap_new_from_string)
#define xkb_keymap_get_as_string KOVI_FROM(::kovi::XkbCommon, xkb_keymap_get_as_string)
#define xkb_keymap_unref KOVI_FROM(::kovi::XkbCommon, xkb_keymap_unref)
#define xkb_state_new KOVI_FROM(::kovi::XkbCommon, xkb_state_new)
#define xkb_state_unref KOVI_FROM(::kovi::XkbCommon, xkb_state_unref)
#define xkb_state_update_key KOVI_FROM(::kovi::XkbCommon, xkb_state_update_key)
#define xkb_state_serialize_mods KOVI_FROM(::kovi::XkbCommon, xkb_state_serialize_mods)
#define xkb_state_serialize_layout KOVI_FROM(::kovi::XkbCommon, xkb_state_serialize_layout)
#define xkb_keysym_get_name KOVI_FROM(::kovi::XkbCommon, xkb_keysym_get_name)
#define xkb_keysym_from_name KOVI_FROM(::kovi::XkbCommon, xkb_keysym_from_name)
#define xkb_utf32_to_keysym KOVI_FROM(::kovi::XkbCommon, xkb_utf32_to_keysym)
