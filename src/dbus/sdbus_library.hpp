/*
 * Lists the sd-bus functions once, builds a table type from that list, then redefines each
 * function's name as a macro that reaches the table through KOVI_FROM. Code that includes this
 * header goes on writing ordinary sd-bus calls. The order matters: the system header and the table
 * come first, while the names still mean themselves, and the redefinitions come last.
 */
#pragma once
// libsystemd's sd-bus, opened at run time (core/library.hpp) by whoever first
// needs the bus: the portal's probe or the media card's first watch. Include
// this instead of <systemd/sd-bus.h>: it maps each name onto the one table.
#include <systemd/sd-bus.h>

#include "core/library.hpp"

namespace kovi::dbus {

// Takes a macro F and applies it to each name, so the table is generated rather than written by
// hand. A function added here also needs its own #define at the end of the file; with only one of
// the two, the name is either not redirected or points at an entry the table lacks.
#define KOVI_SDBUS(F) \
  F(sd_bus_add_match) F(sd_bus_call) F(sd_bus_call_method) F(sd_bus_error_free) \
  F(sd_bus_error_is_set) F(sd_bus_flush_close_unref) F(sd_bus_get_unique_name) \
  F(sd_bus_match_signal) F(sd_bus_message_append) F(sd_bus_message_append_basic) \
  F(sd_bus_message_close_container) F(sd_bus_message_enter_container) \
  F(sd_bus_message_exit_container) F(sd_bus_message_get_member) F(sd_bus_message_get_sender) \
  F(sd_bus_message_new_method_call) F(sd_bus_message_open_container) F(sd_bus_message_peek_type) \
  F(sd_bus_message_read) F(sd_bus_message_read_basic) F(sd_bus_message_ref) F(sd_bus_message_skip) \
  F(sd_bus_message_unref) F(sd_bus_negotiate_fds) F(sd_bus_new) F(sd_bus_object_path_is_valid) \
  F(sd_bus_open_user) F(sd_bus_process) F(sd_bus_set_address) F(sd_bus_set_bus_client) \
  F(sd_bus_set_method_call_timeout) F(sd_bus_slot_unref) F(sd_bus_start) F(sd_bus_wait)
// Has no data of its own to set up per user: the macros below name this type, not an object.
struct Sdbus {
  static constexpr LibraryPackage package{"libsystemd.so.0", "libsystemd0", "systemd-libs", "systemd-libs"};
  // Expanded before the names are redefined. Moved below the #defines, the list's entries could be
  // replaced by their KOVI_FROM forms while the table is being built.
  KOVI_LIBRARY_TABLE(KOVI_SDBUS)
};

}  // namespace kovi::dbus

// A macro's own name is not expanded again inside its replacement, so the second argument stays
// the plain function name. The leading "::" lets the macro work from within any namespace.
#define sd_bus_add_match KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_add_match)
// These macros take no parameters, so they replace the bare name wherever it stands, even without
// a call, and would also rename a member or variable spelled the same.
#define sd_bus_call KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_call)
#define sd_bus_call_method KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_call_method)
#define sd_bus_error_free KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_error_free)
#define sd_bus_error_is_set KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_error_is_set)
// BusClose calls this, so a Bus going out of scope sends what is still queued before it closes.
#define sd_bus_flush_close_unref KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_flush_close_unref)
#define sd_bus_get_unique_name KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_get_unique_name)
#define sd_bus_match_signal KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_match_signal)
// Variadic, like sd_bus_message_read and sd_bus_call_method: with a parameterless macro the
// argument list follows untouched.
#define sd_bus_message_append KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_append)
#define sd_bus_message_append_basic KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_append_basic)
#define sd_bus_message_close_container KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_close_container)
#define sd_bus_message_enter_container KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_enter_container)
// Pairs with sd_bus_message_enter_container, as sd_bus_message_close_container does with
// sd_bus_message_open_container.
#define sd_bus_message_exit_container KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_exit_container)
#define sd_bus_message_get_member KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_get_member)
#define sd_bus_message_get_sender KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_get_sender)
#define sd_bus_message_new_method_call KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_new_method_call)
#define sd_bus_message_open_container KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_open_container)
#define sd_bus_message_peek_type KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_peek_type)
#define sd_bus_message_read KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_read)
#define sd_bus_message_read_basic KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_read_basic)
// Adds a reference that needs its own unref; a Message handle gives back exactly one.
#define sd_bus_message_ref KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_ref)
#define sd_bus_message_skip KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_skip)
#define sd_bus_message_unref KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_message_unref)
#define sd_bus_negotiate_fds KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_negotiate_fds)
// A connection made this way is configured by hand: its address and bus-client flag are set before
// sd_bus_start.
#define sd_bus_new KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_new)
#define sd_bus_object_path_is_valid KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_object_path_is_valid)
#define sd_bus_open_user KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_open_user)
#define sd_bus_process KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_process)
#define sd_bus_set_address KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_set_address)
#define sd_bus_set_bus_client KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_set_bus_client)
#define sd_bus_set_method_call_timeout KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_set_method_call_timeout)
// SlotUnref calls this; dropping a match's last slot reference also ends the match.
#define sd_bus_slot_unref KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_slot_unref)
#define sd_bus_start KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_start)
// Meant for when sd_bus_process has returned 0, since work already queued would otherwise sit
// through the wait.
#define sd_bus_wait KOVI_FROM(::kovi::dbus::Sdbus, sd_bus_wait)
