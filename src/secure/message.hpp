#pragma once
// What a secure session's plaintexts hold: the first byte says what follows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovi::secure {

enum class Kind : uint8_t {
  json = 0x01,     // one JSON object
  picture = 0x02,  // tag length (1 byte), the frame's tag, the JPEG bytes
};

struct Inner {
  Kind kind = Kind::json;
  std::string_view json;  // with Kind::json
  std::string_view tag;   // with Kind::picture
  std::string_view jpeg;  // with Kind::picture
};

// Reads a plaintext; nothing when its kind is unknown or a picture's tag
// runs past the end. Views point into `plain`.
std::optional<Inner> readInner(std::string_view plain);

// The plaintext of a JSON record.
std::string jsonInner(std::string_view json);

// The bytes before a picture's JPEG, which is sealed after them as the same
// message so that the picture is not copied; a tag is at most 255 bytes.
std::optional<std::string> pictureHead(std::string_view tag);

}  // namespace kovi::secure
