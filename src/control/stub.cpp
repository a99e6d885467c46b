// Placeholder until the control channel lands.
#include "control/action.hpp"
#include "control/api.hpp"
#include "control/websocket.hpp"
namespace kovi {
const std::map<std::string, std::string> actionKeys;
// No message decodes, so a caller that checks the result has no action to run.
std::optional<actionMsg> decodeActionMsg(std::string_view) { return std::nullopt; }
bool handleAction(const actionMsg&) { return false; }
std::optional<Response> handleAPI(Exchange&) { return plainError(http::status::not_found, "404 page not found"); }
std::string wsAccept(std::string_view) { return {}; }
// The exchange is left alone, so the connection is not taken over and the refusal goes back as an
// ordinary reply.
std::optional<Response> handleWS(Exchange&) { return plainError(http::status::not_found, "404 page not found"); }
}  // namespace kovi
