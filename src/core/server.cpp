#include "core/server.hpp"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <thread>

#include "core/connections.hpp"
#include "core/deadline_stream.hpp"
#include "core/fd.hpp"
#include "core/peer_owner.hpp"
#include "core/token.hpp"

namespace kovi {
namespace {

std::atomic<int> servingFd{-1};

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

// Headers beyond this are refused; Beast's 8 KiB default is short for some
// browsers' cookie-laden requests.
constexpr std::uint32_t headerLimit = 64 * 1024;

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

void writeReply(DeadlineStream& stream, Response& res, bool headOnly, beast::error_code& ec) {
  // A reply that never has a body (304 Not Modified, 204) carries no length.
  auto status = res.result();
  if (status != http::status::not_modified && status != http::status::no_content) res.prepare_payload();
  http::serializer<false, ReplyBody> sr{res};
  if (headOnly)
    http::write_header(stream, sr, ec);
  else
    http::write(stream, sr, ec);
}

// Closes the way well-run servers do when the peer may still be sending:
// stop sending, read and drop what arrives for a moment, then close. Closing
// with unread bytes would send a reset that can destroy the reply before the
// peer has read it.
void lingeringClose(tcp::socket& socket, std::chrono::milliseconds linger) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return;
  DeadlineStream stream(socket);
  stream.expiresAfter(linger);
  char sink[16 * 1024];
  while (!ec) stream.read_some(asio::buffer(sink), ec);
}

void refuse(DeadlineStream& stream, tcp::socket& socket, const ServerLimits& limits,
            http::status status, std::string_view message) {
  Response res = plainError(status, message);
  res.keep_alive(false);
  beast::error_code ec;
  stream.expiresAfter(limits.io);
  writeReply(stream, res, false, ec);
  if (!ec) lingeringClose(socket, limits.linger);
}

bool peerGone(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::timed_out ||
         ec == asio::error::not_connected || ec == asio::error::broken_pipe;
}

// Serves the requests of one connection, accepted at `start`, in order until
// it closes, fails, runs out of time, or a handler takes it over.
void session(tcp::socket socket, const Router& router, const ServerLimits& limits,
             ConnectionTable& table, uint64_t id, Clock::time_point start) {
  // Destroyed before the socket parameter: the entry goes before the
  // descriptor is closed and its number can be reused.
  ConnectionTicket ticket(table, id);
  beast::error_code ec;
  auto peerEndpoint = socket.remote_endpoint(ec);
  if (ec) return;
  auto localEndpoint = socket.local_endpoint(ec);
  if (ec) return;
  asio::ip::address peer = peerEndpoint.address();
  beast::flat_buffer buffer;
  DeadlineStream stream(socket);

  // The first header's time, and the entry's age, count from the accept.
  stream.expiresAt(start + limits.header);
  for (bool first = true;; first = false) {
    if (!first) {
      ticket.waiting();
      stream.expiresAfter(limits.header);
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(headerLimit);
    parser.body_limit(requestBodyLimit);
    http::read_header(stream, buffer, parser, ec);
    ticket.busy();
    if (peerGone(ec)) return;
    // A declared length beyond the limit is refused by the parser before any
    // body is read: the handler then sees an empty, truncated body.
    bool tooLong = ec == http::error::body_limit;
    if (ec == http::error::header_limit)
      return refuse(stream, socket, limits, http::status::request_header_fields_too_large,
                    "431 Request Header Fields Too Large");
    if (ec && !tooLong) return refuse(stream, socket, limits, http::status::bad_request, "400 Bad Request");

    // Origin form ("/path?query"); absolute form has its scheme and host dropped.
    std::string_view target = parser.get().target();
    if (auto scheme = target.find("://"); scheme != std::string_view::npos && target[0] != '/') {
      auto slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? "/" : target.substr(slash);
    }
    if (target.empty() || target[0] != '/')
      return refuse(stream, socket, limits, http::status::bad_request, "400 Bad Request");
    auto q = target.find('?');
    auto path = percentDecode(target.substr(0, q), false);
    if (!path) return refuse(stream, socket, limits, http::status::bad_request, "400 Bad Request");
    std::string rawQuery(q == std::string_view::npos ? std::string_view{} : target.substr(q + 1));

    Request& req = parser.get();
    bool taken = false;
    Exchange exchange(req, std::move(*path), std::move(rawQuery), peer, false,
                      [&]() -> std::optional<TakenConnection> {
                        taken = true;
                        return TakenConnection{std::move(socket), std::move(buffer), limits.io,
                                               limits.ping, limits.silence, limits.stranger,
                                               ticket.takenOver()};
                      });
    exchange.setPeerOwner([&] { return localPeerOwner(peerEndpoint, localEndpoint); });
    // Read only when the route asks (the action endpoint): a body is never
    // held in memory before the route, and its token check, is known.
    exchange.setBodyReader([&]() -> BodyRead {
      if (tooLong) return BodyRead::tooLong;
      if (parser.is_done()) return BodyRead::complete;
      beast::error_code rec;
      if (auto expect = req[http::field::expect]; beast::iequals(expect, "100-continue")) {
        Response cont{http::status::continue_, 11};
        http::response_serializer<ReplyBody> sr{cont};
        stream.expiresAfter(limits.io);
        http::write_header(stream, sr, rec);
      }
      auto declared = parser.content_length().value_or(requestBodyLimit);
      stream.expiresAfter(limits.body + std::chrono::milliseconds(declared * 1000 / std::max<std::size_t>(limits.bodyRate, 1)));
      http::read(stream, buffer, parser, rec);
      if (!rec) return BodyRead::complete;
      if (rec == http::error::body_limit) return tooLong = true, BodyRead::tooLong;
      if (peerGone(rec) || rec == http::error::partial_message) return BodyRead::cut;
      return BodyRead::malformed;  // bad chunk framing, a chunk size that overflows
    });
    std::optional<Response> res = router.serve(exchange);
    if (taken || !res) return;

    // A body left unread, or cut, leaves the connection mid-request. A
    // refused request ends its connection: a stranger's retries each pay for
    // a new one, which the bounds then weigh.
    auto status = res->result();
    bool refused = status == http::status::bad_request || status == http::status::forbidden ||
                   status == http::status::unsupported_media_type;
    bool keepAlive = req.keep_alive() && parser.is_done() && !tooLong && !refused;
    res->version(req.version());
    res->keep_alive(keepAlive);
    stream.expiresAfter(limits.io);
    writeReply(stream, *res, req.method() == http::verb::head, ec);
    if (ec) return;
    if (!keepAlive) return lingeringClose(socket, limits.linger);
  }
}

// A connection accepted but silent so far: a descriptor and a table entry,
// no thread. Most of a stranger's flood never gets further, so the accept
// loop refuses or evicts it in microseconds instead of starting and ending a
// thread for it; a newcomer then never waits long in a full accept queue.
struct Parked {
  tcp::socket socket;
  Clock::time_point start;
};

void startSession(tcp::socket socket, const Router& router, const ServerLimits& limits,
                  ConnectionTable& table, uint64_t id, Clock::time_point start) {
  try {
    std::thread([s = std::move(socket), &router, limits, &table, id, start]() mutable {
      try {
        session(std::move(s), router, limits, table, id, start);
      } catch (const std::exception&) {
        // A handler's failure ends only its own connection.
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: this connection is dropped, the server goes on.
    // (Only the accept loop evicts, so the descriptor, closed after the
    // entry, is safe to forget.)
    table.remove(id);
  }
}

}  // namespace

int servingSocket() { return servingFd.load(); }

std::string serve(const std::string& address, int port, const Router& router,
                  const ServerLimits& limits, int listener) {
  // A thread per connection would otherwise give each of up to 8 per core
  // an arena of its own, each keeping the top of its heap: after a burst of
  // 248 connections with 60 KB headers, 31 MB stayed of a 53 MB peak (15
  // cores); with four, 17 MB of 36 MB.
  ::mallopt(M_ARENA_MAX, 4);
  asio::io_context io;
  std::string where = "listen tcp " + address + ":" + std::to_string(port) + ": ";
  beast::error_code ec;
  tcp::endpoint endpoint{asio::ip::make_address(address, ec), static_cast<unsigned short>(port)};
  if (ec) return where + lowerFirst(ec.message());
  tcp::acceptor acceptor{io};
  if (listener >= 0) {
    if (acceptor.assign(endpoint.protocol(), listener, ec); ec) return where + "socket: " + lowerFirst(ec.message());
  } else {
    if (acceptor.open(endpoint.protocol(), ec); ec) return where + "socket: " + lowerFirst(ec.message());
    // A restarted program must bind while its predecessor's connections linger.
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec); ec) return where + "bind: " + lowerFirst(ec.message());
  }
  // The system's largest backlog (4096): a full queue drops a newcomer's SYN
  // and costs it a one-second retransmission, while a long one drains in
  // milliseconds at the accept loop's pace. (Said again of a socket taken
  // over, whose earlier owner may have asked for less.)
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
    return where + "listen: " + lowerFirst(ec.message());
  if (acceptor.non_blocking(true, ec); ec) return where + "listen: " + lowerFirst(ec.message());
  // Accepted sockets inherit these (Linux), which costs the accept loop no
  // call per connection.
  int on = 1;
  int idle = static_cast<int>(limits.keepIdle.count());
  int interval = static_cast<int>(limits.keepInterval.count());
  int fd = acceptor.native_handle();
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &limits.keepProbes, sizeof limits.keepProbes) != 0)
    return where + "keepalive: " + lowerFirst(std::strerror(errno));
  UniqueFd poller(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event listenEvent{};
  listenEvent.events = EPOLLIN;
  listenEvent.data.u64 = 0;  // table ids start at 1
  if (!poller || ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, acceptor.native_handle(), &listenEvent) != 0)
    return where + "epoll: " + lowerFirst(std::strerror(errno));
  servingFd.store(acceptor.native_handle());
  struct Forget {
    ~Forget() { servingFd.store(-1); }
  } forget;

  // Lives as long as the process: detached sessions use it to the end.
  auto* table = new ConnectionTable(limits.connections, limits.perPeer, limits.loopbackReserve,
                                    limits.strangersPerPeer);
  std::map<uint64_t, Parked> parked;  // by id, so by age
  auto unpark = [&](std::map<uint64_t, Parked>::iterator it) {
    ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, it->second.socket.native_handle(), nullptr);
    Parked p = std::move(it->second);
    parked.erase(it);
    return p;
  };
  epoll_event events[64];
  for (;;) {
    int timeout = -1;
    if (!parked.empty()) {
      auto left = parked.begin()->second.start + limits.header - Clock::now();
      timeout = static_cast<int>(std::max<int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    int n = ::epoll_wait(poller.get(), events, 64, timeout);
    if (n < 0 && errno != EINTR)
      return "accept tcp " + address + ":" + std::to_string(port) + ": " + lowerFirst(std::strerror(errno));
    bool listenerReady = false;
    for (int i = 0; i < n; ++i) {
      uint64_t id = events[i].data.u64;
      if (id == 0) {
        listenerReady = true;
        continue;
      }
      auto it = parked.find(id);
      if (it == parked.end()) continue;
      // It spoke, or hung up without a word, which ends it here without a
      // thread. (Evicted parked connections never get here: they are closed
      // as they are evicted.)
      Parked p = unpark(it);
      int pending = 0;
      if ((events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) &&
          (::ioctl(p.socket.native_handle(), FIONREAD, &pending) != 0 || pending == 0)) {
        table->remove(id);
        continue;
      }
      startSession(std::move(p.socket), router, limits, *table, id, p.start);
    }
    // Silent past the header deadline.
    for (auto now = Clock::now(); !parked.empty() && parked.begin()->second.start + limits.header <= now;) {
      uint64_t id = parked.begin()->first;
      Parked p = unpark(parked.begin());  // closed after its entry went
      table->remove(id);
    }
    if (!listenerReady) continue;
    // A batch at a time, so that parked connections that spoke are not kept
    // waiting behind a flood.
    for (int i = 0; i < 64; ++i) {
      tcp::socket socket{io};
      tcp::endpoint peer;
      acceptor.accept(socket, peer, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec == asio::error::no_descriptors) {
        // Out of descriptors is passing; back off instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
      }
      if (ec == asio::error::no_buffer_space || ec == asio::error::connection_aborted ||
          ec == asio::error::interrupted)
        continue;
      if (ec) return "accept tcp " + address + ":" + std::to_string(port) + ": " + lowerFirst(ec.message());
      std::optional<uint64_t> evicted;
      // Another account on the laptop is as much a stranger as the Wi-Fi.
      auto ownUser = [&] {
        beast::error_code lec;
        auto local = socket.local_endpoint(lec);
        if (lec) return false;
        auto owner = localPeerOwner(peer, local);
        return owner && *owner == ::geteuid();
      };
      auto id = table->admit(peer.address(), socket.native_handle(), &evicted, ownUser);
      if (!id) continue;  // every place is busy: the newcomer is closed
      if (auto it = evicted ? parked.find(*evicted) : parked.end(); it != parked.end()) {
        Parked p = unpark(it);  // closed after its entry went
        table->remove(*evicted);
      }
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.u64 = *id;
      if (::epoll_ctl(poller.get(), EPOLL_CTL_ADD, socket.native_handle(), &ev) != 0) {
        table->remove(*id);
        continue;
      }
      parked.emplace(*id, Parked{std::move(socket), Clock::now()});
    }
  }
}

}  // namespace kovi
