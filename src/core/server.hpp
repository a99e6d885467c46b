#pragma once
// Plain HTTP/1.1 on one port, a thread per connection, keep-alive, no time
// limits. Request handling stays apart from the socket loop: the loop parses,
// the router answers.
#include <string>

#include "core/router.hpp"

namespace kovi {

// The most of a request body the server reads; the rest is left unread and
// the connection closed after the reply.
inline constexpr std::size_t requestBodyLimit = 1 << 20;

// Serves until listening fails; returns that error's text
// ("listen tcp 0.0.0.0:8765: bind: address already in use").
std::string serve(const std::string& address, int port, const Router& router);

}  // namespace kovi
