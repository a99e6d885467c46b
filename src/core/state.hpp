#pragma once
// Process-wide values. Written only before the HTTP server starts, read
// without locks afterwards.
#include <string>
#include <string_view>

namespace kovi {

// The version text, defined by the program (src/version.cpp), not the library.
extern const std::string_view appVersion;
inline constexpr int listenPort = 8765;

extern std::string pairingToken;
extern bool controlEnabled;   // xdotool found at start-up; false = view-only
extern std::string xdotoolPath;

extern const std::string_view pageHTML;  // web/index.html, embedded at build time

}  // namespace kovi
