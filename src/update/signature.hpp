#pragma once
// The release key's Ed25519 signature over a manifest's file entry.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/manifest.hpp"

namespace kovi {

// The public key this program was built with (KOVI_UPDATE_PUBKEY in CMake):
// 64 hex digits or base64 of the raw 32 bytes; empty when updates are unsigned.
// Defined beside the version, so one library makes programs with and without.
extern const std::string_view updateKeyText;

// Hexadecimal (either case) or base64 (standard or URL-safe, padding
// optional) of exactly `n` bytes.
std::optional<std::string> decodeBinary(std::string_view text, size_t n);

// The platform this program is built for, as the signed text names it
// (elfPlatform of its own file).
extern const std::string_view updatePlatform;

enum class SigCheck { ok, missing, invalid, expired };

// The entry's signature for `platform` under `keyText` at Unix time `now`.
// An entry without "sig" or "expires" is missing its signature; one that
// fails to verify (signed for another platform, say), or a key that does
// not decode, is invalid; a good one past its expiry expired.
// `notes` are the release notes the signature must cover too (none: the
// older text without them).
SigCheck checkSignature(std::string_view platform, std::string_view version, const updateFile& file,
                        std::string_view keyText, int64_t now, std::string_view notes = {});
// The same for this program's own platform.
SigCheck checkSignature(std::string_view version, const updateFile& file, std::string_view keyText, int64_t now,
                        std::string_view notes = {});

// An offer's check: the entry with its notes, else the entry alone, when
// the notes came unsigned (an older release's signature, or notes added by
// whoever serves the manifest). In that case `notes` is emptied, so only
// signed words ever reach the update card.
SigCheck checkOffer(std::string_view version, const updateFile& file, std::string& notes, std::string_view keyText,
                    int64_t now);

// The failure reason shown for a check other than ok.
std::string sigReason(SigCheck check);

}  // namespace kovi
