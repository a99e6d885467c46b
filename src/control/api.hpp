/*
 * Declares the HTTP entry to the action dispatcher and its body limit.
 */
#pragma once
#include <optional>

#include "core/http.hpp"

namespace kovi {

inline constexpr std::size_t actionBodyLimit = 1 << 20;

// "/api/<action>"
std::optional<Response> handleAPI(Exchange& exchange);

}  // namespace kovi
