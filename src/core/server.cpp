#include "core/server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <thread>

#include "core/token.hpp"

namespace kovi {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace beast = boost::beast;

// Headers beyond this are refused; Beast's 8 KiB default is short for some
// browsers' cookie-laden requests.
constexpr std::uint32_t headerLimit = 64 * 1024;

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

void writeReply(tcp::socket& socket, Response& res, bool headOnly, beast::error_code& ec) {
  res.prepare_payload();
  http::serializer<false, http::string_body> sr{res};
  if (headOnly)
    http::write_header(socket, sr, ec);
  else
    http::write(socket, sr, ec);
}

void refuse(tcp::socket& socket, http::status status, std::string_view message) {
  Response res = plainError(status, message);
  res.keep_alive(false);
  beast::error_code ec;
  writeReply(socket, res, false, ec);
}

// Serves the requests of one connection in order until it closes, fails, or
// a handler takes it over.
void session(tcp::socket socket, const Router& router) {
  beast::error_code ec;
  auto peerEndpoint = socket.remote_endpoint(ec);
  if (ec) return;
  asio::ip::address peer = peerEndpoint.address();
  beast::flat_buffer buffer;

  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(headerLimit);
    parser.body_limit(requestBodyLimit);
    http::read_header(socket, buffer, parser, ec);
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset)
      return;
    // A declared length beyond the limit is refused by the parser before any
    // body is read: the handler then sees an empty, truncated body.
    bool truncated = ec == http::error::body_limit;
    if (ec == http::error::header_limit)
      return refuse(socket, http::status::request_header_fields_too_large,
                    "431 Request Header Fields Too Large");
    if (ec && !truncated) return refuse(socket, http::status::bad_request, "400 Bad Request");

    // Origin form ("/path?query"); absolute form has its scheme and host dropped.
    std::string_view target = parser.get().target();
    if (auto scheme = target.find("://"); scheme != std::string_view::npos && target[0] != '/') {
      auto slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? "/" : target.substr(slash);
    }
    if (target.empty() || target[0] != '/') return refuse(socket, http::status::bad_request, "400 Bad Request");
    auto q = target.find('?');
    auto path = percentDecode(target.substr(0, q), false);
    if (!path) return refuse(socket, http::status::bad_request, "400 Bad Request");
    std::string rawQuery(q == std::string_view::npos ? std::string_view{} : target.substr(q + 1));

    if (!truncated && !parser.is_done()) {
      if (auto expect = parser.get()[http::field::expect]; beast::iequals(expect, "100-continue")) {
        Response cont{http::status::continue_, 11};
        http::response_serializer<http::string_body> sr{cont};
        http::write_header(socket, sr, ec);
      }
      http::read(socket, buffer, parser, ec);
      truncated = ec == http::error::body_limit;
      if (ec && !truncated) return;
    }

    Request& req = parser.get();
    bool taken = false;
    Exchange exchange(req, std::move(*path), std::move(rawQuery), peer, truncated,
                      [&]() -> std::optional<TakenConnection> {
                        taken = true;
                        return TakenConnection{std::move(socket), std::move(buffer)};
                      });
    std::optional<Response> res = router.serve(exchange);
    if (taken || !res) return;

    bool keepAlive = req.keep_alive() && !truncated;
    res->version(req.version());
    res->keep_alive(keepAlive);
    writeReply(socket, *res, req.method() == http::verb::head, ec);
    if (ec || !keepAlive) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
  }
}

}  // namespace

std::string serve(const std::string& address, int port, const Router& router) {
  asio::io_context io;
  std::string where = "listen tcp " + address + ":" + std::to_string(port) + ": ";
  beast::error_code ec;
  tcp::endpoint endpoint{asio::ip::make_address(address, ec), static_cast<unsigned short>(port)};
  if (ec) return where + lowerFirst(ec.message());
  tcp::acceptor acceptor{io};
  if (acceptor.open(endpoint.protocol(), ec); ec) return where + "socket: " + lowerFirst(ec.message());
  // A restarted program must bind while its predecessor's connections linger.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) return where + "bind: " + lowerFirst(ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
    return where + "listen: " + lowerFirst(ec.message());

  for (;;) {
    tcp::socket socket{io};
    acceptor.accept(socket, ec);
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::connection_aborted || ec == asio::error::interrupted) {
      // Out of descriptors is passing; back off instead of spinning.
      if (ec == asio::error::no_descriptors) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (ec) return "accept tcp " + address + ":" + std::to_string(port) + ": " + lowerFirst(ec.message());
    std::thread([s = std::move(socket), &router]() mutable {
      try {
        session(std::move(s), router);
      } catch (const std::exception&) {
        // A handler's failure ends only its own connection.
      }
    }).detach();
  }
}

}  // namespace kovi
