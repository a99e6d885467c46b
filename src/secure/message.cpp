/*
 * Packs and unpacks the plaintexts of a secure session: each builder puts the kind byte in front
 * of its fields, and readInner switches on that byte to take them apart again. For a picture only
 * the head is built here, and the JPEG has to follow it in the same message for readInner to find
 * it.
 */
#include "secure/message.hpp"

#include <array>

namespace kovi::secure {

std::optional<Inner> readInner(std::string_view plain) {
  if (plain.empty()) return std::nullopt;
  Inner in;
  switch (static_cast<uint8_t>(plain[0])) {
    case static_cast<uint8_t>(Kind::json):
      in.kind = Kind::json;
      in.json = plain.substr(1);
      while (!in.json.empty() && in.json.back() == ' ') in.json.remove_suffix(1);
      return in;
    case static_cast<uint8_t>(Kind::picture): {
      if (plain.size() < 2) return std::nullopt;
      std::size_t len = static_cast<uint8_t>(plain[1]);
      // Checked before the cuts below, as substr throws when it starts past the end. A message of
      // exactly 2 + len bytes passes, with an empty jpeg.
      if (plain.size() < 2 + len) return std::nullopt;
      in.kind = Kind::picture;
      in.tag = plain.substr(2, len);
      in.jpeg = plain.substr(2 + len);
      return in;
    }
    case static_cast<uint8_t>(Kind::file): {
      if (plain.size() < fileHeadSize) return std::nullopt;
      in.kind = Kind::file;
      // The first byte ends up highest: 00 00 01 02 gives 258.
      for (std::size_t i = 1; i < 5; ++i) in.fileId = in.fileId << 8 | static_cast<uint8_t>(plain[i]);
      for (std::size_t i = 5; i < fileHeadSize; ++i) in.offset = in.offset << 8 | static_cast<uint8_t>(plain[i]);
      in.data = plain.substr(fileHeadSize);
      return in;
    }
    default:
      return std::nullopt;
  }
}

std::string_view jsonPadding(std::size_t json) {
  static constexpr auto spaces = [] {
    std::array<char, jsonBlock> a{};
    a.fill(' ');
    return a;
  }();
  // The kind byte counts towards the block: 127 bytes of JSON need no padding, while 128 make 129
  // and get 127 spaces.
  std::size_t used = (1 + json) % jsonBlock;
  return used == 0 ? std::string_view() : std::string_view(spaces.data(), jsonBlock - used);
}

std::string jsonInner(std::string_view json) {
  std::string_view pad = jsonPadding(json.size());
  std::string out;
  out.reserve(1 + json.size() + pad.size());
  out += static_cast<char>(Kind::json);
  out += json;
  out += pad;
  return out;
}

std::optional<std::string> pictureHead(std::string_view tag) {
  // The length has to fit the one byte written below.
  if (tag.size() > 255) return std::nullopt;
  std::string out;
  out += static_cast<char>(Kind::picture);
  out += static_cast<char>(tag.size());
  out += tag;
  return out;
}

std::string fileInner(uint32_t id, uint64_t offset, std::string_view data) {
  std::string out;
  out.reserve(fileHeadSize + data.size());
  out += static_cast<char>(Kind::file);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(id >> shift & 0xFF);
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(offset >> shift & 0xFF);
  out += data;
  return out;
}

}  // namespace kovi::secure
