#pragma once
// The remembered phones' file: its text in, the phones out, and back. Pure;
// the store (phone_store.hpp) reads and writes the file itself.
//
//   {"version":1,"user":<uid>,"phones":[{"id":"…","name":"…","key":"<64 hex>",
//    "added":<unix s>,"lastSeen":<unix s>,"address":"…"},…]}
//
// A file that breaks any rule is refused whole: a phone is trusted only from
// a file this user's program wrote, never a part of one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovi {

inline constexpr std::size_t maxRememberedPhones = 16;
inline constexpr std::size_t phoneIdLength = 11;     // 8 random bytes, unpadded URL-safe base64
inline constexpr std::size_t maxPhoneNameBytes = 48;
inline constexpr std::size_t maxPhonesFileBytes = 16 * 1024;

using PhoneKey = std::array<unsigned char, 32>;

struct RememberedPhone {
  std::string id;
  std::string name;
  PhoneKey key{};
  std::int64_t added = 0;     // unix seconds
  std::int64_t lastSeen = 0;  // unix seconds: the last session it opened
  std::string address;        // where it was last seen from
  bool operator==(const RememberedPhone&) const = default;
};

enum class PhonesFileFault {
  tooLong,      // over maxPhonesFileBytes
  notJson,
  notOurs,      // another user's (or another program's) file
  badShape,     // keys, version or types not as written
  badPhone,     // one entry breaks a rule
  duplicate,    // an id twice
  tooMany,      // more than maxRememberedPhones
};

std::string_view faultText(PhonesFileFault fault);

// What a file gives: its phones, or the fault that refused it whole (and
// no phones). Not std::expected: the fuzz targets build with clang, whose
// libstdc++ 12 headers offer it only to GCC.
struct PhonesFileRead {
  std::vector<RememberedPhone> phones;
  std::optional<PhonesFileFault> fault;
  explicit operator bool() const { return !fault; }
};

// The phones of a file written for `uid`; an empty text is no phones.
PhonesFileRead parsePhonesFile(std::string_view bytes, std::uint32_t uid);

// The file's text for `uid`, which parsePhonesFile reads back as `phones`.
std::string phonesFileText(const std::vector<RememberedPhone>& phones, std::uint32_t uid);

// What the rules allow: an id of phoneIdLength URL-safe base64 characters;
// a name of valid UTF-8 without control characters, 1 to maxPhoneNameBytes
// bytes; an address of at most 45 characters of digits, hex, "." and ":".
bool validPhoneId(std::string_view id);
bool validPhoneName(std::string_view name);
bool validPhoneAddress(std::string_view address);

// A name a page sent, made valid: controls dropped, invalid bytes dropped,
// spaces trimmed, cut at maxPhoneNameBytes; "Phone" when nothing is left.
std::string cleanPhoneName(std::string_view name);

std::string keyHex(const PhoneKey& key);

}  // namespace kovi
