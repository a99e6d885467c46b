// The action record as both control channels decode it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "control/action.hpp"

namespace kovi {

// gtest finds PrintTo through the namespace of the argument's type, so it stands in kovi itself
// and not in the unnamed namespace, where that lookup would miss it.
void PrintTo(const actionMsg& m, std::ostream* os);

namespace {

struct DecodeCase {
  const char* name;
  // A std::string and not a char pointer, because the trailing NUL row needs a zero byte inside
  // its input.
  std::string input;
  std::optional<actionMsg> want;  // nullopt: invalid
};

// Each argument is a function that takes the record by reference and sets some fields; they run
// from left to right. Untouched fields keep their defaults, so a row also checks that decoding set
// nothing else.
actionMsg rec(auto&&... set) {
  actionMsg m;
  (set(m), ...);
  return m;
}

}  // namespace

void PrintTo(const actionMsg& m, std::ostream* os) {
  *os << "{Action=" << m.Action << " Token=" << m.Token << " Dx=" << m.Dx << " Dy=" << m.Dy
      << " Button=" << m.Button << " Double=" << m.Double << " Nx=" << m.Nx << " Ny=" << m.Ny
      << " Mon=" << m.Mon << " Key=" << m.Key << " Keys=[";
  for (const auto& k : m.Keys) *os << k << ",";
  *os << "] Text=" << m.Text << " Site=" << m.Site << " URL=" << m.URL << " Sent=" << (m.Sent ? std::to_string(*m.Sent) : "-") << "}";
}

namespace {

bool same(const actionMsg& a, const actionMsg& b) {
  auto eq = [](double x, double y) { return x == y && std::signbit(x) == std::signbit(y); };
  return a.Action == b.Action && a.Token == b.Token && eq(a.Dx, b.Dx) && eq(a.Dy, b.Dy) &&
         a.Button == b.Button && a.Double == b.Double && eq(a.Nx, b.Nx) && eq(a.Ny, b.Ny) &&
         a.Mon == b.Mon && a.Key == b.Key && a.Keys == b.Keys && a.Text == b.Text &&
         a.Site == b.Site && a.URL == b.URL && a.Sent == b.Sent;
}

TEST(DecodeActionMsg, Table) {
  const DecodeCase cases[] = {
      {"every field",
       R"({"action":"a","token":"t","dx":1,"dy":-2,"button":"right","double":true,"nx":0.5,)"
       R"("ny":0.25,"mon":"2","key":"k","keys":["ctrl","w"],"text":"hi","site":"yt","url":"u"})",
       rec([](auto& m) {
         m.Action = "a"; m.Token = "t"; m.Dx = 1; m.Dy = -2; m.Button = "right";
         m.Double = true; m.Nx = 0.5; m.Ny = 0.25; m.Mon = "2"; m.Key = "k";
         m.Keys = {"ctrl", "w"}; m.Text = "hi"; m.Site = "yt"; m.URL = "u";
       })},
      {"empty object", "{}", actionMsg{}},
      {"send time, after the record's own keys", R"({"action":"key","key":"vol_up","t":1234.5})",
       rec([](auto& m) { m.Action = "key"; m.Key = "vol_up"; m.Sent = 1234.5; })},
      {"send time that is not a number", R"({"action":"key","t":"5"})", std::nullopt},
      {"white space around", " \t\r\n{\"action\":\"key\"} \n\t", rec([](auto& m) { m.Action = "key"; })},
      {"unknown keys of any type ignored",
       R"({"zzz":{"action":"no","a":[1,{"b":null}]},"n":1e999,"x":[true],"action":"key"})",
       rec([](auto& m) { m.Action = "key"; })},
      {"nulls leave fields empty",
       R"({"action":null,"dx":null,"double":null,"keys":null,"text":null})", actionMsg{}},
      {"keys differ in case", R"({"ACTION":"key","Key":"f","DX":3,"uRl":"x"})",
       rec([](auto& m) { m.Action = "key"; m.Key = "f"; m.Dx = 3; m.URL = "x"; })},
      {"only ASCII folds", "{\"\xC3\x80" "ction\":\"key\"}", actionMsg{}},
      {"later duplicate wins", R"({"action":"a","action":"b"})", rec([](auto& m) { m.Action = "b"; })},
      {"later case-folded duplicate wins over exact", R"({"action":"a","Action":"b"})",
       rec([](auto& m) { m.Action = "b"; })},
      {"exact after folded wins", R"({"ACTION":"a","action":"b"})", rec([](auto& m) { m.Action = "b"; })},
      {"null duplicate keeps earlier value", R"({"text":"hi","text":null,"dy":2,"DY":null})",
       rec([](auto& m) { m.Text = "hi"; m.Dy = 2; })},
      {"later keys list replaces earlier", R"({"keys":["a","b","c"],"keys":["d"]})",
       rec([](auto& m) { m.Keys = {"d"}; })},
      {"empty keys list", R"({"keys":["a"],"keys":[]})", actionMsg{}},
      {"fractions and exponents", R"({"dx":2.9,"dy":-2.9,"nx":1e-1,"ny":25E-2})",
       rec([](auto& m) { m.Dx = 2.9; m.Dy = -2.9; m.Nx = 0.1; m.Ny = 0.25; })},
      {"negative zero", R"({"dx":-0.0})", rec([](auto& m) { m.Dx = -0.0; })},
      {"integer beyond int64", R"({"dx":18446744073709551615,"dy":-9223372036854775808})",
       rec([](auto& m) { m.Dx = 18446744073709551615.0; m.Dy = -9223372036854775808.0; })},
      {"integer beyond uint64", R"({"dx":123456789012345678901234567890})",
       rec([](auto& m) { m.Dx = 123456789012345678901234567890.0; })},
      {"largest double", R"({"dx":1.7976931348623157e308})",
       rec([](auto& m) { m.Dx = std::numeric_limits<double>::max(); })},
      {"string escapes", R"({"text":"a\"b\\c\u00e9\ud83d\ude00\n"})",
       rec([](auto& m) { m.Text = "a\"b\\c\xC3\xA9\xF0\x9F\x98\x80\n"; })},
      {"escaped key", R"({"\u0061ction":"key"})", rec([](auto& m) { m.Action = "key"; })},
      {"keys inside nested objects do not count", R"({"x":{"text":"no"},"y":[{"action":"no"}]})",
       actionMsg{}},

      {"not JSON", "hello", std::nullopt},
      {"empty input", "", std::nullopt},
      {"white space only", "  ", std::nullopt},
      {"cut short", R"({"action":"key")", std::nullopt},
      {"trailing value", R"({"action":"key"}{})", std::nullopt},
      {"trailing garbage", R"({"action":"key"} x)", std::nullopt},
      {"trailing NUL", std::string("{}\0", 3), std::nullopt},
      {"top-level array", R"([{"action":"key"}])", std::nullopt},
      {"top-level string", R"("key")", std::nullopt},
      {"top-level null", "null", std::nullopt},
      {"top-level number", "1", std::nullopt},
      {"number in quotes", R"({"dx":"3"})", std::nullopt},
      {"number for a string", R"({"action":1})", std::nullopt},
      {"string for double", R"({"double":"true"})", std::nullopt},
      {"number for double", R"({"double":1})", std::nullopt},
      {"bool for a number", R"({"dy":true})", std::nullopt},
      {"object for a string", R"({"text":{}})", std::nullopt},
      {"array for a string", R"({"key":["a"]})", std::nullopt},
      {"string for keys", R"({"keys":"ctrl"})", std::nullopt},
      {"keys holding a number", R"({"keys":["ctrl",1]})", std::nullopt},
      {"keys holding null", R"({"keys":["ctrl",null]})", std::nullopt},
      {"keys holding a list", R"({"keys":[["ctrl"]]})", std::nullopt},
      {"wrong type under a folded key", R"({"DOUBLE":"yes"})", std::nullopt},
      {"wrong type even when overridden later", R"({"dx":"1","dx":2})", std::nullopt},
      {"number beyond double", R"({"dx":1e400})", std::nullopt},
      {"negative number beyond double", R"({"ny":-1e999})", std::nullopt},
      {"NaN literal", R"({"dx":NaN})", std::nullopt},
      {"leading plus", R"({"dx":+1})", std::nullopt},
      {"comment", R"({"action":"key"/*x*/})", std::nullopt},
      {"trailing comma", R"({"action":"key",})", std::nullopt},
      {"single quotes", R"({'action':'key'})", std::nullopt},
      {"invalid UTF-8 in a value", "{\"text\":\"\xFF\"}", std::nullopt},
      {"invalid UTF-8 in an ignored key", "{\"\xC0\xAF\":1}", std::nullopt},
      {"lone surrogate escape", R"({"text":"\ud800"})", std::nullopt},
      {"raw control character", "{\"text\":\"a\nb\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeActionMsg(c.input);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_TRUE(same(*got, *c.want)) << ::testing::PrintToString(*got);
    }
    // A socket's one pass reads the same record.
    auto viaSocket = decodeSocketRecord(c.input).action;
    ASSERT_EQ(viaSocket.has_value(), c.want.has_value());
    if (viaSocket) {
      EXPECT_TRUE(same(*viaSocket, *c.want)) << ::testing::PrintToString(*viaSocket);
    }
  }
}

// String values long enough that the parser hands them over in parts.
TEST(DecodeActionMsg, LongEscapedStringsArriveWhole) {
  // The text is the expected value and the wire its escaped JSON form. Every seventh step adds a
  // quote (1 byte, 2 on the wire), the others x and é (3 bytes, 7 on the wire): 2858 and 17142
  // steps make 54284 bytes out of 125710.
  std::string text;
  std::string wire;
  for (int i = 0; i < 20000; ++i) {
    text += i % 7 == 0 ? "\"" : "x\xC3\xA9";
    wire += i % 7 == 0 ? "\\\"" : "x\\u00e9";
  }
  std::string key(5000, 'q');
  // The long unknown key and its value come first, so none of their parts may end up in the text
  // that follows. Likewise "b" must not pick up parts of the long entry before it.
  auto got = decodeActionMsg("{\"" + key + "\":\"" + wire + "\",\"TEXT\":\"" + wire +
                             "\",\"keys\":[\"" + wire + "\",\"b\"]}");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Text, text);
  EXPECT_EQ(got->Keys, (std::vector<std::string>{text, "b"}));
}

// Fixes only that the depth limit lies somewhere between the two cases: 20 nested lists pass and
// the action after them still counts, 100000 are refused.
TEST(DecodeActionMsg, DeepNestingUnderUnknownKeyIsBounded) {
  std::string shallow = "{\"x\":" + std::string(20, '[') + std::string(20, ']') + ",\"action\":\"key\"}";
  auto got = decodeActionMsg(shallow);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Action, "key");
  // Far deeper than any record: refused rather than recursed into.
  std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The brackets are balanced, so the depth is the only reason to refuse this text.
  EXPECT_FALSE(decodeActionMsg(deep));
}

}  // namespace
}  // namespace kovi
