/*
 * Runs the two-message handshake and seals and opens what follows it, with OpenSSL doing the
 * primitives. A Handshake keeps a chaining key and a running hash; every key, message and shared
 * secret is mixed into one or both, so the two sides reach the same keys only if they mixed the
 * same bytes in the same order. The initiator writes and then reads, the responder reads and then
 * writes, and split() turns the result into one CipherState per direction. From then on messages
 * must be opened in the order they were sealed, since the counters are not sent.
 */
#include "secure/noise.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <limits>

namespace kovi::secure {
namespace {

// The labels keep the two uses apart: the same bytes taken as a token and as a device key give
// different keys. Both ends must use the same label, or the first handshake message does not open.
constexpr std::string_view pskLabel = "kovi pairing token";
constexpr std::string_view phoneLabel = "kovi remembered phone";

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
std::string_view view(const Key& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

// Hashes a and b as if they were one string, which lets mixHash add to the running hash without
// joining buffers.
Key sha256(std::string_view a, std::string_view b = {}) {
  Key out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1) {
    EVP_DigestUpdate(ctx, a.data(), a.size());
    EVP_DigestUpdate(ctx, b.data(), b.size());
    EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

bool hmac(const Key& key, std::string_view a, std::string_view b, Key& out) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  char digest[] = "SHA256";
  // Length 0 makes OpenSSL measure the string itself; the array is there because the parameter
  // takes a non-const pointer.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  size_t len = 0;
  bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
            EVP_MAC_update(ctx, bytes(a), a.size()) == 1 && EVP_MAC_update(ctx, bytes(b), b.size()) == 1 &&
            EVP_MAC_final(ctx, out.data(), &len, out.size()) == 1 && len == out.size();
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return ok;
}

// Noise's HKDF: RFC 5869 with the chaining key as salt and no info, two or
// three outputs.
bool noiseHkdf(const Key& ck, std::string_view ikm, Key& o1, Key& o2, Key* o3 = nullptr) {
  // o1 may be the same object as ck, as in mixKey and mixKeyAndHash: ck is last read for prk,
  // before o1 is written. Each output is the HMAC of the one before it and a counter byte, so
  // their order is fixed.
  Key prk;
  if (!hmac(ck, ikm, {}, prk)) return false;
  if (!hmac(prk, "\x01", {}, o1)) return false;
  if (!hmac(prk, view(o1), "\x02", o2)) return false;
  if (o3 && !hmac(prk, view(o2), "\x03", *o3)) return false;
  OPENSSL_cleanse(prk.data(), prk.size());
  return true;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

bool publicKeyOf(const Key& priv, Key& pub) {
  Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
  size_t len = pub.size();
  return k && EVP_PKEY_get_raw_public_key(k.get(), pub.data(), &len) == 1 && len == pub.size();
}

// X25519; refuses a peer key whose result is all zeros (a point of small
// order), so that no one can force a known shared secret.
bool dh(const Key& priv, const Key& peerPublic, Key& out) {
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
  if (!mine || !peer) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine.get(), nullptr);
  size_t len = out.size();
  bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer.get()) == 1 &&
            EVP_PKEY_derive(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_PKEY_CTX_free(ctx);
  unsigned char any = 0;
  for (unsigned char c : out) any |= c;
  return ok && any != 0;
}

// A plain function as the deleter lets the header get by with a forward declaration of the context
// instead of including OpenSSL.
void freeCtx(evp_cipher_ctx_st* c) { EVP_CIPHER_CTX_free(c); }

}  // namespace

namespace {

// HKDF in one call, with a label as info and no salt; noiseHkdf is the handshake's own form, with
// a salt and several outputs.
Key hkdf(std::string_view ikm, std::string_view info) {
  Key out{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  if (!ctx || ikm.empty() || EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) out.fill(0);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

}  // namespace

// An empty token gives no key; the zero key it leaves matches no token's.
Key pskFromToken(std::string_view token) { return hkdf(token, pskLabel); }

Key pskFromPhoneKey(const Key& deviceKey) { return hkdf(view(deviceKey), phoneLabel); }

// For the id "a1" this gives "KOVI-WS-1 phone a1". It goes into the handshake hash, so both sides
// must build it byte for byte alike.
std::string phonePrologue(std::string_view id) { return std::string(sessionPrologue) + " phone " + std::string(id); }

CipherState::CipherState() : ctx_(nullptr, freeCtx) {}

CipherState::CipherState(const Key& key) : key_(key), hasKey_(true), ctx_(nullptr, freeCtx) {}

// The key is an array, so a move copies it and leaves the bytes in the source until that object's
// destructor wipes them. mode_ goes along with ctx_, as it describes how that context is set up.
CipherState::CipherState(CipherState&&) noexcept = default;
CipherState& CipherState::operator=(CipherState&&) noexcept = default;

CipherState::~CipherState() { OPENSSL_cleanse(key_.data(), key_.size()); }

// Sets the context up for message n_ without advancing the counter; seal and open do that only
// after success.
bool CipherState::ready(int encrypt) {
  // 2^64-1 is reserved: a counter never wraps to a nonce used before.
  if (!hasKey_ || broken_ || n_ == std::numeric_limits<uint64_t>::max()) return false;
  if (!ctx_) ctx_.reset(EVP_CIPHER_CTX_new());
  if (!ctx_) return false;
  unsigned char iv[12] = {};
  // Four zero bytes, then the counter with its lowest byte first, as Noise lays it out for
  // ChaChaPoly: n_ = 258 gives iv[4] = 2 and iv[5] = 1.
  for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<unsigned char>(n_ >> (8 * i));
  if (mode_ != encrypt) {
    // The key schedule once per direction; each message then only sets its nonce.
    if (EVP_CipherInit_ex(ctx_.get(), EVP_chacha20_poly1305(), nullptr, key_.data(), iv, encrypt) != 1)
      return false;
    mode_ = encrypt;
    return true;
  }
  return EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv, encrypt) == 1;
}

bool CipherState::seal(std::initializer_list<std::string_view> parts, std::string& out, std::string_view ad) {
  if (!ready(1)) return false;
  std::size_t total = 0;
  for (auto p : parts) total += p.size();
  // OpenSSL takes int lengths; a limit on the sum covers each part as well.
  if (total > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  const std::size_t start = out.size();
  // Growing `out` may move its buffer, so no part and no `ad` may point into it. Room for the tag
  // is made at once, and dst stays valid through the loop.
  out.resize(start + total + tagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
  int len = 0;
  // With a null output the bytes are only authenticated: they are not sent, and the opener has to
  // supply the same ones.
  bool ok = ad.empty() || EVP_CipherUpdate(ctx_.get(), nullptr, &len, bytes(ad), static_cast<int>(ad.size())) == 1;
  for (auto p : parts) {
    if (!ok || p.empty()) continue;
    ok = EVP_CipherUpdate(ctx_.get(), dst, &len, bytes(p), static_cast<int>(p.size())) == 1;
    dst += len;
  }
  ok = ok && EVP_CipherFinal_ex(ctx_.get(), dst, &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, tagSize, out.data() + start + total) == 1;
  if (!ok) {
    out.resize(start);
    // The context may have stopped midway, so the next ready() loads the cipher and key again.
    mode_ = -1;
    return false;
  }
  ++n_;
  return true;
}

std::optional<std::string> CipherState::open(std::string_view message, std::string_view ad) {
  // The size test comes first because the subtraction would wrap for a message shorter than its
  // tag. ready() is reached only with a usable size.
  if (message.size() < tagSize || message.size() - tagSize > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !ready(0)) {
    broken_ = true;
    return std::nullopt;
  }
  std::size_t n = message.size() - tagSize;
  std::string plain(n, '\0');
  int len = 0;
  auto* dst = reinterpret_cast<unsigned char*>(plain.data());
  // The tag has to be set before the final call, which is what compares it. Until that succeeds,
  // `plain` holds unverified bytes, which is why a failure wipes them.
  bool ok = (ad.empty() || EVP_CipherUpdate(ctx_.get(), nullptr, &len, bytes(ad), static_cast<int>(ad.size())) == 1) &&
            (n == 0 || EVP_CipherUpdate(ctx_.get(), dst, &len, bytes(message), static_cast<int>(n)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, tagSize,
                                const_cast<char*>(message.data() + n)) == 1 &&
            EVP_CipherFinal_ex(ctx_.get(), dst + (n == 0 ? 0 : len), &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    broken_ = true;
    return std::nullopt;
  }
  ++n_;
  return plain;
}

// A constructor can return no error, so a failed key generation is kept in keyOk_ and stops
// write(), or read() when it needs the private key. The prologue is not sent: sides with different
// ones have different hashes, and the first read() fails.
Handshake::Handshake(Role role, const Key& psk, std::string_view prologue, std::optional<Key> ephemeral)
    : role_(role), psk_(psk) {
  // The name is longer than a hash, so h starts as its hash.
  h_ = sha256(protocolName);
  ck_ = h_;
  mixHash(prologue);
  if (ephemeral) {
    ePrivate_ = *ephemeral;
    keyOk_ = true;
  } else {
    keyOk_ = RAND_bytes(ePrivate_.data(), static_cast<int>(ePrivate_.size())) == 1;
  }
  keyOk_ = keyOk_ && publicKeyOf(ePrivate_, ePublic_);
}

void Handshake::mixHash(std::string_view data) { h_ = sha256(view(h_), data); }

// Replaces the chaining key and the cipher together; the new cipher counts from 0 again.
bool Handshake::mixKey(std::string_view ikm) {
  Key k;
  if (!noiseHkdf(ck_, ikm, ck_, k)) return false;
  cipher_ = CipherState(k);
  OPENSSL_cleanse(k.data(), k.size());
  return true;
}

// As mixKey, but the middle output also goes into the hash, which ties the psk to the transcript
// as well as to the key.
bool Handshake::mixKeyAndHash(std::string_view ikm) {
  Key th, k;
  if (!noiseHkdf(ck_, ikm, ck_, th, &k)) return false;
  mixHash(view(th));
  cipher_ = CipherState(k);
  OPENSSL_cleanse(k.data(), k.size());
  return true;
}

// The hash as it stood before this ciphertext is the associated data, and the ciphertext is mixed
// in afterwards; decryptAndHash keeps the same order. `out` may already hold the public key, so
// only the bytes from `start` are mixed.
bool Handshake::encryptAndHash(std::string_view plaintext, std::string& out) {
  std::size_t start = out.size();
  if (!cipher_.seal({plaintext}, out, view(h_))) return false;
  mixHash(std::string_view(out).substr(start));
  return true;
}

std::optional<std::string> Handshake::decryptAndHash(std::string_view ciphertext) {
  auto plain = cipher_.open(ciphertext, view(h_));
  if (plain) mixHash(ciphertext);
  return plain;
}

// A call out of turn returns nothing but leaves the handshake usable, whereas read() out of turn
// fails it. With an empty payload the message is 32 bytes of key and 16 of tag, 48 in all.
std::optional<std::string> Handshake::write(std::string_view payload) {
  if (failed_ || step_ >= 2 || !myTurn() || !keyOk_) return std::nullopt;
  std::string out;
  bool ok = true;
  if (step_ == 0) ok = mixKeyAndHash(view(psk_));  // psk
  // e: in a handshake with a psk the ephemeral key is mixed into the key too
  out.append(view(ePublic_));
  mixHash(view(ePublic_));
  ok = ok && mixKey(view(ePublic_));
  if (step_ == 1) {  // ee
    Key shared;
    ok = ok && dh(ePrivate_, rePublic_, shared) && mixKey(view(shared));
    OPENSSL_cleanse(shared.data(), shared.size());
  }
  ok = ok && encryptAndHash(payload, out);
  if (!ok) {
    failed_ = true;
    return std::nullopt;
  }
  ++step_;
  return out;
}

// Mirrors write() step by step; a mix in another order would give another key. A wrong psk goes
// unnoticed through the mixing and shows only when the payload's tag does not match.
std::optional<std::string> Handshake::read(std::string_view message) {
  // Only a lower bound: bytes beyond it belong to the payload.
  if (failed_ || step_ >= 2 || myTurn() || message.size() < handshakeSize) {
    failed_ = true;
    return std::nullopt;
  }
  bool ok = true;
  if (step_ == 0) ok = mixKeyAndHash(view(psk_));
  std::memcpy(rePublic_.data(), message.data(), rePublic_.size());
  mixHash(view(rePublic_));
  ok = ok && mixKey(view(rePublic_));
  if (step_ == 1) {
    Key shared;
    ok = ok && keyOk_ && dh(ePrivate_, rePublic_, shared) && mixKey(view(shared));
    OPENSSL_cleanse(shared.data(), shared.size());
  }
  std::optional<std::string> payload;
  if (ok) payload = decryptAndHash(message.substr(rePublic_.size()));
  if (!payload) {
    failed_ = true;
    return std::nullopt;
  }
  ++step_;
  return payload;
}

std::optional<Transport> Handshake::split() {
  if (!done()) return std::nullopt;
  Key k1, k2;
  if (!noiseHkdf(ck_, {}, k1, k2)) return std::nullopt;
  Transport t;
  t.handshakeHash = h_;
  // k1 always serves the initiator's sending direction and k2 the responder's, so the roles pick
  // them crosswise.
  t.send = CipherState(role_ == Role::initiator ? k1 : k2);
  t.receive = CipherState(role_ == Role::initiator ? k2 : k1);
  OPENSSL_cleanse(k1.data(), k1.size());
  OPENSSL_cleanse(k2.data(), k2.size());
  // Makes done() false, so a second call gets nothing and cannot start the same keys again at
  // counter 0.
  step_ = 3;  // split once
  return t;
}

}  // namespace kovi::secure
