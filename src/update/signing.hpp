#pragma once
// Signing a manifest entry, for the release tool and the tests; the program
// itself only checks signatures (signature.hpp).
#include <expected>
#include <string>
#include <string_view>

namespace kovi {

// Signs `message` with the Ed25519 private key in `pem` (PKCS#8 PEM);
// the 64-byte signature in lower-case hex.
std::expected<std::string, std::string> signMessage(std::string_view pem, std::string_view message);

// The raw public key of `pem`'s private key, in lower-case hex.
std::expected<std::string, std::string> publicKeyHex(std::string_view pem);

}  // namespace kovi
