#pragma once
// The LAN address and pairing URL, the start-up banner, the terminal QR
// code and the pairing routes.
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"

namespace kovi {

// The address of the interface carrying the default route, or "127.0.0.1".
std::string lanIP();

// "http://<lan>:8765/#token=<token>": the token in the fragment, which a
// browser never sends, so the first load does not show it on the Wi-Fi.
std::string pairingURL(std::string_view lanAddress, std::string_view token);

// Escape sequences of the banner; all empty when NO_COLOR is set non-empty.
extern std::string ansiReset, ansiBold, ansiCyan, ansiGrey, ansiGreen;

extern const std::string_view bannerArt;
extern const std::string_view pairTemplate;

void initConsoleColors();
// `sessionLine`, when not empty, says which input and capture path a Wayland
// session got and stands in place of the view-only notice.
void printStartup(const std::string& url, std::string_view sessionLine = {});
void printTerminalQR(const std::string& url);
std::optional<std::string> qrPNG(std::string_view content, int size);

// The QR code of `content` at level M, smallest version, true for a dark
// module, with a 4-module light quiet zone on every side.
std::optional<std::vector<std::vector<bool>>> qrModules(std::string_view content);
// The block-character text printTerminalQR writes.
std::string terminalQR(const std::vector<std::vector<bool>>& modules);

// Loopback, or one of this machine's own interface addresses.
bool peerOnLaptop(const boost::asio::ip::address& peer);
// A Host header naming this machine the way a local browser would: an IP
// literal or "localhost", any port. Names that DNS could point here are not
// enough (DNS rebinding).
bool hostAllowed(std::string_view host);

// "/pair" and "/qr.png"
std::optional<Response> handlePair(Exchange& exchange);
std::optional<Response> handleQR(Exchange& exchange);

}  // namespace kovi
