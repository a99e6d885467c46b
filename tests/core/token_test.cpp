#include "core/token.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/state.hpp"

namespace kovi {
namespace {

TEST(NewToken, Is22UrlSafeCharactersAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string t = newToken();
    ASSERT_EQ(t.size(), 22u);
    EXPECT_EQ(t.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << t;
    seen.insert(t);
  }
  // A repeated token would leave the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(NewToken, LastCharacterCarriesOnlyTwoBits) {
  // 128 bits fill 21 sextets and 2 bits of the 22nd, so its low 4 bits are 0:
  // only A, Q, g and w can end a token.
  for (int i = 0; i < 100; ++i) EXPECT_NE(std::string("AQgw").find(newToken().back()), std::string::npos);
}

struct QueryCase {
  const char* query;
  const char* key;
  const char* want;
};

class QueryValue : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryValue, DecodesLikeAFormQuery) {
  EXPECT_EQ(queryValue(GetParam().query, GetParam().key), GetParam().want) << GetParam().query;
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryValue,
    ::testing::Values(QueryCase{"token=abc", "token", "abc"},
                      QueryCase{"", "token", ""},
                      QueryCase{"x=1", "token", ""},
                      QueryCase{"token=first&token=second", "token", "first"},
                      QueryCase{"token=a+b", "token", "a b"},
                      QueryCase{"token=%61%62%63", "token", "abc"},
                      QueryCase{"%74oken=abc", "token", "abc"},
                      QueryCase{"token=%zz&token=good", "token", "good"},  // undecodable pair skipped
                      QueryCase{"token=%4", "token", ""},
                      QueryCase{"token=a;b&token=c", "token", "c"},        // ";" spoils the pair
                      QueryCase{"token", "token", ""},
                      QueryCase{"token=", "token", ""},
                      QueryCase{"&&token=x=y", "token", "x=y"},
                      QueryCase{"TOKEN=abc", "token", ""}));

TEST(TokenEquals, ComparesLengthAndBytes) {
  EXPECT_TRUE(tokenEquals("abcDEF", "abcDEF"));
  EXPECT_FALSE(tokenEquals("abcdef", "abcDEF"));
  EXPECT_FALSE(tokenEquals("abcDE", "abcDEF"));
  EXPECT_FALSE(tokenEquals("", "abcDEF"));
  // The explicit length keeps the NUL and the bytes after it, so both sides have six bytes and the
  // contents must decide.
  EXPECT_FALSE(tokenEquals(std::string("abc\0EF", 6), "abcDEF"));
}

TEST(CheckToken, UsesFirstDecodedValueAgainstPairingToken) {
  pairingToken = "Tok_en-1";
  Request req;
  auto check = [&](const char* query) { return checkToken(Exchange(req, "/frame", query, {}, false)); };
  EXPECT_TRUE(check("token=Tok_en-1"));
  // "%54" decodes to "T" and "%5F" to "_", which gives "Tok_en-1".
  EXPECT_TRUE(check("token=%54ok%5Fen-1&w=3"));
  EXPECT_FALSE(check("token=tok_en-1"));
  // The first value decides, even when a later one would match.
  EXPECT_FALSE(check("token=wrong&token=Tok_en-1"));
  EXPECT_FALSE(check(""));
  pairingToken.clear();
  // Both sides are empty here and would compare equal, so the check must refuse an empty stored
  // token.
  EXPECT_FALSE(check("token="));
}

}  // namespace
}  // namespace kovi
