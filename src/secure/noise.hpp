#pragma once
// Noise_NNpsk0_25519_ChaChaPoly_SHA256 for the secure session over "/ws":
// the handshake for both roles and the per-direction cipher states. Bytes in,
// bytes out; no sockets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_cipher_ctx_st;

namespace kovi::secure {

using Key = std::array<unsigned char, 32>;

inline constexpr std::string_view protocolName = "Noise_NNpsk0_25519_ChaChaPoly_SHA256";
inline constexpr std::string_view sessionPrologue = "KOVI-WS-1";
inline constexpr std::size_t tagSize = 16;
// Either handshake message with its empty payload: a public key and a tag.
inline constexpr std::size_t handshakeSize = 32 + tagSize;

// The pre-shared key both sides derive from the pairing token.
Key pskFromToken(std::string_view token);

// A remembered phone's session: the psk from its device key, and the
// prologue naming its id (which the phone sends in the clear, so that the
// laptop knows which key to take), so that a session opened for one id
// cannot pass for another's.
Key pskFromPhoneKey(const Key& deviceKey);
std::string phonePrologue(std::string_view id);

// One direction's key and message counter; the nonce of a message is its
// counter. A message that fails to open breaks the state for good, so that
// nothing after a replayed, reordered, cut or altered message is accepted.
class CipherState {
 public:
  CipherState();
  explicit CipherState(const Key& key);
  CipherState(CipherState&&) noexcept;
  CipherState& operator=(CipherState&&) noexcept;
  ~CipherState();

  bool hasKey() const { return hasKey_; }
  bool broken() const { return broken_; }
  uint64_t counter() const { return n_; }

  // Appends to `out` the parts, sealed as one next message, and its tag.
  // False (and `out` as it was) once the counter is used up or the state broke.
  bool seal(std::initializer_list<std::string_view> parts, std::string& out, std::string_view ad = {});
  // The plaintext of the next message, or nothing (and the state broken).
  std::optional<std::string> open(std::string_view message, std::string_view ad = {});

 private:
  bool ready(int encrypt);

  Key key_{};
  bool hasKey_ = false;
  bool broken_ = false;
  uint64_t n_ = 0;
  int mode_ = -1;  // what ctx_ was set up for: 1 seal, 0 open
  std::unique_ptr<evp_cipher_ctx_st, void (*)(evp_cipher_ctx_st*)> ctx_;
};

struct Transport {
  CipherState send;
  CipherState receive;
  Key handshakeHash{};
};

// The two messages of NNpsk0 (-> psk, e; <- e, ee) for one side.
class Handshake {
 public:
  enum class Role { initiator, responder };

  // `ephemeral` fixes the private key (tests); otherwise it is made fresh
  // from the system's random source.
  Handshake(Role role, const Key& psk, std::string_view prologue = sessionPrologue,
            std::optional<Key> ephemeral = std::nullopt);

  // The next message this side sends, or nothing when it is not this side's
  // turn or a key could not be made.
  std::optional<std::string> write(std::string_view payload = {});
  // The payload of the other side's next message, or nothing when it does
  // not open (a wrong token, an alteration) or is not of its form; a failed
  // handshake stays failed.
  std::optional<std::string> read(std::string_view message);

  bool done() const { return step_ == 2 && !failed_; }
  // The transport once both messages passed; each side's send is the other's
  // receive.
  std::optional<Transport> split();

 private:
  void mixHash(std::string_view data);
  bool mixKey(std::string_view ikm);
  bool mixKeyAndHash(std::string_view ikm);
  bool encryptAndHash(std::string_view plaintext, std::string& out);
  std::optional<std::string> decryptAndHash(std::string_view ciphertext);
  bool myTurn() const { return (step_ == 0) == (role_ == Role::initiator); }

  Role role_;
  Key psk_;
  Key ck_{};
  Key h_{};
  CipherState cipher_;
  Key ePrivate_{};
  Key ePublic_{};
  Key rePublic_{};
  bool keyOk_ = false;
  int step_ = 0;
  bool failed_ = false;
};

}  // namespace kovi::secure
