// The text helpers every part shares: UTF-8 scanning, decimal integers and
// comparisons without regard to ASCII case.
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kovi {
namespace {

constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
constexpr int64_t i64min = std::numeric_limits<int64_t>::min();

TEST(ParseDecimal, AcceptsSignedDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<int64_t> exact, saturated;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"+7", 7, 7},
      {"-7", -7, -7},
      {"007", 7, 7},
      {"-0", 0, 0},
      {"9223372036854775807", i64max, i64max},
      {"9223372036854775808", std::nullopt, i64max},
      {"99999999999999999999999", std::nullopt, i64max},
      {"-9223372036854775808", i64min, i64min},
      {"-9223372036854775809", std::nullopt, i64min},
      {"-99999999999999999999999", std::nullopt, i64min},
      {"99999999999999999999x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"\xd9\xa3", std::nullopt, std::nullopt},  // Arabic-Indic digit three
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseDecimal(c.text), c.exact) << '"' << c.text << '"';
    EXPECT_EQ(parseDecimal(c.text, true), c.saturated) << '"' << c.text << '"';
  }
}

TEST(DecodeUtf8, TakesShortestFormsOnly) {
  struct Case {
    const char* name;
    std::string text;
    Utf8Char want;
  };
  const Case cases[] = {
      {"ascii", "a", {'a', 1, true}},
      {"nul", std::string(1, '\0'), {0, 1, true}},
      {"two bytes", "\xC3\xA9", {0xE9, 2, true}},
      {"C1 control", "\xC2\x9B", {0x9B, 2, true}},
      {"three bytes", "\xE2\x82\xAC", {0x20AC, 3, true}},
      {"four bytes", "\xF0\x9F\x98\x80", {0x1F600, 4, true}},
      {"last code point", "\xF4\x8F\xBF\xBF", {0x10FFFF, 4, true}},
      {"past the last", "\xF4\x90\x80\x80", {0xFFFD, 1, false}},
      {"overlong slash", "\xC0\xAF", {0xFFFD, 1, false}},
      {"overlong three", "\xE0\x80\xAF", {0xFFFD, 1, false}},
      {"overlong four", "\xF0\x82\x82\xAC", {0xFFFD, 1, false}},
      {"surrogate", "\xED\xA0\x80", {0xFFFD, 1, false}},
      {"lone continuation", "\x80", {0xFFFD, 1, false}},
      {"cut short", "\xE2\x82", {0xFFFD, 1, false}},
      {"broken continuation", "\xC3(", {0xFFFD, 1, false}},
      {"no such lead", "\xFF", {0xFFFD, 1, false}},
  };
  for (const auto& c : cases) {
    Utf8Char got = decodeUtf8(c.text, 0);
    EXPECT_EQ(got.value, c.want.value) << c.name;
    EXPECT_EQ(got.length, c.want.length) << c.name;
    EXPECT_EQ(got.valid, c.want.valid) << c.name;
    if (got.valid) {
      std::string again;
      appendUtf8(again, got.value);
      EXPECT_EQ(again, c.text) << c.name;
    }
  }
  // Decoding starts where asked.
  EXPECT_EQ(decodeUtf8("ab\xC3\xA9", 2).value, 0xE9u);
}

TEST(Utf8Prefix, CutsOnACharacterBoundary) {
  EXPECT_EQ(utf8Prefix("abc", 3), "abc");
  EXPECT_EQ(utf8Prefix("abcd", 3), "abc");
  EXPECT_EQ(utf8Prefix("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(utf8Prefix("a\xE2\x82\xAC" "b", 3), "a");
  EXPECT_EQ(utf8Prefix("a\xE2\x82\xAC" "b", 4), "a\xE2\x82\xAC");
  EXPECT_EQ(utf8Prefix("\xC3\xA9", 1), "");
  EXPECT_EQ(utf8Prefix("", 0), "");
}

TEST(NoCase, ComparesAsciiLettersOnly) {
  EXPECT_TRUE(equalsNoCase("LocalHost", "localhost"));
  EXPECT_TRUE(equalsNoCase("", ""));
  EXPECT_FALSE(equalsNoCase("localhost", "localhos"));
  EXPECT_FALSE(equalsNoCase("a", "b"));
  // Only A to Z fold: "@" and "`" sit next to them, and other scripts stay.
  EXPECT_FALSE(equalsNoCase("@", "`"));
  EXPECT_FALSE(equalsNoCase("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(startsWithNoCase("Content-Type: x", "content-type"));
  EXPECT_FALSE(startsWithNoCase("Content", "content-type"));
  EXPECT_EQ(asciiLower('Q'), 'q');
  EXPECT_EQ(asciiLower('['), '[');
}

TEST(Base64Url, EncodesWithoutPaddingInTheUrlSafeAlphabet) {
  struct Case {
    std::string in, out;
  };
  // The standard's test vectors, and the two letters only this alphabet has.
  const Case cases[] = {{"", ""},         {"f", "Zg"},         {"fo", "Zm8"},   {"foo", "Zm9v"},
                        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
                        {"\xfb\xff", "-_8"}};
  for (const auto& c : cases) {
    auto bytes = std::span(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size());
    EXPECT_EQ(base64Url(bytes), c.out) << c.in;
  }
}

}  // namespace
}  // namespace kovi
