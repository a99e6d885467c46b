/*
 * Turns buffered bytes into one message, and a payload length into header bytes, keeping no state
 * between calls. The parser starts at byte 0 each time, so its caller holds on to the bytes until
 * the status is message and then drops `consumed` of them, as Peer::nextFrame does.
 */
#include "control/ws_message.hpp"

namespace kovi {

wsParse wsParseMessage(std::string_view bytes, std::size_t maxPayload) {
  wsParse out;
  if (bytes.size() < 2) return out;
  auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
  uint64_t length = byte(1) & 0x7F;
  std::size_t pos = 2;
  if (length == 126 || length == 127) {
    std::size_t width = length == 126 ? 2 : 8;
    if (bytes.size() < pos + width) return out;
    length = 0;
    // Most significant byte first: after 126, the bytes 0x01 0x00 give 256.
    for (std::size_t i = 0; i < width; ++i) length = (length << 8) | byte(pos + i);
    pos += width;
  }
  // Comes before the length is added to `pos` or narrowed, so a huge 64-bit value reaches neither.
  if (length > maxPayload) {
    out.status = wsParse::tooLong;
    return out;
  }
  bool masked = (byte(1) & 0x80) != 0;
  uint8_t mask[4] = {0, 0, 0, 0};
  if (masked) {
    if (bytes.size() < pos + 4) return out;
    for (std::size_t i = 0; i < 4; ++i) mask[i] = byte(pos + i);
    pos += 4;
  }
  // The checks above keep `pos` within the size, so this subtraction cannot wrap.
  if (bytes.size() - pos < length) return out;

  out.status = wsParse::message;
  out.consumed = pos + static_cast<std::size_t>(length);
  out.value.opcode = byte(0) & 0x0F;
  out.value.payload.assign(bytes.substr(pos, static_cast<std::size_t>(length)));
  if (masked)
    for (std::size_t i = 0; i < out.value.payload.size(); ++i) out.value.payload[i] ^= static_cast<char>(mask[i & 3]);
  return out;
}

std::string wsMessageHeader(uint8_t first, std::size_t length) {
  std::string h(1, static_cast<char>(first));
  if (length < 126) {
    h += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    h += static_cast<char>(126);
    h += static_cast<char>(length >> 8);
    h += static_cast<char>(length & 0xFF);
  } else {
    h += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((uint64_t(length) >> shift) & 0xFF);
  }
  return h;
}

}  // namespace kovi
