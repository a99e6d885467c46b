// The hand-over file reader on arbitrary bytes: whatever it reads back
// writes out and reads again the same, and what it deems usable has the
// program's token form and an age within the half hour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.hpp"

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto h = kovi::parseHandover(bytes);
  if (!h) return 0;
  auto again = kovi::parseHandover(kovi::handoverJSON(h->token, h->ts));
  CHECK(again && again->token == h->token && again->ts == h->ts);
  const int64_t now = 1700000000;
  if (kovi::handoverUsable(*h, now)) {
    CHECK(h->token.size() == 22);
    for (char c : h->token)
      CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    CHECK(h->ts <= now && now - h->ts <= 1800);
  }
  return 0;
}
