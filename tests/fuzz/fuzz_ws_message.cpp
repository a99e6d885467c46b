// The WebSocket frame reader on arbitrary bytes, read the way the connection
// loop reads them: frame after frame from the front of a buffer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/ws_message.hpp"

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the length bound, so the refusal path is reached
  // with short inputs too; 0 means the real bound.
  std::size_t bound = data[0] == 0 ? kovi::wsMaxPayload : data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    kovi::wsParse p = kovi::wsParseMessage(rest, bound);
    if (p.status != kovi::wsParse::message) {
      // Nothing of an unfinished frame may be taken.
      CHECK(p.consumed == 0 && p.value.payload.empty());
      break;
    }
    CHECK(p.consumed >= 2 && p.consumed <= rest.size());
    CHECK(p.value.payload.size() <= bound);
    CHECK(p.value.opcode == (static_cast<uint8_t>(rest[0]) & 0x0F));
    bool masked = (static_cast<uint8_t>(rest[1]) & 0x80) != 0;
    std::size_t header = p.consumed - p.value.payload.size();
    CHECK(header == 2 + (masked ? 4 : 0) || header == 4 + (masked ? 4 : 0) ||
          header == 10 + (masked ? 4 : 0));
    // The same frame, one byte short, is not complete.
    CHECK(kovi::wsParseMessage(rest.substr(0, p.consumed - 1), bound).status == kovi::wsParse::needMore);
    // Unmasked payloads come out as they were sent.
    if (!masked) CHECK(rest.substr(header, p.value.payload.size()) == p.value.payload);
    // Written back in the server's shortest form, the header reads the same length.
    std::string again = kovi::wsMessageHeader(0x80 | p.value.opcode, p.value.payload.size()) + p.value.payload;
    kovi::wsParse q = kovi::wsParseMessage(again, bound);
    CHECK(q.status == kovi::wsParse::message && q.consumed == again.size() && q.value.payload == p.value.payload);
    rest.remove_prefix(p.consumed);
  }
  return 0;
}
