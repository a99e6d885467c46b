#pragma once
// The HTTP types shared by the server, the router and every route handler.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kovi {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A connection taken over by a handler (the WebSocket upgrade): the socket and
// the bytes the server had already read past the request, which belong to the
// new owner.
struct TakenConnection {
  boost::asio::ip::tcp::socket socket;
  boost::beast::flat_buffer buffered;
};

// One request on one connection, as a handler sees it.
class Exchange {
 public:
  using TakeOver = std::function<std::optional<TakenConnection>()>;

  Exchange(const Request& request, std::string path, std::string rawQuery,
           boost::asio::ip::address peer, bool bodyTruncated, TakeOver takeOver = {})
      : request_(request), path_(std::move(path)), rawQuery_(std::move(rawQuery)),
        peer_(std::move(peer)), bodyTruncated_(bodyTruncated), takeOver_(std::move(takeOver)) {}

  const Request& request() const { return request_; }
  // The request path, percent-decoded, as the router matched it.
  const std::string& path() const { return path_; }
  // The query exactly as sent, without the "?".
  const std::string& rawQuery() const { return rawQuery_; }
  const boost::asio::ip::address& peer() const { return peer_; }
  // The body was longer than the server's read limit; request().body() holds
  // at most the limit.
  bool bodyTruncated() const { return bodyTruncated_; }
  bool canTakeOver() const { return static_cast<bool>(takeOver_); }
  // Hands the connection to the caller. The server then neither reads nor
  // writes it again. Empty when the connection cannot be handed over.
  std::optional<TakenConnection> takeOver() {
    if (!takeOver_) return std::nullopt;
    auto t = std::exchange(takeOver_, {});
    return t();
  }

 private:
  const Request& request_;
  std::string path_;
  std::string rawQuery_;
  boost::asio::ip::address peer_;
  bool bodyTruncated_;
  TakeOver takeOver_;
};

// A route handler. It returns the reply, or nothing once it has taken the
// connection over.
using Handler = std::function<std::optional<Response>(Exchange&)>;

// The plain-text error reply every route uses for refusals and errors.
Response plainError(http::status status, std::string_view message);
// 200 with a body and a content type.
Response okReply(std::string_view contentType, std::string body);

}  // namespace kovi
