#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace kovi {

std::string wsAccept(std::string_view key);

// "/ws": takes the connection over and serves it until it ends.
std::optional<Response> handleWS(Exchange& exchange);

}  // namespace kovi
