// The route table and the two routes that belong to the service itself.
#include "service/routes.hpp"

#include "control/api.hpp"
#include "control/websocket.hpp"
#include "core/state.hpp"
#include "screen/frame.hpp"
#include "screen/monitors.hpp"
#include "service/pairing.hpp"
#include "update/status.hpp"

namespace kovi {
namespace {

// The path is tested here as well, so a request that reaches this handler with anything but
// exactly "/" gets a 404 instead of the page.
std::optional<Response> handlePage(Exchange& exchange) {
  if (exchange.path() != "/") return plainError(http::status::not_found, "404 page not found");
  return okReply("text/html; charset=utf-8", std::string(pageHTML));
}

// Writes what parseHealth reads back: "ok" and "version" must keep their names and types, while
// "control" is skipped there. With control off and version 1.2.0 the body is
// {"ok":true,"control":false,"version":"1.2.0"}.
std::optional<Response> handleHealth(Exchange&) {
  std::string body = "{\"ok\":true,\"control\":";
  body += controlEnabled ? "true" : "false";
  body += ",\"version\":\"";
  body += appVersion;  // plain ASCII, needs no JSON escaping
  body += "\"}";
  return okReply("application/json", std::move(body));
}

}  // namespace

Router mux() {
  Router r;
  r.handle("/", handlePage);
  r.handle("/pair", handlePair);
  r.handle("/qr.png", handleQR);
  r.handle("/health", handleHealth);
  r.handle("/update", handleUpdate);
  r.handle("/monitors", handleMonitors);
  r.handle("/frame", handleFrame);
  r.handle("/ws", handleWS);
  r.handle("/api/", handleAPI);
  return r;
}

}  // namespace kovi
