#include "control/file_name.hpp"

#include "core/text.hpp"

namespace kovi {
namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Where the extension starts: the last dot that is not the first byte, when
// what follows is short enough to be one.
std::size_t extensionAt(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 16) return name.size();
  return dot;
}

}  // namespace

std::string safeFileName(std::string_view name) {
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string clean;
  for (std::size_t at = 0; at < name.size();) {
    Utf8Char c = decodeUtf8(name, at);
    if (c.valid && !isControl(c.value)) clean.append(name.substr(at, c.length));
    at += c.length;
  }
  std::size_t first = clean.find_first_not_of(". ");
  if (first == std::string::npos) return "file";
  std::size_t last = clean.find_last_not_of(". ");
  clean = clean.substr(first, last + 1 - first);
  if (clean.size() <= maxSavedName) return clean;
  std::size_t ext = extensionAt(clean);
  std::string_view extension = std::string_view(clean).substr(ext);
  std::string_view stem = utf8Prefix(std::string_view(clean).substr(0, ext), maxSavedName - extension.size());
  std::string out(stem);
  // A cut can end the stem on a space or dot again.
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty()) out = "file";
  return out + std::string(extension);
}

std::string numberedName(std::string_view safe, unsigned n) {
  if (n == 0) return std::string(safe);
  std::size_t ext = extensionAt(safe);
  return std::string(safe.substr(0, ext)) + " (" + std::to_string(n) + ")" + std::string(safe.substr(ext));
}

}  // namespace kovi
