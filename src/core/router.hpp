#pragma once
// The route table: exact patterns, "/"-ended subtree patterns, clean-path and
// subtree redirects. Neither host nor method takes part in matching.
#include <map>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace kovi {

// Lexical clean-up of a URL path: one slash between segments, no "." or ".."
// segments, a trailing slash kept.
std::string cleanPath(std::string_view path);

class Router {
 public:
  void handle(std::string pattern, Handler handler);

  struct Match {
    const Handler* handler = nullptr;  // set unless redirecting
    std::string redirect;              // Location of a 307, when set
  };
  // `path` is percent-decoded; `rawQuery` is carried over into redirects.
  Match match(std::string_view path, std::string_view rawQuery) const;

  // Routes one exchange: the handler's reply, or a 307 to the clean path.
  std::optional<Response> serve(Exchange& exchange) const;

 private:
  std::map<std::string, Handler, std::less<>> routes_;
};

}  // namespace kovi
