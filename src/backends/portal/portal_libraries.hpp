#pragma once
// libsystemd's sd-bus (the portal's D-Bus calls) and libpipewire (its screen
// streams), opened when the probe runs (core/library.hpp). Include this
// instead of <systemd/sd-bus.h> and <pipewire/pipewire.h>: it maps each name
// onto its library's table.
#include <pipewire/pipewire.h>
#include <systemd/sd-bus.h>

#include "core/library.hpp"

namespace kovi::portal {

#define KOVI_SDBUS(F) \
  F(sd_bus_add_match) F(sd_bus_call) F(sd_bus_call_method) F(sd_bus_error_free) \
  F(sd_bus_error_is_set) F(sd_bus_flush_close_unref) F(sd_bus_get_unique_name) F(sd_bus_match_signal) \
  F(sd_bus_message_append) F(sd_bus_message_append_basic) F(sd_bus_message_appendv) \
  F(sd_bus_message_close_container) F(sd_bus_message_enter_container) \
  F(sd_bus_message_exit_container) F(sd_bus_message_new_method_call) F(sd_bus_message_open_container) \
  F(sd_bus_message_peek_type) F(sd_bus_message_read) F(sd_bus_message_read_basic) \
  F(sd_bus_message_ref) F(sd_bus_message_skip) F(sd_bus_message_unref) F(sd_bus_negotiate_fds) \
  F(sd_bus_new) F(sd_bus_open_user) F(sd_bus_process) F(sd_bus_set_address) F(sd_bus_set_bus_client) \
  F(sd_bus_set_method_call_timeout) F(sd_bus_slot_unref) F(sd_bus_start) F(sd_bus_wait)
struct Sdbus {
  static constexpr LibraryPackage package{"libsystemd.so.0", "libsystemd0", "systemd-libs", "systemd-libs"};
  KOVI_LIBRARY_TABLE(KOVI_SDBUS)
};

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

#define sd_bus_add_match KOVI_FROM(::kovi::portal::Sdbus, sd_bus_add_match)
#define sd_bus_call KOVI_FROM(::kovi::portal::Sdbus, sd_bus_call)
#define sd_bus_call_method KOVI_FROM(::kovi::portal::Sdbus, sd_bus_call_method)
#define sd_bus_error_free KOVI_FROM(::kovi::portal::Sdbus, sd_bus_error_free)
#define sd_bus_error_is_set KOVI_FROM(::kovi::portal::Sdbus, sd_bus_error_is_set)
#define sd_bus_flush_close_unref KOVI_FROM(::kovi::portal::Sdbus, sd_bus_flush_close_unref)
#define sd_bus_get_unique_name KOVI_FROM(::kovi::portal::Sdbus, sd_bus_get_unique_name)
#define sd_bus_match_signal KOVI_FROM(::kovi::portal::Sdbus, sd_bus_match_signal)
#define sd_bus_message_append KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_append)
#define sd_bus_message_append_basic KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_append_basic)
#define sd_bus_message_appendv KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_appendv)
#define sd_bus_message_close_container KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_close_container)
#define sd_bus_message_enter_container KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_enter_container)
#define sd_bus_message_exit_container KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_exit_container)
#define sd_bus_message_new_method_call KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_new_method_call)
#define sd_bus_message_open_container KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_open_container)
#define sd_bus_message_peek_type KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_peek_type)
#define sd_bus_message_read KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_read)
#define sd_bus_message_read_basic KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_read_basic)
#define sd_bus_message_ref KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_ref)
#define sd_bus_message_skip KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_skip)
#define sd_bus_message_unref KOVI_FROM(::kovi::portal::Sdbus, sd_bus_message_unref)
#define sd_bus_negotiate_fds KOVI_FROM(::kovi::portal::Sdbus, sd_bus_negotiate_fds)
#define sd_bus_new KOVI_FROM(::kovi::portal::Sdbus, sd_bus_new)
#define sd_bus_open_user KOVI_FROM(::kovi::portal::Sdbus, sd_bus_open_user)
#define sd_bus_process KOVI_FROM(::kovi::portal::Sdbus, sd_bus_process)
#define sd_bus_set_address KOVI_FROM(::kovi::portal::Sdbus, sd_bus_set_address)
#define sd_bus_set_bus_client KOVI_FROM(::kovi::portal::Sdbus, sd_bus_set_bus_client)
#define sd_bus_set_method_call_timeout KOVI_FROM(::kovi::portal::Sdbus, sd_bus_set_method_call_timeout)
#define sd_bus_slot_unref KOVI_FROM(::kovi::portal::Sdbus, sd_bus_slot_unref)
#define sd_bus_start KOVI_FROM(::kovi::portal::Sdbus, sd_bus_start)
#define sd_bus_wait KOVI_FROM(::kovi::portal::Sdbus, sd_bus_wait)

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
