// The update's pure readers and writers.
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kovi {
namespace {

TEST(VersionGT, Table) {
  struct Case {
    const char *a, *b;
    bool greater;
  };
  // Parts compare as numbers, so 1.10 beats 1.9, and absent parts count as 0, so 1.10.0 equals
  // 1.10. Unreadable parts also act as 0: "1.x.2" against "1.0.1" is decided by 2 > 1, while "1.
  // 2" loses to "1.1". A leading plus sign is accepted.
  const Case cases[] = {
      {"1.11", "1.10", true},   {"1.10.1", "1.10", true},  {"2", "1.10", true},
      {"1.9", "1.10", false},   {"1.10", "1.10", false},   {"1.10.0", "1.10", false},
      {"v2", "1.10", false},    {"", "1.10", false},       {"1.10", "", true},
      {"", "", false},          {"1..11", "1.0.10", true}, {"+2", "1.99", true},
      {"-1", "0", false},       {"1.x.2", "1.0.1", true},  {"1. 2", "1.1", false},
      {"10", "9.99", true},     {"1.10", "1.9", true},     {"0.0.0.1", "0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(versionGT(c.a, c.b), c.greater) << c.a << " > " << c.b;
}

// Reading stops after the first complete JSON value, which is why the text behind the closing
// brace does no harm.
TEST(ParseManifest, ReadsKeysInAnyCaseAndIgnoresTheRest) {
  auto m = parseManifest(
      R"( {"VERSION":"1.11","extra":[1,2],"Files":{"linux":{"URL":"http://h/k","Sha256":"AB","SIZE":42,"x":1},)"
      R"("darwin":{"url":"d"}}} trailing garbage {)");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Version, "1.11");
  // Checked with contains() first, since operator[] below would quietly add an empty entry for a
  // missing platform.
  ASSERT_TRUE(m->Files.contains("linux"));
  EXPECT_EQ(m->Files["linux"].URL, "http://h/k");
  EXPECT_EQ(m->Files["linux"].SHA256, "AB");
  EXPECT_EQ(m->Files["linux"].Size, 42);
  EXPECT_EQ(m->Files["darwin"].URL, "d");
  // Platform names are map keys: matched exactly, not in any letter case.
  auto upper = parseManifest(R"({"version":"2","files":{"Linux":{"url":"u"}}})");
  ASSERT_TRUE(upper);
  EXPECT_FALSE(upper->Files.contains("linux"));
}

TEST(ParseManifest, RefusesWrongTypesAndCutValues) {
  // A size must be written as a plain integer that fits 64 signed bits: 1e3 is refused although it
  // equals 1000, and 9223372036854775808 is one above the maximum.
  const char* bad[] = {
      R"({"version":"1.11","files":{"linux":{"size":"42"}}})",  // string size
      R"({"version":"1.11","files":{"linux":{"size":4.5}}})",
      R"({"version":"1.11","files":{"linux":{"size":1e3}}})",
      R"({"version":"1.11","files":{"linux":{"size":9223372036854775808}}})",
      R"({"version":1.11})",
      R"({"version":"1.11","files":[]})",
      R"({"version":"1.11","files":{"linux":"u"}})",
      R"({"version":"1.11","files":{"linux":{"url":"u"})",  // cut short
      R"([1])",
      "",
      "{",
  };
  for (const char* body : bad) EXPECT_FALSE(parseManifest(body)) << body;
  // null leaves a field as it was
  auto m = parseManifest(R"({"version":null,"files":null})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Version, "");
}

TEST(Handover, WrittenThenReadBack) {
  // The quote in the token must be escaped on writing and restored on reading, or the file would
  // not parse at the next start.
  std::string text = handoverJSON("abc\"d", 1700000000);
  EXPECT_EQ(text, R"({"token":"abc\"d","ts":1700000000})");
  auto h = parseHandover(text);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->token, "abc\"d");
  EXPECT_EQ(h->ts, 1700000000);
}

TEST(Handover, ReadingRules) {
  auto anyCase = parseHandover(R"( {"TS":5,"other":[],"Token":"t"} )");
  ASSERT_TRUE(anyCase);
  EXPECT_EQ(anyCase->token, "t");
  EXPECT_EQ(anyCase->ts, 5);
  // A missing time reads as 0 instead of failing. Against a present-day clock that is far older
  // than 1800 s, so handoverFresh() turns it down.
  auto noTs = parseHandover(R"({"token":"t"})");
  ASSERT_TRUE(noTs);
  EXPECT_EQ(noTs->ts, 0);
  // Unlike a manifest, a hand-over may have only white space after its value; a second "{}" spoils
  // it.
  for (const char* bad : {R"({"token":"t"} {})", R"({"token":"t")", R"(["t"])", R"({"token":5})",
                          R"({"token":"t","ts":"5"})", ""})
    EXPECT_FALSE(parseHandover(bad)) << bad;
}

TEST(Handover, AgeLimitIsHalfAnHour) {
  const int64_t now = 1700000000;
  // The limit itself still counts as fresh. A time in the future gives a negative age, here -3600,
  // which is under the limit too.
  EXPECT_TRUE(handoverFresh(now - 1800, now));
  EXPECT_FALSE(handoverFresh(now - 1801, now));
  EXPECT_TRUE(handoverFresh(now + 3600, now));  // from the future
  EXPECT_TRUE(handoverFresh(now, now));
}

TEST(ParseHealth, OkAndVersion) {
  EXPECT_EQ(parseHealth(R"({"ok":true,"control":false,"version":"1.11"})"), "1.11");
  EXPECT_EQ(parseHealth(R"({"OK":true,"Version":"2"} rest)"), "2");
  // An empty version is still a result, different from the no-value return for the bad replies
  // below, where "ok" is not a JSON true or the version is not a string.
  EXPECT_EQ(parseHealth(R"({"ok":true})"), "");
  for (const char* bad : {R"({"ok":false,"version":"1.11"})", R"({"version":"1.11"})", R"({"ok":"true"})",
                          R"({"ok":true,"version":2})", "404 page not found", ""})
    EXPECT_FALSE(parseHealth(bad)) << bad;
}

TEST(JsonQuote, EscapesLikeTheReplies) {
  EXPECT_EQ(jsonQuote("a\"b\\c\n\x01<>&"), R"("a\"b\\c\n\u0001\u003c\u003e\u0026")");
  EXPECT_EQ(jsonQuote("tidak cocok \u2014 x\u2028"), "\"tidak cocok \u2014 x\\u2028\"");
}

TEST(Digest, MatchesInEitherCase) {
  const std::string hex(64, 'a');
  EXPECT_TRUE(digestMatches(hex, std::string(64, 'A')));
  EXPECT_TRUE(digestMatches(hex, hex));
  // An absent digest never matches, so a manifest without one cannot let a file through.
  EXPECT_FALSE(digestMatches(hex, ""));
  EXPECT_FALSE(digestMatches(hex, std::string(63, 'a')));
  // Same length and different only in the last character, so a comparison that stopped early would
  // be caught.
  EXPECT_FALSE(digestMatches(hex, std::string(63, 'a') + "b"));
}

}  // namespace
}  // namespace kovi
