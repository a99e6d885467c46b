#pragma once
// What a secure session's plaintexts hold: the first byte says what follows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovi::secure {

enum class Kind : uint8_t {
  json = 0x01,     // one JSON object, then spaces up to a whole block
  picture = 0x02,  // tag length (1 byte), the frame's tag, the JPEG bytes
  file = 0x03,     // a file's piece: transfer id (4 bytes), offset (8), bytes; big-endian
};

// The bytes before a file piece's data.
inline constexpr std::size_t fileHeadSize = 1 + 4 + 8;

// A JSON record's plaintext is padded with spaces to a whole number of these
// bytes, both ways, so that its sealed size tells a listener nothing of a
// typed character, an Enter, a move or a key: every record a page sends as
// the user types or moves fits one block (the longest, a question for a
// picture, is about 70 bytes); a pasted text shows its length only to the
// block. Spaces are JSON's own whitespace, so a reader that does not strip
// them still parses the record.
inline constexpr std::size_t jsonBlock = 128;

struct Inner {
  Kind kind = Kind::json;
  std::string_view json;  // with Kind::json
  std::string_view tag;   // with Kind::picture
  std::string_view jpeg;  // with Kind::picture
  uint32_t fileId = 0;    // with Kind::file
  uint64_t offset = 0;    // with Kind::file
  std::string_view data;  // with Kind::file
};

// Reads a plaintext; nothing when its kind is unknown, a picture's tag
// runs past the end or a file piece's head is cut short. A record's padding is left out of `json`, however long
// it is. Views point into `plain`.
std::optional<Inner> readInner(std::string_view plain);

// The plaintext of a JSON record, padded.
std::string jsonInner(std::string_view json);

// The spaces that pad a record of `json` bytes (the kind byte aside).
std::string_view jsonPadding(std::size_t json);

// The bytes before a picture's JPEG, which is sealed after them as the same
// message so that the picture is not copied; a tag is at most 255 bytes.
std::optional<std::string> pictureHead(std::string_view tag);

// The plaintext of a file piece.
std::string fileInner(uint32_t id, uint64_t offset, std::string_view data);

}  // namespace kovi::secure
