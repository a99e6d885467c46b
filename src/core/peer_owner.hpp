#pragma once
// Which user owns the other end of a connection from this machine: a peer on
// loopback may be any account or sandbox on the laptop, and only the
// program's own user may see the pairing token.
#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string_view>

namespace kovi {

// From the text of /proc/net/tcp or /proc/net/tcp6: the owner of the socket
// whose own end is `end` and whose other end is `other`. Mapped IPv6
// addresses match their IPv4 form.
std::optional<uid_t> socketOwnerIn(std::string_view table, const boost::asio::ip::tcp::endpoint& end,
                                   const boost::asio::ip::tcp::endpoint& other);

// The owner of the socket at `peer` connected to our `local`, when that
// socket is on this machine (in this network namespace).
std::optional<uid_t> localPeerOwner(const boost::asio::ip::tcp::endpoint& peer,
                                    const boost::asio::ip::tcp::endpoint& local);

}  // namespace kovi
