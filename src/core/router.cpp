/*
 * Finds the handler for a request path, or the location to redirect to. match tries the cleaned
 * path, an exact pattern, the path with a slash added and then the longest subtree pattern, and
 * serve turns the result into a redirect, a 404 or a call of the handler. Matching reads the route
 * table without a lock, so handlers must be registered before requests are served on other
 * threads.
 */
#include "core/router.hpp"

#include <vector>

namespace kovi {
namespace {

// Escapes what may not stand in a URL path; the rest stays readable.
std::string escapePath(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    // The path arrives decoded, so a "?" or "%" in it is data and is left out of this set: "?"
    // becomes "%3F" instead of starting a query.
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
                    std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string withQuery(std::string_view path, std::string_view rawQuery) {
  std::string location = escapePath(path);
  if (!rawQuery.empty()) {
    location += '?';
    // Still in the form the client sent, so escaping it again would turn "%20" into "%2520".
    location += rawQuery;
  }
  return location;
}

}  // namespace

// Works segment by segment: "/a//b/../c/" keeps a, drops b at the "..", adds c and gives "/a/c/".
// A ".." at the root has nothing to remove and is ignored.
std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(i, end - i);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    i = end + 1;
  }
  std::string out;
  for (auto seg : segments) {
    out += '/';
    out += seg;
  }
  if (out.empty() || (path.size() > 1 && path.back() == '/')) out += '/';
  return out;
}

void Router::handle(std::string pattern, Handler handler) {
  // Registering a pattern again replaces its earlier handler.
  routes_[std::move(pattern)] = std::move(handler);
}

Router::Match Router::match(std::string_view path, std::string_view rawQuery) const {
  std::string clean = cleanPath(path);
  // An empty path cleans to "/" and so redirects here, which leaves path non-empty for back()
  // below.
  if (clean != path) return {nullptr, withQuery(clean, rawQuery)};

  if (auto it = routes_.find(path); it != routes_.end()) return {&it->second, {}};
  // "/api" reaches its subtree through a redirect when only "/api/" is known.
  if (path.back() != '/') {
    std::string subtree = std::string(path) + '/';
    if (routes_.contains(subtree)) return {nullptr, withQuery(subtree, rawQuery)};
  }
  // The longest "/"-ended pattern that prefixes the path; "/" takes the rest.
  const Handler* best = nullptr;
  size_t bestLen = 0;
  for (const auto& [pattern, handler] : routes_) {
    // For "/api/x", "/api/" with 5 characters wins over "/" with 1.
    if (pattern.back() == '/' && path.starts_with(pattern) && pattern.size() > bestLen) {
      best = &handler;
      bestLen = pattern.size();
    }
  }
  return {best, {}};
}

std::optional<Response> Router::serve(Exchange& exchange) const {
  Match m = match(exchange.path(), exchange.rawQuery());
  if (!m.redirect.empty()) {
    // A 307 makes the client repeat the same method and body at the new location.
    Response res{http::status::temporary_redirect, 11};
    res.set(http::field::location, m.redirect);
    return res;
  }
  if (!m.handler) return plainError(http::status::not_found, "404 page not found");
  return (*m.handler)(exchange);
}

}  // namespace kovi
