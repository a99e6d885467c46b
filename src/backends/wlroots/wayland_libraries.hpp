#pragma once
// libwayland-client, opened when the probe runs (core/library.hpp), and
// libxkbcommon (desktop/xkb_library.hpp). Include this before any protocol
// header and instead of <wayland-client.h> and <xkbcommon/xkbcommon.h>: the
// protocols' inline requests then call through the table as well. The
// interfaces those requests name (wl_output_interface, wl_seat_interface, …)
// are the build's own, generated from wayland.xml like the other protocols.
#include <wayland-client-core.h>

#include "core/library.hpp"
#include "desktop/xkb_library.hpp"

namespace kovi::wl {

#define KOVI_WAYLAND(F)                                                                                  \
  F(wl_display_connect) F(wl_display_disconnect) F(wl_display_get_fd) F(wl_display_get_error)           \
  F(wl_display_flush) F(wl_display_roundtrip) F(wl_display_dispatch_pending) F(wl_display_prepare_read) \
  F(wl_display_read_events) F(wl_display_cancel_read) F(wl_proxy_marshal_flags) F(wl_proxy_add_listener) \
  F(wl_proxy_destroy) F(wl_proxy_get_version) F(wl_proxy_set_user_data) F(wl_proxy_get_user_data)
struct Wayland {
  static constexpr LibraryPackage package{"libwayland-client.so.0", "libwayland-client0", "libwayland-client",
                                          "wayland"};
  KOVI_LIBRARY_TABLE(KOVI_WAYLAND)
};

}  // namespace kovi::wl

#define wl_display_connect KOVI_FROM(::kovi::wl::Wayland, wl_display_connect)
#define wl_display_disconnect KOVI_FROM(::kovi::wl::Wayland, wl_display_disconnect)
#define wl_display_get_fd KOVI_FROM(::kovi::wl::Wayland, wl_display_get_fd)
#define wl_display_get_error KOVI_FROM(::kovi::wl::Wayland, wl_display_get_error)
#define wl_display_flush KOVI_FROM(::kovi::wl::Wayland, wl_display_flush)
#define wl_display_roundtrip KOVI_FROM(::kovi::wl::Wayland, wl_display_roundtrip)
#define wl_display_dispatch_pending KOVI_FROM(::kovi::wl::Wayland, wl_display_dispatch_pending)
#define wl_display_prepare_read KOVI_FROM(::kovi::wl::Wayland, wl_display_prepare_read)
#define wl_display_read_events KOVI_FROM(::kovi::wl::Wayland, wl_display_read_events)
#define wl_display_cancel_read KOVI_FROM(::kovi::wl::Wayland, wl_display_cancel_read)
#define wl_proxy_marshal_flags KOVI_FROM(::kovi::wl::Wayland, wl_proxy_marshal_flags)
#define wl_proxy_add_listener KOVI_FROM(::kovi::wl::Wayland, wl_proxy_add_listener)
#define wl_proxy_destroy KOVI_FROM(::kovi::wl::Wayland, wl_proxy_destroy)
#define wl_proxy_get_version KOVI_FROM(::kovi::wl::Wayland, wl_proxy_get_version)
#define wl_proxy_set_user_data KOVI_FROM(::kovi::wl::Wayland, wl_proxy_set_user_data)
#define wl_proxy_get_user_data KOVI_FROM(::kovi::wl::Wayland, wl_proxy_get_user_data)

// The core protocol's requests, now through the table.
#include <wayland-client-protocol.h>
