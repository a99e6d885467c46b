// Searches and addresses against a recording process runner: the address
// each request opens, and the console lines.
#include <gtest/gtest.h>

#include "capture_fd.hpp"
#include "open/open.hpp"
#include "support/recording_runner.hpp"

namespace kovi {
namespace {

TEST(Search, OpensTheEscapedAddress) {
  struct Row {
    std::string site, text, address;
  };
  const std::vector<Row> rows = {
      {"youtube", "   ", "https://www.youtube.com"},
      {"netflix", "", "https://www.netflix.com"},
      {"spotify", "\t\n", "https://open.spotify.com"},
      {"google", "", "https://www.google.com/search?q="},
      {"", "lo-fi", "https://www.google.com/search?q=lo-fi"},
      {"bing", "lo-fi", "https://www.google.com/search?q=lo-fi"},
      {"YouTube", "", "https://www.google.com/search?q="},
      {"youtube", "  lo fi & chill  ", "https://www.youtube.com/results?search_query=lo+fi+%26+chill"},
      {"netflix", "dark", "https://www.netflix.com/search?q=dark"},
      {"spotify", "a/b", "https://open.spotify.com/search/a%2Fb"},
      {"spotify", "two words", "https://open.spotify.com/search/two+words"},
      {"google", "caf\xC3\xA9", "https://www.google.com/search?q=caf%C3%A9"},
      {"google", "-._~AZaz09", "https://www.google.com/search?q=-._~AZaz09"},
      {"google", "a+b=c?#%&/", "https://www.google.com/search?q=a%2Bb%3Dc%3F%23%25%26%2F"},
      {"google", "in\tside\"<>", "https://www.google.com/search?q=in%09side%22%3C%3E"},
      // Phone keyboards put no-break and ideographic spaces around words.
      {"youtube", "\xC2\xA0" "cats\xE3\x80\x80", "https://www.youtube.com/results?search_query=cats"},
      {"youtube", "\xE2\x80\x83", "https://www.youtube.com"},
      // A lone invalid byte is not white space and is escaped as it is.
      {"google", "\xFF", "https://www.google.com/search?q=%FF"},
  };
  test::RecordingRunner runner;
  for (const auto& r : rows) {
    runner.clear();
    test::CaptureFd err(2);
    doSearch(r.site, r.text);
    err.restore();
    auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u) << r.site << " " << r.text;
    EXPECT_EQ(calls[0].kind, "start");
    EXPECT_EQ(calls[0].program, "xdg-open");
    EXPECT_EQ(calls[0].args, std::vector<std::string>{r.address}) << r.site << " " << r.text;
    EXPECT_EQ(err.text(), "[ok] open " + r.address + "\n");
  }
}

TEST(Search, TrimsOnlyTheEnds) {
  EXPECT_EQ(trimSpace("  a b  "), "a b");
  EXPECT_EQ(trimSpace("\xC2\xA0\xC2\xA0"), "");
  EXPECT_EQ(trimSpace("x\xC2\xA0"), "x");
  // U+00E0 ends in the same byte as U+00A0's second byte; it is kept.
  EXPECT_EQ(trimSpace("\xC3\xA0"), "\xC3\xA0");
  EXPECT_EQ(trimSpace("\xA0"), "\xA0");
}

TEST(OpenURL, PassesTheAddressUnchanged) {
  test::RecordingRunner runner;
  test::CaptureFd err(2);
  doOpenURL("");
  doOpenURL("https://example.com/a b?x=1&y=%zz");
  err.restore();
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"https://example.com/a b?x=1&y=%zz"});
  EXPECT_EQ(err.text(), "[ok] open https://example.com/a b?x=1&y=%zz\n");
}

TEST(OpenURL, StartFailureIsLoggedAsWarning) {
  test::RecordingRunner runner;
  runner.startError = "exec: \"xdg-open\": executable file not found in $PATH";
  test::CaptureFd err(2);
  doOpenURL("https://example.com");
  doSearch("youtube", "");
  err.restore();
  EXPECT_EQ(err.text(),
            "[warn] buka URL gagal: exec: \"xdg-open\": executable file not found in $PATH\n"
            "[warn] buka URL gagal: exec: \"xdg-open\": executable file not found in $PATH\n");
}

TEST(OpenURL, OnlyAFewRunAtOnce) {
  test::RecordingRunner runner;
  runner.holdStarted = true;
  test::CaptureFd err(2);
  for (int i = 0; i < 6; ++i) doOpenURL("https://example.com/" + std::to_string(i));
  runner.endStarted();  // the four under way end; the next may start
  doSearch("google", "x");
  err.restore();
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3].args, std::vector<std::string>{"https://example.com/3"});
  EXPECT_EQ(calls[4].args, std::vector<std::string>{"https://www.google.com/search?q=x"});
  EXPECT_NE(err.text().find("[warn] buka URL gagal: https://example.com/4: too many at once\n"
                            "[warn] buka URL gagal: https://example.com/5: too many at once\n"),
            std::string::npos)
      << err.text();
}

// Hostile addresses: what reaches xdg-open, and the one log line each gives.
TEST(OpenURL, HostileAddressesNeitherBecomeOptionsNorDriveTheTerminal) {
  struct Row {
    std::string address;
    bool started;
    std::string logged;
  };
  const std::vector<Row> rows = {
      {"--manual", false, "[warn] buka URL gagal: --manual: not an address\n"},
      {"-n", false, "[warn] buka URL gagal: -n: not an address\n"},
      {"-\n[ok] open x", false, "[warn] buka URL gagal: -\\x0a[ok] open x: not an address\n"},
      {"x\n[ok] open https://bank.example", true, "[ok] open x\\x0a[ok] open https://bank.example\n"},
      {"a\x1b]0;title\x07" "b", true, "[ok] open a\\x1b]0;title\\x07b\n"},
      {"\x1b[2J\x1b[H", true, "[ok] open \\x1b[2J\\x1b[H\n"},
      {"a\rb\x7f\tc", true, "[ok] open a\\x0db\\x7f\\x09c\n"},
      {"c1 \xc2\x9b" "2J \xc2\x85", true, "[ok] open c1 \\u009b2J \\u0085\n"},
      {"lone \x9b" "2J \xff", true, "[ok] open lone \\x9b2J \\xff\n"},
      {"back\\slash", true, "[ok] open back\\\\slash\n"},
      {"https://example.com/\xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", true,
       "[ok] open https://example.com/\xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\n"},
      {"a-b -c", true, "[ok] open a-b -c\n"},
  };
  for (const auto& r : rows) {
    test::RecordingRunner runner;
    test::CaptureFd err(2);
    doOpenURL(r.address);
    err.restore();
    auto calls = runner.calls();
    if (r.started) {
      ASSERT_EQ(calls.size(), 1u) << r.logged;
      EXPECT_EQ(calls[0].args, std::vector<std::string>{r.address});
    } else {
      EXPECT_TRUE(calls.empty()) << r.logged;
    }
    EXPECT_EQ(err.text(), r.logged);
  }
}

}  // namespace
}  // namespace kovi
