#pragma once
// Owning handles for sd-bus objects, so no connection, message, match or
// error outlives its scope on any path.
#include <memory>
#include <string>

#include "dbus/sdbus_library.hpp"

namespace kovi::dbus {

struct BusClose {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

class Error {
 public:
  Error() = default;
  ~Error();
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  sd_bus_error* get() { return &e_; }
  bool isSet() const;
  const char* name() const { return e_.name ? e_.name : ""; }
  // The bus error's text, else the errno's.
  std::string text(int r) const;

 private:
  sd_bus_error e_ = SD_BUS_ERROR_NULL;
};

}  // namespace kovi::dbus
