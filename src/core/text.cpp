/*
 * Stateless helpers over bytes the caller owns. decodeUtf8 is where validity is decided: validUtf8
 * walks a text with it one character at a time, while utf8Prefix looks at continuation bits alone
 * and appendUtf8 encodes whatever it is given. equalsNoCase rests on startsWithNoCase and that on
 * asciiLower, so both comparisons fold case alike and leave bytes outside A-Z as they are.
 */
#include "core/text.hpp"

#include <limits>

namespace kovi {

// The caller keeps `at` below text.size(): the lead byte is read before the length is compared
// with the text.
Utf8Char decodeUtf8(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char b = byte(0);
  if (b < 0x80) return {b, 1, true};
  // The lead byte's top bits give the length: 0xE2 >> 4 is 0xE, so 3. A continuation byte (0x80 to
  // 0xBF) or 0xF8 and above matches none and gives 0.
  const size_t len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  const Utf8Char invalid{0xFFFD, 1, false};
  if (len == 0 || at + len > text.size()) return invalid;
  // Drops the length marker and keeps the lead byte's payload: mask 0x1F for two bytes, 0x0F for
  // three, 0x07 for four.
  char32_t c = b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return invalid;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // Indexed by length, the smallest value that needs that many bytes. C0 80 decodes to 0, below
  // 0x80, so it is refused as overlong.
  constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < shortest[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return invalid;
  return {c, len, true};
}

// Does not check `c`, so callers pass a real character: a surrogate would come out as three bytes
// that decodeUtf8 refuses. U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool validUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    Utf8Char c = decodeUtf8(text, at);
    if (!c.valid) return false;
    at += c.length;
  }
  return true;
}

std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[cut] is the first byte left out, in range because the text is longer than maxBytes. While
  // it is a continuation byte the cut would split a character: for C3 A9 with a limit of 1, it
  // moves back to 0.
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::optional<int64_t> parseDecimal(std::string_view text, bool saturate) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated towards the sign's end, so that INT64_MIN itself fits.
  constexpr int64_t lo = std::numeric_limits<int64_t>::min();
  constexpr int64_t hi = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Later characters are still checked after an overflow, so digits followed by a letter give
    // nullopt even with `saturate`.
    if (overflow) continue;
    // Tested before multiplying, since signed overflow is undefined. With value 922337203685477580
    // a next digit 7 still fits, as (hi - 7) / 10 equals it; a digit 8 makes the bound one lower
    // and overflows.
    if (negative ? value < (lo + digit) / 10 : value > (hi - digit) / 10) {
      overflow = true;
      value = negative ? lo : hi;
      continue;
    }
    value = negative ? value * 10 - digit : value * 10 + digit;
  }
  if (overflow && !saturate) return std::nullopt;
  return value;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
  return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

std::string base64Url(std::span<const unsigned char> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 8 + 5) / 6);
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    // At most 4 bits are pending here, so 12 matter after the shift. Older ones drift out of the
    // top of the unsigned value and the 0x3F mask hides them.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 0x3F];
    }
  }
  // The last 2 or 4 bits are filled up with zeros on the right: a single byte 0xFF gives "_", then
  // 110000, which is "w".
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

}  // namespace kovi
