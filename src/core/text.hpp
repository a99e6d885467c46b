#pragma once
// Text helpers every part uses, written once: UTF-8 as client text brings
// it, decimal integers, ASCII comparisons that ignore case, and unpadded
// URL-safe base64.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kovi {

// One character at byte `at` of `text`. A sequence counts only in its
// shortest form, outside the surrogates and up to U+10FFFF; anything else is
// one invalid byte (`valid` false, `value` U+FFFD, `length` 1).
struct Utf8Char {
  char32_t value = 0;
  size_t length = 1;
  bool valid = false;
};
Utf8Char decodeUtf8(std::string_view text, size_t at);

// Appends `c` as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// The longest front of `text` of at most `maxBytes` that cuts no character
// in half.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

// Whether every character of `text` is valid, as decodeUtf8 counts them.
bool validUtf8(std::string_view text);

// An optional "+" or "-" followed by one or more ASCII digits, nothing else
// (no spaces); nullopt for any other text. A value beyond the signed 64-bit
// range is nullopt too, or with `saturate` the range's nearest end.
std::optional<int64_t> parseDecimal(std::string_view text, bool saturate = false);

char asciiLower(char c);
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Unpadded URL-safe base64 of `bytes`: what goes into addresses and file
// names as it is (tokens, device ids).
std::string base64Url(std::span<const unsigned char> bytes);

}  // namespace kovi
