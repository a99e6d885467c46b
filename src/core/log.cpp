#include "core/log.hpp"

#include <unistd.h>

#include <string>

#include "core/fd.hpp"
#include "core/text.hpp"

namespace kovi {

void logLine(std::string_view line) {
  std::string out(line);
  out += '\n';
  writeAll(STDERR_FILENO, out);
}

std::string escapeControls(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escapeByte = [&](unsigned char c) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  };
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\\')
        out += "\\\\";
      else if (c < 0x20 || c == 0x7f)
        escapeByte(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    Utf8Char ch = decodeUtf8(text, i);
    if (!ch.valid) {
      escapeByte(c);
      ++i;
      continue;
    }
    if (ch.value < 0xA0) {  // U+0080 to U+009F
      out += "\\u00";
      out += hex[ch.value >> 4];
      out += hex[ch.value & 15];
    } else {
      out.append(text.substr(i, ch.length));
    }
    i += ch.length;
  }
  return out;
}

void printOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }

}  // namespace kovi
