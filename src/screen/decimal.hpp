#pragma once
// Decimal integers as the screen routes read them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kovi {

// An optional "+" or "-" followed by one or more ASCII digits, nothing else
// (no spaces). Values beyond the signed 64-bit range become its nearest end.
std::optional<int64_t> parseDecimal(std::string_view text);

// "w" and "q" of "/frame": a missing or non-numeric value counts as 0.
inline int64_t queryInt(std::string_view text) { return parseDecimal(text).value_or(0); }

}  // namespace kovi
