#pragma once
// WebSocket messages as they travel on the wire (the protocol's base
// framing), as this server reads and writes them: bytes in, messages out,
// no sockets. Each message is one unfragmented unit of the protocol.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovi {

// The longest payload a client message may carry: as much as the action
// endpoint reads from a body, which holds the page's longest record, sealed
// or not. The length field is never trusted beyond it.
inline constexpr std::size_t wsMaxPayload = 16 * 1024;

struct wsMessage {
  uint8_t opcode = 0;   // byte 0 AND 0x0F
  std::string payload;  // unmasked
};

struct wsParse {
  enum Status { message, needMore, tooLong } status = needMore;
  std::size_t consumed = 0;  // bytes the message took, with status message
  wsMessage value;           // with status message
};

// Reads one client message from the front of `bytes`. Masked and unmasked
// messages are both taken; FIN and the RSV bits are ignored. tooLong as soon as
// the header announces a payload above `maxPayload`, before any of it arrived.
wsParse wsParseMessage(std::string_view bytes, std::size_t maxPayload = wsMaxPayload);

// The header of one unmasked message: `first` (e.g. 0x81 text, 0x8A pong), then
// the length in the shortest of the three forms.
std::string wsMessageHeader(uint8_t first, std::size_t length);

}  // namespace kovi
