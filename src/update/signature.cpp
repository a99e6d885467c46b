/*
 * Decides whether an update file's Ed25519 signature holds for a given key and time. Signature and
 * key arrive as text and are decoded to raw bytes, signedMessage rebuilds the signed text, OpenSSL
 * verifies it, and only then is the expiry judged. checkOffer runs this check with the release
 * notes and, if that fails, without them. The Key and Ctx holders free the OpenSSL objects on
 * every return.
 */
#include "update/signature.hpp"

#include <openssl/evp.h>

#include <memory>

namespace kovi {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

// Length picks the first attempt: for n = 64, 128 characters are tried as hex, and base64 needs 86
// digits; for n = 32 it is 64 and 43.
std::optional<std::string> decodeBinary(std::string_view text, size_t n) {
  std::string out;
  if (text.size() == 2 * n) {
    for (size_t i = 0; i < text.size(); i += 2) {
      int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
      if (hi < 0 || lo < 0) break;
      out += static_cast<char>(hi << 4 | lo);
    }
    if (out.size() == n) return out;
  }
  // Failed hex may still be base64, and its partial bytes must go first: "AAA=" with n = 2 has
  // four characters, breaks off at "=" and then decodes as three base64 digits.
  out.clear();
  while (text.ends_with('=')) text.remove_suffix(1);
  // Unpadded base64 of n bytes has exactly this many digits, and its unused
  // low bits must be zero, so each byte string has one text.
  if (text.size() != (4 * n + 2) / 3) return std::nullopt;
  uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    int v = base64Value(c);
    if (v < 0) return std::nullopt;
    // Old bits shift out at the top harmlessly, as only the lowest `have` bits, at most 12, are
    // still wanted.
    bits = bits << 6 | static_cast<uint32_t>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 0xFF);
    }
  }
  // For n = 32, 43 digits carry 258 bits, so two are left over here.
  if ((bits & ((1u << have) - 1)) != 0) return std::nullopt;
  return out.size() == n ? std::optional(out) : std::nullopt;
}

const std::string_view updatePlatform =
#if defined(__x86_64__)
    "linux-x86_64";
#elif defined(__aarch64__)
    "linux-aarch64";
#elif defined(__riscv) && __riscv_xlen == 64
    "linux-riscv64";
#elif defined(__i386__)
    "linux-i386";
#elif defined(__arm__)
    "linux-arm";
#else
    "linux-unknown";  // which no release signs for
#endif

// The platform is this build's own, so a signature made for another platform's file yields
// invalid.
SigCheck checkSignature(std::string_view version, const updateFile& file, std::string_view keyText, int64_t now,
                        std::string_view notes) {
  return checkSignature(updatePlatform, version, file, keyText, now, notes);
}

SigCheck checkOffer(std::string_view version, const updateFile& file, std::string& notes, std::string_view keyText,
                    int64_t now) {
  SigCheck withNotes = checkSignature(version, file, keyText, now, notes);
  // Missing and expired are final: expired means the signature did hold with the notes.
  if (withNotes != SigCheck::invalid || notes.empty()) return withNotes;
  SigCheck alone = checkSignature(version, file, keyText, now);
  // The signature holds only without the notes, so they are emptied and the caller is left with
  // nothing unsigned. On other results they stay as they were.
  if (alone == SigCheck::ok) notes.clear();
  return alone;
}

SigCheck checkSignature(std::string_view platform, std::string_view version, const updateFile& file,
                        std::string_view keyText, int64_t now, std::string_view notes) {
  if (file.Sig.empty() || file.Expires <= 0) return SigCheck::missing;
  auto message = signedMessage(platform, version, file, notes);
  auto sig = decodeBinary(file.Sig, 64);
  auto raw = decodeBinary(keyText, 32);
  // An unreadable key gives invalid as well, just like an unreadable signature.
  if (!message || !sig || !raw) return SigCheck::invalid;
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw->data()),
                                      raw->size()),
          EVP_PKEY_free);
  Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing, and OpenSSL then takes the
  // message in one call.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return SigCheck::invalid;
  // Only 1 means verified; failures can be 0 or negative, so a plain truth test would accept some.
  if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       reinterpret_cast<const unsigned char*>(message->data()), message->size()) != 1)
    return SigCheck::invalid;
  // Expires is part of the signed message, so it is judged once the signature has proved it. A
  // file whose Expires equals `now` still passes.
  if (file.Expires < now) return SigCheck::expired;
  return SigCheck::ok;
}

std::string sigReason(SigCheck check) {
  switch (check) {
    case SigCheck::missing: return "signature missing";
    case SigCheck::invalid: return "signature invalid";
    case SigCheck::expired: return "signature expired";
    case SigCheck::ok: break;
  }
  return "";
}

}  // namespace kovi
