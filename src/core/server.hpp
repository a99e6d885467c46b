#pragma once
// Plain HTTP/1.1 on one port, a thread per speaking connection, keep-alive. Request
// handling stays apart from the socket loop: the loop parses, the router
// answers.
#include <chrono>
#include <cstddef>
#include <string>

#include "core/router.hpp"

namespace kovi {

// The most of a request body the server reads; the rest is left unread and
// the connection closed after the reply. Only the action endpoint reads one:
// its longest record, a text of maxTypedBytes with every byte escaped six
// times over, stays under it.
inline constexpr std::size_t requestBodyLimit = 16 * 1024;

// What a stranger on the network can hold. The time limits are those of a
// well-run web server (nginx: 60 s for a header, a body read or a send; 75 s
// keep-alive); the phone's page asks far more often and the supervisor's
// checks take milliseconds. A WebSocket that showed the token has no header
// deadline; it lives while its peer answers pings. One that has not (the
// secure session before its first record) is a stranger's: it has a deadline
// of its own, no pings, and can be evicted like a trickled body.
struct ServerLimits {
  // From the connection's start, or the end of the previous reply, until a
  // whole request header has arrived: an idle kept-alive connection and a
  // header sent byte by byte both end here.
  std::chrono::milliseconds header{60'000};
  // For sending a reply.
  std::chrono::milliseconds io{60'000};
  // For a whole request body: this long, and as much more as the declared
  // length takes at `bodyRate` bytes a second. The page's action records are
  // a few hundred bytes; a body trickled in holds its connection no longer.
  std::chrono::milliseconds body{5'000};
  std::size_t bodyRate = 64 * 1024;
  // A connection holds a thread once it has sent something; a silent one
  // only a descriptor. 20,000 attempted idle connections leave 3 threads and
  // 14 MB (Release).
  std::size_t connections = 256;
  // A phone uses a handful (WebSocket, frames, update checks).
  std::size_t perPeer = 32;
  // Of `connections`, kept for peers on the laptop itself: the supervisor's
  // health check must get through whatever the network holds.
  std::size_t loopbackReserve = 8;
  // After a refused or unread body: how long what still arrives is read and
  // dropped before the close, so that the close sends no reset that could
  // destroy the reply in flight.
  std::chrono::milliseconds linger{2'000};
  // A taken-over connection (the paired WebSocket) is pinged this often and
  // ends after this long without a byte from its peer: a phone that slept or
  // left the Wi-Fi never says goodbye. Browsers answer pings by themselves;
  // two pings go unanswered before the end.
  std::chrono::milliseconds ping{25'000};
  std::chrono::milliseconds silence{60'000};
  // From the 101 until a secure session's first record has opened: the
  // page sends its handshake and its first questions at once, in a few
  // round trips.
  std::chrono::milliseconds stranger{5'000};
  // Such connections one address holds at once; a newer one ends the oldest.
  std::size_t strangersPerPeer = 4;
  // TCP keepalive on every accepted connection: a peer silent this long is
  // probed this often, and dropped after this many unanswered probes, so a
  // vanished one is found in 2 minutes (the system's default is 2 hours).
  std::chrono::seconds keepIdle{60};
  std::chrono::seconds keepInterval{10};
  int keepProbes = 6;
};

// Serves until listening fails; returns that error's text
// ("listen tcp 0.0.0.0:8765: bind: address already in use"). A `listener`
// (a listening TCP socket this process was given, on that address and port)
// is served instead of binding: it is taken over, and closed with the server.
std::string serve(const std::string& address, int port, const Router& router,
                  const ServerLimits& limits = {}, int listener = -1);

// The socket serve() listens on, once it does; -1 before. An update passes
// it on to the next program, so that the port is never free for another
// account to take.
int servingSocket();

}  // namespace kovi
