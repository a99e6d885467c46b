#include "secure/message.hpp"

namespace kovi::secure {

std::optional<Inner> readInner(std::string_view plain) {
  if (plain.empty()) return std::nullopt;
  Inner in;
  switch (static_cast<uint8_t>(plain[0])) {
    case static_cast<uint8_t>(Kind::json):
      in.kind = Kind::json;
      in.json = plain.substr(1);
      return in;
    case static_cast<uint8_t>(Kind::picture): {
      if (plain.size() < 2) return std::nullopt;
      std::size_t len = static_cast<uint8_t>(plain[1]);
      if (plain.size() < 2 + len) return std::nullopt;
      in.kind = Kind::picture;
      in.tag = plain.substr(2, len);
      in.jpeg = plain.substr(2 + len);
      return in;
    }
    default:
      return std::nullopt;
  }
}

std::string jsonInner(std::string_view json) {
  std::string out;
  out.reserve(1 + json.size());
  out += static_cast<char>(Kind::json);
  out += json;
  return out;
}

std::optional<std::string> pictureHead(std::string_view tag) {
  if (tag.size() > 255) return std::nullopt;
  std::string out;
  out += static_cast<char>(Kind::picture);
  out += static_cast<char>(tag.size());
  out += tag;
  return out;
}

}  // namespace kovi::secure
