/*
 * Routes the video code's GLib, GObject and GStreamer calls through one function table per shared
 * library. Each list macro names the functions wanted from a library, and the struct after it
 * builds its table from that list beside the library's package names. The defines at the end turn
 * each listed name into a use of its table, so callers keep the ordinary call syntax. They must
 * stay last: the real headers and the lists need the plain names. A new function needs both a list
 * entry and a define; without the define, a call binds the real symbol.
 */
#pragma once
// GStreamer, GLib's object system and the SDP and WebRTC helpers of
// GStreamer's plugin libraries, opened when video is first asked for
// (core/library.hpp). Include this instead of <gst/gst.h>: it maps each name
// onto its library's table. The headers' inline helpers (gst_buffer_unref
// and the like) would bind the real symbols, so this folder calls
// gst_mini_object_unref itself.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "core/library.hpp"

namespace kovi::video {

// Applies F to each name, so one list can serve whatever the table macro has to generate per
// function. These two free what other libraries here hand out, such as the error and debug text
// from gst_message_parse_error.
#define KOVI_GLIB(F) F(g_free) F(g_error_free)
struct Glib {
  // The shared object's name comes first, then the packages that contain it as Debian, Fedora and
  // Arch name them.
  static constexpr LibraryPackage package{"libglib-2.0.so.0", "libglib2.0-0", "glib2", "glib2"};
  KOVI_LIBRARY_TABLE(KOVI_GLIB)
};

// g_error_get_type belongs here although GError is GLib's: the type registration lives in the
// GObject library. g_object_set is variadic and reads name and value pairs until a null name.
#define KOVI_GOBJECT(F) F(g_object_set) F(g_signal_connect_data) F(g_signal_emit_by_name) F(g_error_get_type)
struct Gobject {
  static constexpr LibraryPackage package{"libgobject-2.0.so.0", "libglib2.0-0", "glib2", "glib2"};
  KOVI_LIBRARY_TABLE(KOVI_GOBJECT)
};

// References from gst_bin_get_by_name, gst_element_get_bus and gst_registry_lookup_feature are the
// caller's, given back with gst_object_unref. Buffers, promises and messages are mini objects and
// need gst_mini_object_unref instead. The reply from gst_promise_get_reply belongs to its promise,
// so it must not be used after the promise is released.
#define KOVI_GST(F) \
  F(gst_init_check) F(gst_parse_launch) F(gst_bin_get_by_name) F(gst_element_set_state) \
  F(gst_element_get_state) F(gst_object_unref) F(gst_registry_get) F(gst_registry_lookup_feature) \
  F(gst_buffer_new_allocate) F(gst_buffer_fill) F(gst_mini_object_unref) F(gst_promise_new) \
  F(gst_promise_new_with_change_func) F(gst_promise_get_reply) F(gst_promise_wait) F(gst_structure_get) \
  F(gst_element_get_bus) F(gst_bus_pop_filtered) F(gst_message_parse_error)
struct Gst {
  static constexpr LibraryPackage package{"libgstreamer-1.0.so.0", "libgstreamer1.0-0", "gstreamer1",
                                          "gstreamer"};
  KOVI_LIBRARY_TABLE(KOVI_GST)
};

// The text from gst_sdp_message_as_text is the caller's to release with g_free, the message itself
// with gst_sdp_message_free.
#define KOVI_GST_SDP(F) F(gst_sdp_message_new_from_text) F(gst_sdp_message_as_text) F(gst_sdp_message_free)
struct GstSdp {
  static constexpr LibraryPackage package{"libgstsdp-1.0.so.0", "libgstreamer-plugins-base1.0-0",
                                          "gstreamer1-plugins-base", "gst-plugins-base-libs"};
  KOVI_LIBRARY_TABLE(KOVI_GST_SDP)
};

// A new session description takes over the SDP message it is given; freeing the description frees
// both, so the message must not be freed separately.
#define KOVI_GST_WEBRTC(F) \
  F(gst_webrtc_session_description_new) F(gst_webrtc_session_description_free) \
  F(gst_webrtc_session_description_get_type)
struct GstWebrtc {
  static constexpr LibraryPackage package{"libgstwebrtc-1.0.so.0", "libgstreamer-plugins-bad1.0-0",
                                          "gstreamer1-plugins-bad-free", "gst-plugins-bad-libs"};
  KOVI_LIBRARY_TABLE(KOVI_GST_WEBRTC)
};

}  // namespace kovi::video

// The inner g_free is not expanded again, because a macro's own name is left alone within its
// expansion; KOVI_FROM therefore receives the plain name. The same holds for each define below.
#define g_free KOVI_FROM(::kovi::video::Glib, g_free)
#define g_error_free KOVI_FROM(::kovi::video::Glib, g_error_free)
#define g_object_set KOVI_FROM(::kovi::video::Gobject, g_object_set)
// g_signal_connect is itself a macro over this function, so code that writes the shorter form goes
// through the table too.
#define g_signal_connect_data KOVI_FROM(::kovi::video::Gobject, g_signal_connect_data)
#define g_signal_emit_by_name KOVI_FROM(::kovi::video::Gobject, g_signal_emit_by_name)
#define gst_init_check KOVI_FROM(::kovi::video::Gst, gst_init_check)
#define gst_parse_launch KOVI_FROM(::kovi::video::Gst, gst_parse_launch)
#define gst_bin_get_by_name KOVI_FROM(::kovi::video::Gst, gst_bin_get_by_name)
#define gst_element_set_state KOVI_FROM(::kovi::video::Gst, gst_element_set_state)
#define gst_element_get_state KOVI_FROM(::kovi::video::Gst, gst_element_get_state)
#define gst_object_unref KOVI_FROM(::kovi::video::Gst, gst_object_unref)
#define gst_registry_get KOVI_FROM(::kovi::video::Gst, gst_registry_get)
#define gst_registry_lookup_feature KOVI_FROM(::kovi::video::Gst, gst_registry_lookup_feature)
#define gst_buffer_new_allocate KOVI_FROM(::kovi::video::Gst, gst_buffer_new_allocate)
#define gst_buffer_fill KOVI_FROM(::kovi::video::Gst, gst_buffer_fill)
#define gst_mini_object_unref KOVI_FROM(::kovi::video::Gst, gst_mini_object_unref)
#define gst_promise_new KOVI_FROM(::kovi::video::Gst, gst_promise_new)
#define gst_promise_new_with_change_func KOVI_FROM(::kovi::video::Gst, gst_promise_new_with_change_func)
#define gst_promise_get_reply KOVI_FROM(::kovi::video::Gst, gst_promise_get_reply)
#define gst_promise_wait KOVI_FROM(::kovi::video::Gst, gst_promise_wait)
#define gst_structure_get KOVI_FROM(::kovi::video::Gst, gst_structure_get)
#define gst_element_get_bus KOVI_FROM(::kovi::video::Gst, gst_element_get_bus)
#define gst_bus_pop_filtered KOVI_FROM(::kovi::video::Gst, gst_bus_pop_filtered)
#define gst_message_parse_error KOVI_FROM(::kovi::video::Gst, gst_message_parse_error)
#define gst_sdp_message_new_from_text KOVI_FROM(::kovi::video::GstSdp, gst_sdp_message_new_from_text)
#define gst_sdp_message_as_text KOVI_FROM(::kovi::video::GstSdp, gst_sdp_message_as_text)
#define gst_sdp_message_free KOVI_FROM(::kovi::video::GstSdp, gst_sdp_message_free)
#define gst_webrtc_session_description_new KOVI_FROM(::kovi::video::GstWebrtc, gst_webrtc_session_description_new)
#define gst_webrtc_session_description_free KOVI_FROM(::kovi::video::GstWebrtc, gst_webrtc_session_description_free)
// GST_TYPE_WEBRTC_SESSION_DESCRIPTION expands to a call of this function, so using that type
// constant needs this entry as well.
#define gst_webrtc_session_description_get_type KOVI_FROM(::kovi::video::GstWebrtc, gst_webrtc_session_description_get_type)
// Needed for G_TYPE_ERROR, which expands to a call of it; the table is Gobject, not Glib.
#define g_error_get_type KOVI_FROM(::kovi::video::Gobject, g_error_get_type)
