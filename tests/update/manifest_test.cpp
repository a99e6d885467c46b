// The update's pure readers and writers.
#include "update/manifest.hpp"
#include "update/signature.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace kovi {
namespace {

// Versions compare part by part as numbers, so "1.10" is above "1.9" and "10" above "9.99". Equal
// versions are not greater, and each pair is asked in the listed direction only.
TEST(VersionGT, Table) {
  struct Case {
    const char *a, *b;
    bool greater;
  };
  // Missing and unreadable parts count as 0. "1.10.0" therefore equals "1.10", "1..11" is read as
  // 1.0.11 and beats "1.0.10", "1.x.2" as 1.0.2 beats "1.0.1", while "1. 2" as 1.0 loses to "1.1".
  // A leading "v" turns the whole first part into 0, but a plus sign is accepted.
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

// The two raw strings join into one body with a leading space and text after the closing brace.
// Reading stops at the end of the first value, so what follows it does no harm here; parseHandover
// is stricter.
TEST(ParseManifest, ReadsKeysInAnyCaseAndIgnoresTheRest) {
  auto m = parseManifest(
      R"( {"VERSION":"1.11","extra":[1,2],"Files":{"linux":{"URL":"http://h/k","Sha256":"AB","SIZE":42,"x":1},)"
      R"("darwin":{"url":"d"}}} trailing garbage {)");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Version, "1.11");
  // Asked before the lookups with [], which on a standard map create a missing entry instead of
  // failing.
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

// One bad field refuses the whole manifest; no partly filled result comes back.
TEST(ParseManifest, RefusesWrongTypesAndCutValues) {
  // A size must be a plain integer that fits int64_t: 1e3 is refused although its value is whole,
  // and 9223372036854775808 is one above INT64_MAX. The last four bodies are an array in place of
  // the object, a value cut before its closing braces, nothing, and a lone brace.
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
  // A manifest can parse and still name no version, so a successful parse alone does not prove
  // that there is one.
  EXPECT_EQ(m->Version, "");
}

// The quote inside the token must be escaped on writing and restored on reading; unescaped, it
// would end the JSON string early.
TEST(Handover, WrittenThenReadBack) {
  std::string text = handoverJSON("abc\"d", 1700000000);
  EXPECT_EQ(text, R"({"token":"abc\"d","ts":1700000000})");
  auto h = parseHandover(text);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->token, "abc\"d");
  EXPECT_EQ(h->ts, 1700000000);
}

// White space around the object is allowed, but a second value after it is refused, unlike in
// parseManifest. Keys match in any letter case and unknown ones are skipped.
TEST(Handover, ReadingRules) {
  auto anyCase = parseHandover(R"( {"TS":5,"other":[],"Token":"t"} )");
  ASSERT_TRUE(anyCase);
  EXPECT_EQ(anyCase->token, "t");
  EXPECT_EQ(anyCase->ts, 5);
  auto noTs = parseHandover(R"({"token":"t"})");
  ASSERT_TRUE(noTs);
  // A missing time reads as 0 rather than failing. The age rule then refuses it, as the "no time"
  // case of the next test shows.
  EXPECT_EQ(noTs->ts, 0);
  for (const char* bad : {R"({"token":"t"} {})", R"({"token":"t")", R"(["t"])", R"({"token":5})",
                          R"({"token":"t","ts":"5"})", ""})
    EXPECT_FALSE(parseHandover(bad)) << bad;
}

// Usable means an age from 0 to 1800 seconds, both ends included, and a token of exactly the right
// length and alphabet.
TEST(Handover, UsableOnlyFreshWithAProgramToken) {
  const int64_t now = 1700000000;
  const std::string token = "AbCdEfGhIjKlMnOpQr-_09";  // newToken's form: 22 URL-safe base64 digits
  struct Case {
    const char* name;
    Handover h;
    bool usable;
  };
  // INT64_MIN is there for the arithmetic: now - ts would overflow int64_t, so the age cannot be
  // had by plain subtraction for every input. The cases with a wrong character first drop as many
  // characters as they add, keeping the length at 22, so that only the alphabet can refuse them.
  const Case cases[] = {
      {"just written", {token, now}, true},
      {"half an hour old", {token, now - 1800}, true},
      {"a second older", {token, now - 1801}, false},
      {"a second ahead", {token, now + 1}, false},
      {"far future", {token, INT64_MAX}, false},
      {"no time", {token, 0}, false},
      {"oldest time", {token, INT64_MIN}, false},
      {"one letter", {"a", now}, false},
      {"empty", {"", now}, false},
      {"one short", {token.substr(1), now}, false},
      {"one long", {token + "A", now}, false},
      {"padding", {token.substr(2) + "==", now}, false},
      {"standard base64 digit", {token.substr(1) + "+", now}, false},
      {"space", {token.substr(1) + " ", now}, false},
      {"escape", {token.substr(1) + "\x1b", now}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(handoverUsable(c.h, now), c.usable) << c.name;
}

// One to four parts, each of one to six ASCII digits, joined by single dots. Four full parts and
// three dots give 4 * 6 + 3 = 27 characters, the longest valid text.
TEST(VersionText, OnlyShortDottedNumbers) {
  struct Case {
    // A std::string, not a char pointer, so that the last case keeps its NUL byte: read as a C
    // string it would be "1", which is valid.
    std::string version;
    bool valid;
  };
  const Case cases[] = {
      {"1", true},
      {"1.11", true},
      {"1.10.1", true},
      {"0.0.0.1", true},
      {"999999.999999.999999.999999", true},  // 27 characters, every part at its limit
      {"007.1", true},
      {"", false},
      {"1.2.3.4.5", false},
      {"1234567", false},
      {"1.1234567", false},
      {"1.", false},
      {".1", false},
      {"1..2", false},
      {"v2", false},
      {"+2", false},
      {"-1", false},
      {"1.11 ", false},
      {"1.11\n", false},
      {"1.11\x1b[2J", false},
      {"1.11-rc1", false},
      {"\xd9\xa1.2", false},  // ARABIC-INDIC DIGIT ONE
      {std::string("1\0", 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(versionTextValid(c.version), c.valid) << '"' << c.version << '"';
}

TEST(ParseManifest, RefusesAnInvalidVersion) {
  // The doubled backslashes leave JSON escapes in the body, so the first two versions hold an
  // escape character and a line break only once decoded. The check must therefore run on the
  // decoded text.
  for (const char* version : {"1.11\\u001b[2J", "1.11\\n[update] forged", "v2", "1.2.3.4.5", "9999999"}) {
    std::string body = std::string(R"({"version":")") + version + R"(","files":{"linux":{"url":"u"}}})";
    EXPECT_FALSE(parseManifest(body)) << body;
  }
  auto none = parseManifest(R"({"files":{"linux":{"url":"u"}}})");
  ASSERT_TRUE(none);
  // An absent version is let through as empty, although versionTextValid refuses an empty text.
  EXPECT_EQ(none->Version, "");
}

// Expires must be an integer and Sig a string. A signature as short as "ab" is accepted, so
// parsing says nothing about whether it could verify.
TEST(ParseManifest, ReadsTheSignatureFields) {
  auto m = parseManifest(R"({"version":"1.11","files":{"linux":{"url":"u","EXPIRES":1800000000,"Sig":"ab"}}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Files["linux"].Expires, 1800000000);
  EXPECT_EQ(m->Files["linux"].Sig, "ab");
  for (const char* bad : {R"({"version":"1.11","files":{"linux":{"expires":"1800000000"}}})",
                          R"({"version":"1.11","files":{"linux":{"expires":1.5}}})",
                          R"({"version":"1.11","files":{"linux":{"sig":7}}})"})
    EXPECT_FALSE(parseManifest(bad)) << bad;
}

TEST(ReleaseNotes, CleanedBoundedAndReadFromTheManifest) {
  struct Case {
    const char* name;
    std::string raw, shown;
  };
  // One byte below the limit, so the two-byte character that follows in its case would end one
  // byte above it. That character is dropped whole, and the "bc" after it goes too.
  const std::string cut(releaseNotesLimit - 1, 'a');
  // Only the control characters are removed, not the sequence they begin: "\x1b[2J" leaves "[2J".
  // Each byte of broken UTF-8 becomes its own U+FFFD, hence two for "\xc0\xbc". Some literals are
  // split before a "b" because the hex escape would otherwise take it as a further digit.
  const Case cases[] = {
      {"plain lines", "Faster touchpad\nPrevious track", "Faster touchpad\nPrevious track"},
      {"line ends of every kind", "a\r\nb\rc\n", "a\nb\nc"},
      {"tab as a space", "a\tb", "a b"},
      {"terminal escapes gone", "a\x1b[2Jb\x07\x7f", "a[2Jb"},
      {"C1 controls gone", "a\xc2\x85\xc2\x9b" "b", "ab"},
      {"broken UTF-8 marked", "a\xff\xc3" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
      {"overlong form marked", "\xc0\xbc", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"markup kept as text", "<b>&amp;</b>", "<b>&amp;</b>"},
      {"white space at the ends", " \n\n  ok \n ", "ok"},
      {"only controls", "\x01\x02\r\n", ""},
      {"cut, never halving a character", cut + "\xc3\xb6" "bc", cut},
      {"non-Latin kept", "Perbaikan \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac", "Perbaikan \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac"},
  };
  for (const auto& c : cases) {
    std::string shown = releaseNotesText(c.raw);
    EXPECT_EQ(shown, c.shown) << c.name;
    // Cleaning cleaned text must change nothing, so it does not matter whether a text has already
    // been through it.
    EXPECT_EQ(releaseNotesText(shown), shown) << c.name << ": not stable";
  }
  auto m = parseManifest(R"({"version":"1.11","NOTES":"New:\r\n\u001b[31m<b>red</b>\u0000","files":{"linux":{"url":"u"}}})");
  ASSERT_TRUE(m);
  // Notes holds the cleaned text, not the raw one: CR LF became one line feed, the escape
  // character and the NUL are gone, and the markup stays as characters.
  EXPECT_EQ(m->Notes, "New:\n[31m<b>red</b>");
  auto none = parseManifest(R"({"version":"1.11","notes":null,"files":{}})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Notes, "");
  for (const char* bad : {R"({"version":"1.11","notes":["a"]})", R"({"version":"1.11","notes":7})"})
    EXPECT_FALSE(parseManifest(bad)) << bad;
}

// The digest is lowered before it goes into the message, so the letter case used in a manifest
// does not change what is signed. Each field stands on its own line in a fixed order.
TEST(SignedMessage, FixedLinesWithALowerCaseDigest) {
  updateFile f{.SHA256 = std::string(32, 'A') + std::string(32, 'f'), .Size = 42, .Expires = 1800000000};
  EXPECT_EQ(signedMessage("linux-x86_64", "1.11", f), "kovi-update-v2\nlinux-x86_64\n1.11\n" + std::string(32, 'a') +
                                                          std::string(32, 'f') + "\n42\n1800000000\n");
  updateFile shortDigest = f;
  shortDigest.SHA256.pop_back();
  updateFile notHex = f;
  // Still 64 characters, so this one fails for its alphabet where the digest above fails for its
  // length.
  notHex.SHA256[0] = 'g';
  // Notes: a new first line, the notes after the last; none keeps the older text.
  EXPECT_EQ(signedMessage("linux-x86_64", "1.11", f, "a\nb"), "kovi-update-v3\nlinux-x86_64\n1.11\n" +
                                                                 std::string(32, 'a') + std::string(32, 'f') +
                                                                 "\n42\n1800000000\na\nb");
  EXPECT_EQ(signedMessage("linux-x86_64", "1.11", f, ""), signedMessage("linux-x86_64", "1.11", f));
  EXPECT_FALSE(signedMessage("linux-x86_64", "1.11", shortDigest));
  EXPECT_FALSE(signedMessage("linux-x86_64", "1.11", notHex));
  // A line break inside a field would shift the lines after it, and the same message could then be
  // read as different fields. The version and the platform are both refused for it.
  EXPECT_FALSE(signedMessage("linux-x86_64", "1.11\n0", f));
  for (const char* platform : {"", "linux\nx86_64", "Linux-x86_64", "linux x86_64", "linux-x86_64-and-far-too-long-a-name"})
    EXPECT_FALSE(signedMessage(platform, "1.11", f)) << platform;
}

TEST(ElfPlatform, MachineFromTheHeader) {
  // e_ident (class, little-endian), then e_type and e_machine.
  auto header = [](char wide, char type, unsigned machine) {
    // Four magic bytes, the class, the byte order and ten zeros make the 16 bytes of e_ident. The
    // magic is split because "E" is a hex digit and would be taken into the escape.
    std::string h = std::string("\x7f" "ELF", 4) + wide + '\1' + std::string(10, '\0');
    h += type;
    h += '\0';
    // Low byte first, as the little-endian mark says: 183 is written as B7 00, and 9999 as 0F 27.
    h += static_cast<char>(machine & 0xFF);
    h += static_cast<char>(machine >> 8);
    // 16 + 2 + 2 + 44 = 64 bytes, the size of a 64-bit ELF header.
    return h + std::string(44, '\0');
  };
  // Class, type and machine must all fit together. The header cut to 19 bytes ends in the middle
  // of e_machine, at offsets 18 and 19, so at least 20 bytes are needed for an answer.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {header(2, 2, 62), "linux-x86_64"},
      {header(2, 3, 62), "linux-x86_64"},  // position-independent
      {header(2, 3, 183), "linux-aarch64"},
      {header(1, 3, 3), "linux-i386"},
      {header(1, 3, 62), std::nullopt},    // a 32-bit x86-64 file does not exist
      {header(2, 1, 62), std::nullopt},    // an object file, not a program
      {header(2, 3, 9999), std::nullopt},  // a machine not named
      {header(2, 3, 62).substr(0, 19), std::nullopt},
      {"#!/bin/sh\nexec true\n", std::nullopt},
  };
  for (const auto& [bytes, platform] : cases) EXPECT_EQ(elfPlatform(bytes), platform);
  // This program's own file names the platform it checks signatures for.
  std::ifstream self("/proc/self/exe", std::ios::binary);
  // Sized before reading, because read() fills existing characters and does not grow the string.
  std::string start(64, '\0');
  self.read(start.data(), 64);
  EXPECT_EQ(elfPlatform(start), std::string(updatePlatform));
}

// The result is the version, given only when "ok" is the boolean true; the string "true" does not
// count. A reply without a version gives an empty text, which is still a success and differs from
// no result.
TEST(ParseHealth, OkAndVersion) {
  EXPECT_EQ(parseHealth(R"({"ok":true,"control":false,"version":"1.11"})"), "1.11");
  EXPECT_EQ(parseHealth(R"({"OK":true,"Version":"2"} rest)"), "2");
  EXPECT_EQ(parseHealth(R"({"ok":true})"), "");
  // "404 page not found" begins with a valid JSON number, so it has to be refused for not being an
  // object.
  for (const char* bad : {R"({"ok":false,"version":"1.11"})", R"({"version":"1.11"})", R"({"ok":"true"})",
                          R"({"ok":true,"version":2})", "404 page not found", ""})
    EXPECT_FALSE(parseHealth(bad)) << bad;
}

// The result includes the surrounding quotes. Besides what JSON requires, <, > and & are escaped
// too.
TEST(JsonQuote, EscapesLikeTheReplies) {
  EXPECT_EQ(jsonQuote("a\"b\\c\n\x01<>&"), R"("a\"b\\c\n\u0001\u003c\u003e\u0026")");
  // U+2014 stays as its UTF-8 bytes, while U+2028 becomes the six characters of its escape.
  EXPECT_EQ(jsonQuote("tidak cocok \u2014 x\u2028"), "\"tidak cocok \u2014 x\\u2028\"");
}

// Lengths must agree before letter case is forgiven, so an empty or shortened digest does not
// match as a prefix. The last case differs in its final digit alone, which shows that the
// comparison reaches the end.
TEST(Digest, MatchesInEitherCase) {
  const std::string hex(64, 'a');
  EXPECT_TRUE(digestMatches(hex, std::string(64, 'A')));
  EXPECT_TRUE(digestMatches(hex, hex));
  EXPECT_FALSE(digestMatches(hex, ""));
  EXPECT_FALSE(digestMatches(hex, std::string(63, 'a')));
  EXPECT_FALSE(digestMatches(hex, std::string(63, 'a') + "b"));
}

}  // namespace
}  // namespace kovi
