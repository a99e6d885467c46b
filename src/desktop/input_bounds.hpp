#pragma once
// Bounds on what one request can make any backend do, so that a single
// action cannot hold the desktop for minutes.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kovi {

inline constexpr int64_t maxScrollClicks = 100;
inline constexpr size_t maxTypedBytes = 2048;
// Wheel clicks one scroll request makes: |n|, at most maxScrollClicks.
int64_t scrollClicks(int64_t n);
// The part of `text` that is typed: at most maxTypedBytes, whole characters.
std::string_view typedPart(std::string_view text);

}  // namespace kovi
