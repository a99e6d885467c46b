#include "control/api.hpp"

#include <boost/beast/core/string.hpp>

#include "control/action.hpp"
#include "control/devices.hpp"
#include "core/state.hpp"
#include "core/token.hpp"

namespace kovi {
namespace {

// The endpoint's refusals carry only "{}" and no content type of their own.
Response emptyJSON(http::status status) {
  Response res{status, 11};
  res.body() = "{}";
  return res;
}

// "application/json", with any parameters. A browser sends a cross-site
// POST without asking first only for form and plain-text types.
bool jsonType(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return boost::beast::iequals(type, "application/json");
}

}  // namespace

std::optional<Response> handleAPI(Exchange& exchange) {
  if (exchange.request().method() != http::verb::post)
    return plainError(http::status::not_found, "404 page not found");
  // Refused before the body is read: neither a page elsewhere nor a form
  // gets to drive the laptop, with or without the token.
  if (foreignOrigin(exchange.request())) return emptyJSON(http::status::forbidden);
  if (!jsonType(exchange.request()[http::field::content_type]))
    return emptyJSON(http::status::unsupported_media_type);
  switch (exchange.readBody()) {
    case BodyRead::malformed:
      return plainError(http::status::bad_request, "400 Bad Request");
    case BodyRead::tooLong:  // a body cut at the limit is never a whole record
      return emptyJSON(http::status::bad_request);
    case BodyRead::complete:
    case BodyRead::cut:  // what arrived is decoded
      break;
  }
  auto record = decodeActionMsg(exchange.request().body());
  if (!record) return emptyJSON(http::status::bad_request);
  if (const std::string current = pairingToken.get(); current.empty() || !tokenEquals(record->Token, current))
    return emptyJSON(http::status::forbidden);
  deviceSeen(exchange.peer());

  constexpr std::string_view prefix = "/api/";
  std::string_view path = exchange.path();
  record->Action = path.starts_with(prefix) ? path.substr(prefix.size()) : std::string_view{};
  switch (carryOut(*record, {})) {
    case ActionOutcome::unknown:
      return emptyJSON(http::status::not_found);
    case ActionOutcome::done:
      break;
    // Still 200: the request was good; the body says the desktop did not act.
    case ActionOutcome::failed:
      return okReply("application/json", "{\"ok\":false,\"error\":\"failed\"}");
    case ActionOutcome::stale:
      return okReply("application/json", "{\"ok\":false,\"error\":\"late\"}");
  }
  return okReply("application/json", "{\"ok\":true}");
}

}  // namespace kovi
