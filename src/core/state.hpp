#pragma once
// Process-wide values. Written only before the HTTP server starts, read
// without locks afterwards.
#include <string>
#include <string_view>

namespace kovi {

// The version text, defined by the program (src/version.cpp), not the library.
extern const std::string_view appVersion;
inline constexpr int listenPort = 8765;

// The pairing token every guarded route checks (token.hpp).
extern std::string pairingToken;

// True when the session's input drives the desktop, false in view-only
// mode; written once at start, from the session's backend.
extern bool controlEnabled;

}  // namespace kovi
