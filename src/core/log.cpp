/*
 * Writes text to standard error or standard output directly through the write system call, and
 * escapes control characters and broken UTF-8. The output functions escape nothing themselves, so
 * text from outside has to pass through escapeControls before it reaches them.
 */
#include "core/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kovi {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // The kernel may take only part of the text, so the loop resumes at the first unwritten byte.
    // An interrupted call is repeated; another error drops the rest silently.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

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
      // Doubled so that a backslash typed by a client cannot be mistaken for the start of an
      // escape made here.
      if (c == '\\')
        out += "\\\\";
      else if (c < 0x20 || c == 0x7f)
        escapeByte(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // One whole UTF-8 sequence, shortest form, no surrogates; else one byte.
    size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    bool valid = len > 0 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (valid && len == 3) {
      auto c1 = static_cast<unsigned char>(text[i + 1]);
      // 0xE0 0x80 would be an overlong form, and 0xED 0xA0 starts the surrogates at U+D800.
      valid = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
    }
    if (valid && len == 4) {
      auto c1 = static_cast<unsigned char>(text[i + 1]);
      // 0xF0 0x8F would be overlong; 0xF4 0x90 lies beyond U+10FFFF.
      valid = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
    }
    if (!valid) {
      escapeByte(c);
      // Only the lead byte is given up: 0xE2 followed by "(" comes out as "\xe2(".
      ++i;
      continue;
    }
    auto c1 = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xc2 && c1 < 0xa0) {  // U+0080 to U+009F
      out += "\\u00";
      out += hex[c1 >> 4];
      out += hex[c1 & 15];
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

void printOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }

}  // namespace kovi
