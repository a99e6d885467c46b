#pragma once
// WebSocket base framing as this server reads and writes it: bytes in, frames
// out, no sockets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovi {

// The longest payload a client frame may carry: as much as the action
// endpoint reads from a body. The length field is never trusted beyond it.
inline constexpr std::size_t wsMaxPayload = 1 << 20;

struct wsFrame {
  uint8_t opcode = 0;   // byte 0 AND 0x0F
  std::string payload;  // unmasked
};

struct wsParse {
  enum Status { frame, needMore, tooLong } status = needMore;
  std::size_t consumed = 0;  // bytes the frame took, with status frame
  wsFrame value;             // with status frame
};

// Reads one client frame from the front of `bytes`. Masked and unmasked
// frames are both taken; FIN and the RSV bits are ignored. tooLong as soon as
// the header announces a payload above `maxPayload`, before any of it arrived.
wsParse wsParseFrame(std::string_view bytes, std::size_t maxPayload = wsMaxPayload);

// The header of one unmasked frame: `first` (e.g. 0x81 text, 0x8A pong), then
// the length in the shortest of the three forms.
std::string wsFrameHeader(uint8_t first, std::size_t length);

}  // namespace kovi
