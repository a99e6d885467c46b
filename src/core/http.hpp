#pragma once
// The HTTP types shared by the server, the router and every route handler.
#include <sys/types.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/connections.hpp"

namespace kovi {

namespace http = boost::beast::http;

// A reply's body: text of its own, or bytes that live as long as the program
// (the page), sent from where they lie. A copy of the page per reply held
// 31 MB for 200 connections that never read theirs; now 4 MB.
struct ReplyBody {
  struct value_type : std::string {
    using std::string::string;
    using std::string::operator=;
    value_type() = default;
    value_type(std::string text) : std::string(std::move(text)) {}
    // Replaces the text with bytes that outlive every reply (text assigned
    // afterwards is not sent).
    void keep(std::string_view bytes) {
      clear();
      stored_ = bytes;
      isStored_ = true;
    }
    // What goes out.
    std::string_view view() const { return isStored_ ? stored_ : std::string_view(*this); }

   private:
    std::string_view stored_;
    bool isStored_ = false;
  };

  static std::uint64_t size(const value_type& body) { return body.view().size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(boost::beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      auto bytes = body_.view();
      return {{const_buffers_type(bytes.data(), bytes.size()), false}};
    }

   private:
    const value_type& body_;
  };
};

using Request = http::request<http::string_body>;
using Response = http::response<ReplyBody>;

// A connection taken over by a handler (the WebSocket upgrade): the socket,
// the bytes the server had already read past the request, which belong to the
// new owner, the server's time limits for it, and its place in the server's
// connection bounds.
struct TakenConnection {
  boost::asio::ip::tcp::socket socket;
  boost::beast::flat_buffer buffered;
  // For sending one message, as for a reply.
  std::chrono::milliseconds io;
  // How often the peer is asked for a sign of life, and how long it may stay
  // silent before the connection ends.
  std::chrono::milliseconds ping;
  std::chrono::milliseconds silence;
  // For a connection that has not proven the token: how long it may take,
  // from the take-over, to prove it (no pings meanwhile).
  std::chrono::milliseconds stranger;
  // Tell it whenever the peer is heard from: at the address's bound, the
  // connection heard from longest ago makes room. Declared after the socket,
  // so that it ends the entry before the socket closes.
  ConnectionLease lease;
};

// How reading a request body ended.
enum class BodyRead {
  complete,   // request().body() holds all of it
  tooLong,    // beyond the server's limit; the rest is left unread
  malformed,  // bad chunked framing: answer 400 "400 Bad Request"
  cut,        // the peer stopped sending or went away; what came is there
};

// One request on one connection, as a handler sees it.
class Exchange {
 public:
  using TakeOver = std::function<std::optional<TakenConnection>()>;
  using ReadBody = std::function<BodyRead()>;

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
  // Reads the body into request().body(). The server reads no body until a
  // handler asks, so a route that wants none never holds one in memory; its
  // connection is closed after the reply instead. Later calls repeat the
  // first one's result.
  BodyRead readBody() {
    if (!bodyRead_) bodyRead_ = readBody_ ? readBody_() : bodyTruncated_ ? BodyRead::tooLong : BodyRead::complete;
    return *bodyRead_;
  }
  // Set by the server: how the body is read.
  void setBodyReader(ReadBody read) { readBody_ = std::move(read); }
  // The user that owns the peer's socket, when the peer is on this machine;
  // unknown when the server cannot tell.
  std::optional<uid_t> peerOwner() const { return peerOwner_ ? peerOwner_() : std::nullopt; }
  void setPeerOwner(std::function<std::optional<uid_t>()> owner) { peerOwner_ = std::move(owner); }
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
  bool bodyTruncated_;  // with no reader: the body in request() was cut at the limit
  TakeOver takeOver_;
  ReadBody readBody_;
  std::function<std::optional<uid_t>()> peerOwner_;
  std::optional<BodyRead> bodyRead_;
};

// A route handler. It returns the reply, or nothing once it has taken the
// connection over.
using Handler = std::function<std::optional<Response>(Exchange&)>;

// The plain-text error reply every route uses for refusals and errors.
Response plainError(http::status status, std::string_view message);
// 200 with a body and a content type.
Response okReply(std::string_view contentType, std::string body);

}  // namespace kovi
