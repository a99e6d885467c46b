#pragma once
// The pairing token and its check.
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace kovi {

// 22 characters of unpadded URL-safe base64 from 16 random bytes.
// Stops the program when the OS random source fails.
std::string newToken();

// The first value of `key` in a URL query under standard form decoding
// ("+" is a space, percent escapes decoded, undecodable pairs skipped);
// empty when absent.
std::string queryValue(std::string_view rawQuery, std::string_view key);

// Same length and same bytes, compared in constant time for equal lengths.
bool tokenEquals(std::string_view given, std::string_view expected);

// True when the query's first "token" value equals pairingToken.
bool checkToken(const Exchange& exchange);

// True when the request names an origin (the "Origin" header a browser
// sends) other than the page's own, "http://" and the request's Host: a
// page elsewhere on the web that learnt the token must not drive the laptop
// through the visitor's browser. Clients other than browsers send none.
bool foreignOrigin(const Request& request);

// Percent-decodes; nullopt for a malformed escape. With plusIsSpace, "+" is a space.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace kovi
