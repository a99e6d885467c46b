/*
 * Makes random tokens, checks the one a request carries and compares the request's Origin with its
 * Host. For the check, queryValue splits the raw query and decodes each pair through
 * percentDecode, then tokenEquals compares the result with the shared pairingToken. foreignOrigin
 * is a separate test that reads headers alone, so passing one check says nothing about the other.
 */
#include "core/token.hpp"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/state.hpp"
#include "core/text.hpp"

namespace kovi {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string newToken() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until all 16 are filled.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "random source failed: %s\n", std::strerror(errno));
      std::exit(1);
    }
    got += static_cast<size_t>(n);
  }
  // 128 bits = 21 full sextets plus 2 bits: 22 characters, no padding.
  return base64Url(bytes);
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must be present: "%4" has i + 2 == size and is malformed, while "%41"
      // gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Splits before decoding, so an escaped "%26" stays inside its value. A key present with an empty
// value gives the same result as an absent one.
std::string queryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    // A ";" makes the whole pair undecodable, as in standard form decoding.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Without "=", substr(0, npos) takes the whole pair as the name, and the value is empty.
    size_t eq = pair.find('=');
    auto name = percentDecode(pair.substr(0, eq), true);
    if (!name) continue;
    auto value = percentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!value) continue;
    if (*name == key) return *value;
  }
  return {};
}

bool tokenEquals(std::string_view given, std::string_view expected) {
  // Must come first: CRYPTO_memcmp reads given.size() bytes from both sides.
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

bool checkToken(const Exchange& exchange) {
  const std::string current = pairingToken.get();
  // With no token set, everything is refused. Without the empty test, a request lacking a token
  // would yield "" and match an empty pairingToken.
  return !current.empty() && tokenEquals(queryValue(exchange.rawQuery(), "token"), current);
}

bool foreignOrigin(const Request& request) {
  auto origins = request.equal_range(http::field::origin);
  if (origins.first == origins.second) return false;
  auto hosts = request.equal_range(http::field::host);
  // Needs exactly one Origin and one Host; a repeated or missing one leaves nothing definite to
  // compare and counts as foreign. The emptiness test on hosts precedes its std::next, which must
  // not step past the end.
  if (std::next(origins.first) != origins.second || hosts.first == hosts.second ||
      std::next(hosts.first) != hosts.second)
    return true;
  std::string_view origin = origins.first->value();
  std::string_view host = hosts.first->value();
  constexpr std::string_view scheme = "http://";
  if (host.empty() || origin.size() != scheme.size() + host.size()) return true;
  // Scheme and host compare without regard to ASCII case.
  return !startsWithNoCase(origin, scheme) || !equalsNoCase(origin.substr(scheme.size()), host);
}

}  // namespace kovi
