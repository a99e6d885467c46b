/*
 * Frees the wrapped sd-bus error and words it, preferring its message, then its name, then the
 * return code.
 */
#include "dbus/handles.hpp"

namespace kovi::dbus {

Error::~Error() { sd_bus_error_free(&e_); }

bool Error::isSet() const { return sd_bus_error_is_set(&e_); }

std::string Error::text(int r) const {
  if (e_.message) return e_.message;
  if (e_.name) return e_.name;
  // `r` is a negative errno, so -2 reads "error 2".
  return std::string("error ") + std::to_string(-r);
}

}  // namespace kovi::dbus
