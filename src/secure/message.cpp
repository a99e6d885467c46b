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

std::string_view jsonPadding(std::size_t json) {
  static constexpr auto spaces = [] {
    std::array<char, jsonBlock> a{};
    a.fill(' ');
    return a;
  }();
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
  if (tag.size() > 255) return std::nullopt;
  std::string out;
  out += static_cast<char>(Kind::picture);
  out += static_cast<char>(tag.size());
  out += tag;
  return out;
}

}  // namespace kovi::secure
