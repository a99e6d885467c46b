#pragma once
// The secure session over an upgraded connection (docs/ARCHITECTURE.md,
// "Secure session"): the program is the responder of the handshake, then
// every message is a binary frame sealed under its direction's key and
// counter. Its records go through the one record loop as the plain
// socket's do; its questions are answered with what the plain routes serve.
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>

#include "control/ws_peer.hpp"

namespace kovi {

// Serves the session until it ends: a stranger's socket until its first
// record opens, then a device. With `phone`, a remembered phone's id, the
// handshake takes that phone's key instead of the token (phones.hpp).
void serveSecureSession(Peer& peer, boost::asio::ip::address address, std::optional<std::string> phone = {});

}  // namespace kovi
