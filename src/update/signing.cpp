/*
 * Turns an Ed25519 private key in PEM text into a signature over a message, or into its raw public
 * key, using OpenSSL. Both public functions parse the key afresh with readPrivate and give their
 * bytes to toHex, so no key or other state stays between calls. A failure comes back as text in
 * the unexpected side.
 */
#include "update/signing.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace kovi {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Two digits a byte, high half first: 0x3a gives "3a", so a 64-byte signature becomes 128
// characters.
std::string toHex(const unsigned char* bytes, size_t n) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += {hex[bytes[i] >> 4], hex[bytes[i] & 15]};
  return out;
}

// A null Key means failure. The BIO reads `pem` in place, so the text must stay valid until
// parsing ends.
Key readPrivate(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return Key(nullptr, EVP_PKEY_free);
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // The PEM reader accepts other kinds of key too, such as RSA; the callers' fixed 64- and 32-byte
  // buffers fit Ed25519 only.
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

}  // namespace

std::expected<std::string, std::string> signMessage(std::string_view pem, std::string_view message) {
  Key key = readPrivate(pem);
  if (!key) return std::unexpected("not an Ed25519 private key in PEM");
  Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 hashes inside its own scheme, so the digest is null and the message goes through in
  // one call. `len` enters as the buffer's capacity and returns as the length written.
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
