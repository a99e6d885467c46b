#include "update/signature.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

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

std::string toHex(const unsigned char* bytes, size_t n) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += {hex[bytes[i] >> 4], hex[bytes[i] & 15]};
  return out;
}

Key readPrivate(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return Key(nullptr, EVP_PKEY_free);
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

}  // namespace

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
    bits = bits << 6 | static_cast<uint32_t>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 0xFF);
    }
  }
  if ((bits & ((1u << have) - 1)) != 0) return std::nullopt;
  return out.size() == n ? std::optional(out) : std::nullopt;
}

SigCheck checkSignature(std::string_view version, const updateFile& file, std::string_view keyText, int64_t now) {
  if (file.Sig.empty() || file.Expires <= 0) return SigCheck::missing;
  auto message = signedMessage(version, file);
  auto sig = decodeBinary(file.Sig, 64);
  auto raw = decodeBinary(keyText, 32);
  if (!message || !sig || !raw) return SigCheck::invalid;
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw->data()),
                                      raw->size()),
          EVP_PKEY_free);
  Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return SigCheck::invalid;
  if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       reinterpret_cast<const unsigned char*>(message->data()), message->size()) != 1)
    return SigCheck::invalid;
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

std::expected<std::string, std::string> signMessage(std::string_view pem, std::string_view message) {
  Key key = readPrivate(pem);
  if (!key) return std::unexpected("not an Ed25519 private key in PEM");
  Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != sizeof sig)
    return std::unexpected("signing failed");
  return toHex(sig, len);
}

std::expected<std::string, std::string> publicKeyHex(std::string_view pem) {
  Key key = readPrivate(pem);
  if (!key) return std::unexpected("not an Ed25519 private key in PEM");
  unsigned char raw[32];
  size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key.get(), raw, &len) != 1 || len != sizeof raw)
    return std::unexpected("no public key");
  return toHex(raw, len);
}

}  // namespace kovi
