#pragma once
// "/ws": the upgrade, which hands the socket to the secure session when it
// asks for its subprotocol and to the plain socket's records otherwise.
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace kovi {

// The upgrade reply's Sec-WebSocket-Accept for a client's key.
std::string wsAccept(std::string_view key);

// "/ws": takes the connection over and serves it until it ends.
std::optional<Response> handleWS(Exchange& exchange);

}  // namespace kovi
