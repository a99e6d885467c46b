#pragma once
// The start-up banner, the terminal QR code and the pairing routes.
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace kovi {

void initConsoleColors();
void printStartup(const std::string& url);
void printTerminalQR(const std::string& url);
std::optional<std::string> qrPNG(std::string_view content, int size);

// "/pair" and "/qr.png"
std::optional<Response> handlePair(Exchange& exchange);
std::optional<Response> handleQR(Exchange& exchange);

}  // namespace kovi
