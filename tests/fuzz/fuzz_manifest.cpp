// The manifest reader, the signature check and the ELF platform reader on
// arbitrary bytes: an accepted version is always a short dotted number, the
// signed text always has its six lines, no input passes the check under a
// key whose private half the input cannot know, and a platform read from
// the bytes is one the signed text takes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.hpp"
#include "update/signature.hpp"

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto platform = kovi::elfPlatform(bytes)) {
    kovi::updateFile f{.SHA256 = std::string(64, 'a')};
    CHECK(kovi::signedMessage(*platform, "1", f).has_value());
  }
  auto m = kovi::parseManifest(bytes);
  if (!m) return 0;
  CHECK(m->Version.empty() || kovi::versionTextValid(m->Version));
  for (char c : m->Version) CHECK(c == '.' || (c >= '0' && c <= '9'));
  auto it = m->Files.find("linux");
  if (it == m->Files.end()) return 0;
  if (auto message = kovi::signedMessage(kovi::updatePlatform, m->Version, it->second)) {
    size_t lines = 0;
    for (char c : *message) lines += c == '\n';
    CHECK(lines == 6 && message->ends_with('\n'));
  }
  // RFC 8032's first test key: no seed is signed with it.
  constexpr std::string_view key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  CHECK(kovi::checkSignature(m->Version, it->second, key, 1700000000) != kovi::SigCheck::ok);
  return 0;
}
