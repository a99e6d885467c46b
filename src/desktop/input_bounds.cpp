#include "desktop/input_bounds.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace kovi {

int64_t scrollClicks(int64_t n) {
  return n > 0 ? std::min(n, maxScrollClicks) : (n < -maxScrollClicks ? maxScrollClicks : -n);
}

std::string_view typedPart(std::string_view text) {
  // The cut falls on a character boundary so no half character is typed.
  return utf8Prefix(text, maxTypedBytes);
}

}  // namespace kovi
