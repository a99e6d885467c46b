#pragma once
// libsystemd's sd-bus for the media players, opened when the first page
// watches the card (core/library.hpp). Include this instead of
// <systemd/sd-bus.h>: it maps each name onto the library's table.
#include <systemd/sd-bus.h>

#include "core/library.hpp"

namespace kovi::media {

#define KOVI_MEDIA_SDBUS(F) \
  F(sd_bus_add_match) F(sd_bus_call_method) F(sd_bus_error_free) F(sd_bus_flush_close_unref) \
  F(sd_bus_message_enter_container) F(sd_bus_message_exit_container) F(sd_bus_message_get_member) \
  F(sd_bus_message_get_sender) F(sd_bus_message_peek_type) F(sd_bus_message_read) \
  F(sd_bus_message_read_basic) F(sd_bus_message_skip) F(sd_bus_message_unref) F(sd_bus_object_path_is_valid) \
  F(sd_bus_open_user) F(sd_bus_process) F(sd_bus_set_method_call_timeout) F(sd_bus_slot_unref) F(sd_bus_wait)
struct Sdbus {
  static constexpr LibraryPackage package{"libsystemd.so.0", "libsystemd0", "systemd-libs", "systemd-libs"};
  KOVI_LIBRARY_TABLE(KOVI_MEDIA_SDBUS)
};

}  // namespace kovi::media

#define sd_bus_add_match KOVI_FROM(::kovi::media::Sdbus, sd_bus_add_match)
#define sd_bus_call_method KOVI_FROM(::kovi::media::Sdbus, sd_bus_call_method)
#define sd_bus_error_free KOVI_FROM(::kovi::media::Sdbus, sd_bus_error_free)
#define sd_bus_flush_close_unref KOVI_FROM(::kovi::media::Sdbus, sd_bus_flush_close_unref)
#define sd_bus_message_enter_container KOVI_FROM(::kovi::media::Sdbus, sd_bus_message_enter_container)
#define sd_bus_message_exit_container KOVI_FROM(::kovi::media::Sdbus, sd_bus_message_exit_container)
#define sd_bus_message_get_member KOVI_FROM(::kovi::media::Sdbus, sd_bus_message_get_member)
#define sd_bus_message_get_sender KOVI_FROM(::kovi::media::Sdbus, sd_bus_message_get_sender)
#define sd_bus_message_peek_type KOVI_FROM(::kovi::media::Sdbus, sd_bus_message_peek_type)
#define sd_bus_message_read KOVI_FROM(::kovi::media::Sdbus, sd_bus_message_read)
#define sd_bus_message_read_basic KOVI_FROM(::kovi::media::Sdbus, sd_bus_message_read_basic)
#define sd_bus_message_skip KOVI_FROM(::kovi::media::Sdbus, sd_bus_message_skip)
#define sd_bus_message_unref KOVI_FROM(::kovi::media::Sdbus, sd_bus_message_unref)
#define sd_bus_object_path_is_valid KOVI_FROM(::kovi::media::Sdbus, sd_bus_object_path_is_valid)
#define sd_bus_open_user KOVI_FROM(::kovi::media::Sdbus, sd_bus_open_user)
#define sd_bus_process KOVI_FROM(::kovi::media::Sdbus, sd_bus_process)
#define sd_bus_set_method_call_timeout KOVI_FROM(::kovi::media::Sdbus, sd_bus_set_method_call_timeout)
#define sd_bus_slot_unref KOVI_FROM(::kovi::media::Sdbus, sd_bus_slot_unref)
#define sd_bus_wait KOVI_FROM(::kovi::media::Sdbus, sd_bus_wait)
