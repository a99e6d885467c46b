/*
 * Checks path cleaning, route matching and the plain-text error reply without opening a socket.
 * Each route of the router under test answers with its own pattern as the body, so a match is
 * proved by running the returned handler and comparing that body. A redirect is proved by its
 * location together with a null handler. Error replies are serialized to text, so the status line,
 * header order and length are compared byte for byte.
 */
#include "core/router.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/write.hpp>
#include <sstream>


namespace kovi {
namespace {

TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},           {"//", "/"},          {"/health", "/health"},
      {"//health", "/health"}, {"/a//b", "/a/b"},   {"/api/", "/api/"},
      {"/api//key", "/api/key"}, {"/./health", "/health"}, {"/a/../health", "/health"},
      {"/..", "/"},          {"/health/.", "/health"}, {"/x/./", "/x/"},
      {"/api/a/b", "/api/a/b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

// A router whose handlers answer with their own pattern.
Router namedRouter() {
  Router r;
  for (const char* p : {"/", "/pair", "/qr.png", "/health", "/update", "/monitors", "/frame", "/ws", "/api/"})
    r.handle(p, [p](Exchange&) -> std::optional<Response> { return okReply("text/plain", p); });
  return r;
}

TEST(RouterMatch, PathToHandlerOrRedirect) {
  struct Case {
    const char* path;
    const char* query;
    const char* handler;   // pattern that answers, or ""
    const char* redirect;  // Location, or ""
  };
  // A pattern ending in a slash also takes the paths below it, the others match exactly:
  // "/api/a/b" goes to "/api/", while "/health/x" falls through to "/".
  const Case cases[] = {
      {"/", "", "/", ""},
      {"/health", "", "/health", ""},
      {"/health/", "", "/", ""},
      {"/health/x", "", "/", ""},
      {"/pair/", "", "/", ""},
      {"/index.html", "", "/", ""},
      {"/api/", "", "/api/", ""},
      {"/api/key", "", "/api/", ""},
      {"/api/a/b", "", "/api/", ""},
      {"/api", "", "", "/api/"},
      {"/api", "token=x", "", "/api/?token=x"},
      {"//health", "", "", "/health"},
      {"//health", "a=1&b=2", "", "/health?a=1&b=2"},
      {"/frame/../ws", "", "", "/ws"},
      {"/a b", "", "/", ""},
      {"/x//a b", "", "", "/x/a%20b"},
      {"/WS", "", "/", ""},
  };
  Router r = namedRouter();
  for (const auto& c : cases) {
    auto m = r.match(c.path, c.query);
    EXPECT_EQ(m.redirect, c.redirect) << c.path;
    if (*c.handler) {
      ASSERT_NE(m.handler, nullptr) << c.path;
      Request req;
      Exchange ex(req, c.path, c.query, {}, false);
      EXPECT_EQ((*m.handler)(ex)->body(), c.handler) << c.path;
    } else {
      EXPECT_EQ(m.handler, nullptr) << c.path;
    }
  }
}

std::string bytes(Response res) {
  // Sets Content-Length from the body: 10 for "forbidden" and its line feed.
  res.prepare_payload();
  std::ostringstream out;
  out << res;
  return out.str();
}

TEST(PlainError, ExactBytes) {
  EXPECT_EQ(bytes(plainError(http::status::forbidden, "forbidden")),
            "HTTP/1.1 403 Forbidden\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Content-Length: 10\r\n\r\n"
            "forbidden\n");
  EXPECT_EQ(plainError(http::status::not_found, "404 page not found").body(), "404 page not found\n");
}

}  // namespace
}  // namespace kovi
