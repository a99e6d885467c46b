// Placeholder until the pairing display lands.
#include "core/pairing.hpp"
namespace kovi {
void initConsoleColors() {}
void printStartup(const std::string&) {}
void printTerminalQR(const std::string&) {}
// No value means no image, whatever the content or size.
std::optional<std::string> qrPNG(std::string_view, int) { return std::nullopt; }
// Refuses each request alike, without looking at the exchange; handleQR does the same.
std::optional<Response> handlePair(Exchange&) { return plainError(http::status::forbidden, "forbidden"); }
std::optional<Response> handleQR(Exchange&) { return plainError(http::status::forbidden, "forbidden"); }
}  // namespace kovi
