/*
 * Lets PipeWire code keep the plain pw_ names while calls to the listed functions go through the
 * library's table, with no need to link against libpipewire. One list of names feeds the table,
 * and one define for each name leads its uses there. The order is part of the design: the real
 * header and the table come first and the defines last, since an earlier define would rewrite the
 * header's own declarations and the names handed to the table.
 */
#pragma once
// libpipewire (the portal's screen streams), opened when the probe runs
// (core/library.hpp), as sd-bus is (dbus/sdbus_library.hpp). Include this
// instead of <pipewire/pipewire.h>: it maps each name onto the library's
// table.
#include <pipewire/pipewire.h>

#include "core/library.hpp"

namespace kovi::portal {

// A name added here needs its define below as well: without one, a call still compiles against the
// header's declaration, but then wants the library at link time.
#define KOVI_PIPEWIRE(F) \
  F(pw_init) F(pw_context_new) F(pw_context_connect_fd) F(pw_context_destroy) F(pw_core_disconnect) \
  F(pw_properties_new) F(pw_stream_new) F(pw_stream_add_listener) F(pw_stream_connect) \
  F(pw_stream_update_params) F(pw_stream_dequeue_buffer) F(pw_stream_queue_buffer) \
  F(pw_stream_set_error) F(pw_stream_destroy) F(pw_thread_loop_new) F(pw_thread_loop_get_loop) \
  F(pw_thread_loop_start) F(pw_thread_loop_stop) F(pw_thread_loop_lock) F(pw_thread_loop_unlock) \
  F(pw_thread_loop_destroy)
struct Pipewire {
  // Debian 13 and Ubuntu 24.04 renamed the package; the old name still
  // installs it there.
  static constexpr LibraryPackage package{"libpipewire-0.3.so.0", "libpipewire-0.3-0", "pipewire-libs",
                                          "libpipewire"};
  KOVI_LIBRARY_TABLE(KOVI_PIPEWIRE)
};

}  // namespace kovi::portal

// The preprocessor does not expand a name again inside its own define, so KOVI_FROM receives the
// plain pw_init. Having no parameters, these defines also catch a name used without a call.
#define pw_init KOVI_FROM(::kovi::portal::Pipewire, pw_init)
#define pw_context_new KOVI_FROM(::kovi::portal::Pipewire, pw_context_new)
#define pw_context_connect_fd KOVI_FROM(::kovi::portal::Pipewire, pw_context_connect_fd)
#define pw_context_destroy KOVI_FROM(::kovi::portal::Pipewire, pw_context_destroy)
#define pw_core_disconnect KOVI_FROM(::kovi::portal::Pipewire, pw_core_disconnect)
#define pw_properties_new KOVI_FROM(::kovi::portal::Pipewire, pw_properties_new)
#define pw_stream_new KOVI_FROM(::kovi::portal::Pipewire, pw_stream_new)
#define pw_stream_add_listener KOVI_FROM(::kovi::portal::Pipewire, pw_stream_add_listener)
#define pw_stream_connect KOVI_FROM(::kovi::portal::Pipewire, pw_stream_connect)
#define pw_stream_update_params KOVI_FROM(::kovi::portal::Pipewire, pw_stream_update_params)
#define pw_stream_dequeue_buffer KOVI_FROM(::kovi::portal::Pipewire, pw_stream_dequeue_buffer)
#define pw_stream_queue_buffer KOVI_FROM(::kovi::portal::Pipewire, pw_stream_queue_buffer)
#define pw_stream_set_error KOVI_FROM(::kovi::portal::Pipewire, pw_stream_set_error)
#define pw_stream_destroy KOVI_FROM(::kovi::portal::Pipewire, pw_stream_destroy)
#define pw_thread_loop_new KOVI_FROM(::kovi::portal::Pipewire, pw_thread_loop_new)
#define pw_thread_loop_get_loop KOVI_FROM(::kovi::portal::Pipewire, pw_thread_loop_get_loop)
#define pw_thread_loop_start KOVI_FROM(::kovi::portal::Pipewire, pw_thread_loop_start)
#define pw_thread_loop_stop KOVI_FROM(::kovi::portal::Pipewire, pw_thread_loop_stop)
#define pw_thread_loop_lock KOVI_FROM(::kovi::portal::Pipewire, pw_thread_loop_lock)
#define pw_thread_loop_unlock KOVI_FROM(::kovi::portal::Pipewire, pw_thread_loop_unlock)
#define pw_thread_loop_destroy KOVI_FROM(::kovi::portal::Pipewire, pw_thread_loop_destroy)
