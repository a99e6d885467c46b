#pragma once

#define KOVI_MEDIA_SDBUS(F) \
  F(sd_bus_add_match) F(sd_bus_call_method) F(sd_bus_error_free) F(sd_bus_flush_close_unref) \
  F(sd_bus_message_enter_container) F(sd_bus_message_exit_container) F(sd_bus_message_get_member) \
  F(sd_bus_message_get_sender) F(sd_bus_message_peek_type) F(sd_bus_message_read) \
  F(sd_bus_message_read_basic) F(sd_bus_message_skip) F(sd_bus_message_unref) F(sd_bus_object_path_is_valid) \
  F(sd_bus_open_user) F(sd_bus_process) F(sd_bus_set_method_call_timeout) F(sd_bus_slot_unref) F(sd_bus_wait)
