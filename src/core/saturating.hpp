#pragma once
// Sums that hold at the ends of the 64-bit range: deltas and positions come
// straight from the phone as 64-bit numbers, and adding two must not overflow.
#include <cstdint>
#include <limits>

namespace kovi {

// a + b, or the range's nearest end where the sum leaves it.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

}  // namespace kovi
