// Searches and addresses against a recording process runner: the address
// each request opens, and the console lines.
#include <gtest/gtest.h>

#include "capture_fd.hpp"
#include "desktop/open.hpp"
#include "support/recording_runner.hpp"

namespace kovi {
namespace {

// Checks which program and arguments a search or an address leads to, and which line is logged,
// without starting a process. The RecordingRunner is never passed to the code under test:
// constructing it is enough for the starts to land in its calls(). CaptureFd collects standard
// error over the same span. The tables show how search text is trimmed, escaped and put into a
// site's address, and how doOpenURL() hands an address on as it is but escapes it for the log.
TEST(Search, OpensTheEscapedAddress) {
  struct Row {
    std::string site, text, address;
  };
  // Site names match by exact case, so "YouTube" and "bing" both fall back to google. Blank text
  // opens the front page of the other three sites, but google gets an empty query. Spaces become +
  // even in the spotify path, and a real + becomes %2B, so the two stay apart. Other characters
  // are escaped byte by byte: é gives %C3%A9.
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
    // One runner serves all the rows, so its record is emptied for each to keep the expected count
    // at one.
    runner.clear();
    test::CaptureFd err(2);
    doSearch(r.site, r.text);
    err.restore();
    auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u) << r.site << " " << r.text;
    EXPECT_EQ(calls[0].kind, "start");
    EXPECT_EQ(calls[0].program, "xdg-open");
    // The whole address is one argument.
    EXPECT_EQ(calls[0].args, std::vector<std::string>{r.address}) << r.site << " " << r.text;
    EXPECT_EQ(err.text(), "[ok] open " + r.address + "\n");
  }
}

TEST(Search, TrimsOnlyTheEnds) {
  // The inner space stays, since only the two ends are searched.
  EXPECT_EQ(trimSpace("  a b  "), "a b");
  EXPECT_EQ(trimSpace("\xC2\xA0\xC2\xA0"), "");
  EXPECT_EQ(trimSpace("x\xC2\xA0"), "x");
  // U+00E0 ends in the same byte as U+00A0's second byte; it is kept.
  EXPECT_EQ(trimSpace("\xC3\xA0"), "\xC3\xA0");
  // Without its leading C2 this byte is no white space, so it stays as well.
  EXPECT_EQ(trimSpace("\xA0"), "\xA0");
}

TEST(OpenURL, PassesTheAddressUnchanged) {
  test::RecordingRunner runner;
  test::CaptureFd err(2);
  // The empty address gives neither a start nor a log line, which is why two requests leave one
  // call. The second keeps its space and its invalid escape %zz.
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
  // Makes each start fail with this text. A search reports it just as a plain address does, so
  // both lines are the same.
  runner.startError = "exec: \"xdg-open\": executable file not found in $PATH";
  test::CaptureFd err(2);
  doOpenURL("https://example.com");
  doSearch("youtube", "");
  err.restore();
  EXPECT_EQ(err.text(),
            "[warn] buka URL gagal: exec: \"xdg-open\": executable file not found in $PATH\n"
            "[warn] buka URL gagal: exec: \"xdg-open\": executable file not found in $PATH\n");
}

}  // namespace
}  // namespace kovi
