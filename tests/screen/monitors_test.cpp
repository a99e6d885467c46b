// The display list, the selector and "/monitors" against a scripted screen.
#include "screen/monitors.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/state.hpp"
#include "fake_screen_source.hpp"

namespace kovi {
namespace {

using test::FakeScreenSource;
using test::ScopedScreenSource;

constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
constexpr int64_t i64min = std::numeric_limits<int64_t>::min();

struct Layout {
  // Also becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores, as gtest requires.
  const char* name;
  std::vector<std::optional<Rect>> rootDisplays;
  std::vector<monitor> list;
  // The union of the displays, with ID 0 and never marked primary in these layouts.
  monitor all;
  // selector -> expected ID (0 = the union)
  std::vector<std::pair<const char*, int64_t>> picks;
};

// gtest finds this by argument-dependent lookup and prints the name in failure messages, where it
// would otherwise dump the object's bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class Layouts : public ::testing::TestWithParam<Layout> {};

TEST_P(Layouts, ListUnionAndSelectors) {
  const Layout& l = GetParam();
  FakeScreenSource fake;
  fake.displays = l.rootDisplays;
  ScopedScreenSource use(fake);

  EXPECT_EQ(getMonitors(), l.list);
  EXPECT_EQ(resolveMonitor("all"), l.all);
  for (auto [selector, id] : l.picks) {
    // IDs count from 1 and the list from 0. Using at() turns a wrong ID in the table into an
    // exception instead of a read past the end.
    monitor want = id == 0 ? l.all : l.list.at(static_cast<size_t>(id - 1));
    EXPECT_EQ(resolveMonitor(selector), want) << "selector \"" << selector << '"';
  }
}

// With no displays the selectors fall back to the default monitor, even a number such as "2". Just
// the exact lower-case "all" gives the union, which then has the default monitor's size but ID 0.
const std::vector<std::pair<const char*, int64_t>> noDisplayPicks{
    {"", 1}, {"primary", 1}, {"1", 1}, {"2", 1}, {"0", 1}, {"x", 1}, {"ALL", 1}, {"all", 0}};

// Root rectangles are given as edges, monitors as position and size relative to the first display.
// In left_of_first the second display gets left 0 - 1280 = -1280, and the union runs from -1280 to
// 1920, which is 3200 wide. In above_first the top is 0 - 1080 = -1080 and the union's height 1080
// + 1080 = 2160. A display whose left and top are both 0 is primary, so mirrored displays both
// are, and "primary" picks the first. Selectors that match no ID give display 1.
INSTANTIATE_TEST_SUITE_P(
    Screen, Layouts,
    ::testing::Values(
        Layout{"none", {}, {defaultMonitor}, {0, 0, 0, 1920, 1080, false}, noDisplayPicks},
        Layout{"single",
               {Rect{0, 0, 1366, 768}},
               {{1, 0, 0, 1366, 768, true}},
               {0, 0, 0, 1366, 768, false},
               {{"", 1}, {"1", 1}, {"all", 0}, {"0", 1}}},
        Layout{"side_by_side",
               {Rect{0, 0, 1920, 1080}, Rect{1920, 0, 3840, 1080}},
               {{1, 0, 0, 1920, 1080, true}, {2, 1920, 0, 1920, 1080, false}},
               {0, 0, 0, 3840, 1080, false},
               {{"2", 2},    {"02", 2},     {"+2", 2},  {"0002", 2}, {"1", 1},   {"3", 1},
                {"0", 1},    {"-2", 1},     {"x", 1},   {"ALL", 1},  {"All", 1}, {"", 1},
                {"primary", 1}, {"Primary", 1}, {" 2", 1}, {"2 ", 1}, {"all ", 1}, {"99999999999999999999", 1}}},
        // The server lists first a display that is not at the root origin;
        // the second lies left of it.
        Layout{"left_of_first",
               {Rect{1280, 0, 3200, 1080}, Rect{0, 0, 1280, 1024}},
               {{1, 0, 0, 1920, 1080, true}, {2, -1280, 0, 1280, 1024, false}},
               {0, -1280, 0, 3200, 1080, false},
               {{"2", 2}, {"", 1}, {"primary", 1}}},
        Layout{"mirrored",
               {Rect{0, 0, 1920, 1080}, Rect{0, 0, 1280, 720}},
               {{1, 0, 0, 1920, 1080, true}, {2, 0, 0, 1280, 720, true}},
               {0, 0, 0, 1920, 1080, false},
               {{"primary", 1}, {"", 1}, {"2", 2}}},
        // A failed bounds query: empty at the origin, so primary, but listed
        // after display 1.
        Layout{"failed_bounds",
               {Rect{0, 0, 1920, 1080}, std::nullopt, Rect{1920, 0, 3200, 1024}},
               {{1, 0, 0, 1920, 1080, true}, {2, 0, 0, 0, 0, true}, {3, 1920, 0, 1280, 1024, false}},
               {0, 0, 0, 3200, 1080, false},
               {{"primary", 1}, {"2", 2}, {"3", 3}}},
        // Displays above and right of the first: right/bottom grow past it.
        Layout{"above_first",
               {Rect{0, 1080, 1920, 2160}, Rect{1000, 0, 2920, 1080}},
               {{1, 0, 0, 1920, 1080, true}, {2, 1000, -1080, 1920, 1080, false}},
               {0, 0, -1080, 2920, 2160, false},
               {{"2", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopToRoot, AddsTheFirstDisplaysRootPosition) {
  FakeScreenSource fake;
  ScopedScreenSource use(fake);
  // With no display there is no offset to add, so the point comes back unchanged.
  EXPECT_EQ(desktopToRoot(10, 20), std::make_pair(int64_t{10}, int64_t{20}));  // no display
  fake.displays = {Rect{1280, 0, 3200, 1080}, Rect{0, 0, 1280, 1024}};
  EXPECT_EQ(desktopToRoot(0, 0), std::make_pair(int64_t{1280}, int64_t{0}));
  // This undoes the shift made in the display list: -1280 + 1280 = 0 is the left edge of the root
  // window. The vertical case below works alike, with -300 + 600 = 300.
  EXPECT_EQ(desktopToRoot(-1280, 5), std::make_pair(int64_t{0}, int64_t{5}));
  fake.displays = {Rect{0, 600, 800, 1200}, Rect{0, 0, 800, 600}};
  EXPECT_EQ(desktopToRoot(400, -300), std::make_pair(int64_t{400}, int64_t{300}));
}

// The text is compared as a whole, so a change in key order, spacing or a trailing newline fails
// the test even if the JSON means the same.
TEST(MonitorsJSON, KeyOrderNegativesAndNoNewline) {
  EXPECT_EQ(monitorsJSON({defaultMonitor}),
            R"({"monitors":[{"id":1,"left":0,"top":0,"width":1920,"height":1080,"primary":true}]})");
  EXPECT_EQ(monitorsJSON({{1, 0, 0, 1920, 1080, true}, {2, -1280, -5, 1280, 1024, false}}),
            R"({"monitors":[{"id":1,"left":0,"top":0,"width":1920,"height":1080,"primary":true},)"
            R"({"id":2,"left":-1280,"top":-5,"width":1280,"height":1024,"primary":false}]})");
}

// Runs the handler without a server. The query is passed in the target and again by itself, since
// the Exchange takes it separately from the path.
std::optional<Response> callMonitors(const std::string& query) {
  Request req{http::verb::get, "/monitors?" + query, 11};
  Exchange ex(req, "/monitors", query, boost::asio::ip::make_address("192.168.1.5"), false);
  return handleMonitors(ex);
}

TEST(HandleMonitors, TokenFirstThenTheList) {
  pairingToken = "Tok_en-123";
  FakeScreenSource fake;
  fake.displays = {Rect{0, 0, 1920, 1080}, Rect{1920, 0, 3840, 1080}};
  ScopedScreenSource use(fake);

  // The cases include a token differing in case, the right token under another name, and the right
  // token with one more character, which a comparison by prefix would let through.
  for (const char* bad : {"", "token=", "token=tok_en-123", "x=Tok_en-123", "token=Tok_en-1234"}) {
    auto res = callMonitors(bad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result(), http::status::forbidden) << bad;
    EXPECT_EQ(res->body(), "forbidden\n");
    EXPECT_EQ((*res)[http::field::content_type], "text/plain; charset=utf-8");
  }
  // An unrelated parameter before the token does no harm, and of two tokens the first counts, so
  // the wrong one after it is ignored.
  auto res = callMonitors("t=1&token=Tok_en-123&token=other");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result(), http::status::ok);
  EXPECT_EQ((*res)[http::field::content_type], "application/json");
  EXPECT_EQ(res->body(),
            R"({"monitors":[{"id":1,"left":0,"top":0,"width":1920,"height":1080,"primary":true},)"
            R"({"id":2,"left":1920,"top":0,"width":1920,"height":1080,"primary":false}]})");
}

}  // namespace
}  // namespace kovi
