/*
 * Builds the replies that handlers return, as HTTP/1.1 messages held wholly in memory.
 */
#include "core/http.hpp"

namespace kovi {

Response plainError(http::status status, std::string_view message) {
  Response res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  // Keeps a browser from guessing another type for a message that may echo text.
  res.set("X-Content-Type-Options", "nosniff");
  res.body().assign(message);
  res.body() += '\n';
  return res;
}

Response okReply(std::string_view contentType, std::string body) {
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, contentType);
  res.body() = std::move(body);
  return res;
}

}  // namespace kovi
