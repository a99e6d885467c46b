// The dispatcher: from a decoded record to the input operations and the
// programs it starts; and which waiting scroll records join the run before
// them. How a backend carries an operation out is its own test's.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "control/action.hpp"
#include "desktop/input_backend.hpp"
#include "screen/monitors.hpp"
#include "support/recording_input.hpp"
#include "support/recording_runner.hpp"

namespace kovi {
namespace {

using Call = test::RecordingRunner::Call;

Call browser(std::string address) { return {"start", "xdg-open", {std::move(address)}}; }

class DispatchTest : public ::testing::Test {
 protected:
  test::RecordingInput input;
  test::RecordingRunner runner;
};

TEST_F(DispatchTest, RecordsBecomeExactlyTheseOperations) {
  const std::string maxI = std::to_string(std::numeric_limits<int64_t>::max());
  const std::string minI = std::to_string(std::numeric_limits<int64_t>::min());
  struct Case {
    std::string record;
    bool handled;
    std::vector<std::string> input;
    std::vector<Call> programs;
  } cases[] = {
      // Shortcut names apply to "key" only.
      {R"({"action":"key","key":"media_play"})", true, {"key playpause"}, {}},
      {R"({"action":"key","key":"vol_down"})", true, {"key volumedown"}, {}},
      {R"({"action":"key","key":"left"})", true, {"key left"}, {}},
      {R"({"action":"key","key":"yt_mute"})", true, {"key m"}, {}},
      {R"({"action":"key","key":"fullscreen"})", true, {"key f"}, {}},
      {R"({"action":"key","key":"F5"})", true, {"key F5"}, {}},
      {R"({"action":"key"})", true, {"key "}, {}},
      {R"({"action":"hotkey","keys":["fullscreen"]})", true, {"hotkey fullscreen"}, {}},
      {R"({"action":"hotkey","keys":["ctrl","w"]})", true, {"hotkey ctrl w"}, {}},
      {R"({"action":"hotkey","keys":["alt","left"]})", true, {"hotkey alt left"}, {}},
      {R"({"action":"hotkey"})", true, {"hotkey"}, {}},
      {R"({"action":"click"})", true, {"click left"}, {}},
      {R"({"action":"click","button":"left","double":true})", true, {"click left double"}, {}},
      {R"({"action":"click","button":"right"})", true, {"click right"}, {}},
      {R"({"action":"click","button":"middle","double":true})", true, {"click middle double"}, {}},
      // Truncation toward zero.
      {R"({"action":"move","dx":2.9,"dy":-2.9})", true, {"move 2 -2"}, {}},
      {R"({"action":"move","dx":-0.9,"dy":0.9})", true, {"move 0 0"}, {}},
      {R"({"action":"scroll","dy":-1.5})", true, {"scroll -1"}, {}},
      {R"({"action":"scroll","dy":3})", true, {"scroll 3"}, {}},
      // "dx" is the sideways wheel, right positive.
      {R"({"action":"scroll","dy":0.4,"dx":7})", true, {"scroll 0", "sideways 7"}, {}},
      {R"({"action":"scroll","dx":-2.5})", true, {"scroll 0", "sideways -2"}, {}},
      {R"({"action":"scroll","dy":2,"dx":0.9})", true, {"scroll 2"}, {}},
      // Press and release, as "click" names its buttons.
      {R"({"action":"button_down"})", true, {"down left"}, {}},
      {R"({"action":"button_down","button":"right"})", true, {"down right"}, {}},
      {R"({"action":"button_up","button":"middle"})", true, {"up middle"}, {}},
      {R"({"action":"button_up","button":"left"})", true, {"up left"}, {}},
      // The new key names pass to the backend as the page sends them.
      {R"({"action":"key","key":"super"})", true, {"key super"}, {}},
      {R"({"action":"key","key":"lock"})", true, {"key lock"}, {}},
      {R"({"action":"hotkey","keys":["alt","tab"]})", true, {"hotkey alt tab"}, {}},
      // A round trip's mark: handled, nothing done.
      {R"({"action":"ping"})", true, {}, {}},
      // Far beyond 64 bits: clamped to its ends; the backend bounds the rest.
      {R"({"action":"scroll","dy":-1e300})", true, {"scroll " + minI}, {}},
      {R"({"action":"move","dx":1e300,"dy":-1e19})", true, {"move " + maxI + " " + minI}, {}},
      {R"({"action":"type","text":"hi"})", true, {"type hi"}, {}},
      {R"({"action":"type","text":"h\u00e9"})", true, {"type h\xC3\xA9"}, {}},
      {R"({"action":"type"})", true, {"type "}, {}},
      {R"({"action":"search","site":"youtube","text":"lo fi"})", true, {},
       {browser("https://www.youtube.com/results?search_query=lo+fi")}},
      {R"({"action":"search","site":"youtube"})", true, {}, {browser("https://www.youtube.com")}},
      {R"({"action":"open_url","url":"https://example.org/a?b=c"})", true, {}, {browser("https://example.org/a?b=c")}},
      {R"({"action":"open_url","url":""})", true, {}, {}},
      {R"({"action":"update"})", true, {}, {}},
      // Names outside the table, compared exactly.
      {R"({"action":"nope"})", false, {}, {}},
      {R"({})", false, {}, {}},
      {R"({"action":"Key","key":"a"})", false, {}, {}},
      {R"({"action":"key "})", false, {}, {}},
      {R"({"action":"move\u0000"})", false, {}, {}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    runner.clear();
    auto record = decodeActionMsg(c.record);
    ASSERT_TRUE(record);
    EXPECT_EQ(handleAction(*record), c.handled);
    auto lines = input.calls();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(seen), lines.end()), c.input);
    seen = lines.size();
    auto calls = runner.calls();
    ASSERT_EQ(calls.size(), c.programs.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].kind, c.programs[i].kind) << i;
      EXPECT_EQ(calls[i].program, c.programs[i].program) << i;
      EXPECT_EQ(calls[i].args, c.programs[i].args) << i;
    }
  }
}

TEST_F(DispatchTest, ClicksLandOnTheResolvedDisplayInRootCoordinates) {
  // Whatever displays this machine has: the click goes through the selector
  // and the root translation.
  std::vector<std::string> expected;
  for (const char* mon : {"", "primary", "all", "1", "99"}) {
    actionMsg m;
    m.Action = "click_at";
    m.Mon = mon;
    m.Nx = 0.5;
    m.Ny = 0.25;
    ASSERT_TRUE(handleAction(m)) << mon;
    auto [x, y] = clickAtPoint(resolveMonitor(mon), 0.5, 0.25);
    auto [rx, ry] = desktopToRoot(x, y);
    expected.push_back("clickAt " + std::to_string(rx) + " " + std::to_string(ry));
  }
  actionMsg center;
  center.Action = "click_center";
  ASSERT_TRUE(handleAction(center));
  auto [x, y] = centerPoint(resolveMonitor("primary"));
  auto [cx, cy] = desktopToRoot(x, y);
  expected.push_back("clickAt " + std::to_string(cx) + " " + std::to_string(cy));
  EXPECT_EQ(input.calls(), expected);
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(DispatchTest, MoveAtGoesWhereClickAtWouldClickHeldInsideTheDisplay) {
  std::vector<std::string> expected;
  for (auto [nx, ny] : {std::pair{0.5, 0.25}, {1.0, 1.0}, {-0.5, 2.0}}) {
    actionMsg m;
    m.Action = "move_at";
    m.Mon = "primary";
    m.Nx = nx;
    m.Ny = ny;
    ASSERT_TRUE(handleAction(m));
    auto [x, y] = moveAtPoint(resolveMonitor("primary"), nx, ny);
    auto [rx, ry] = desktopToRoot(x, y);
    expected.push_back("moveTo " + std::to_string(rx) + " " + std::to_string(ry));
  }
  EXPECT_EQ(input.calls(), expected);
}

using Pt = std::pair<int64_t, int64_t>;

TEST(ClickPoints, Arithmetic) {
  monitor right{2, 1920, 0, 1280, 1024, false};
  EXPECT_EQ((clickAtPoint(right, 0.5, 0.25)), Pt(2560, 256));
  // No clamping: 1 is one pixel past the edge.
  EXPECT_EQ((clickAtPoint(right, 1, 1)), Pt(3200, 1024));
  // Multiplied as floating point, truncated, then offset: 0.1 * 1366 = 136.6.
  monitor odd{1, -1366, -10, 1366, 767, true};
  EXPECT_EQ((clickAtPoint(odd, 0.1, 0.999)), Pt(-1366 + 136, -10 + 766));
  // Truncation toward zero for negative fractions.
  EXPECT_EQ((clickAtPoint(odd, -0.1, -0.001)), Pt(-1366 - 136, -10 + 0));
  // Out of range saturates instead of overflowing.
  const int64_t maxI = std::numeric_limits<int64_t>::max(), minI = std::numeric_limits<int64_t>::min();
  EXPECT_EQ((clickAtPoint(right, 1e300, -1e300)), Pt(maxI, minI));

  // Moves are held on the display's own pixels, clicks are not.
  EXPECT_EQ((moveAtPoint(right, 0.5, 0.25)), Pt(2560, 256));
  EXPECT_EQ((moveAtPoint(right, 1, 1)), Pt(3199, 1023));
  EXPECT_EQ((moveAtPoint(odd, -0.1, 1.5)), Pt(-1366, -10 + 766));
  EXPECT_EQ((moveAtPoint(right, 1e300, -1e300)), Pt(3199, 0));

  EXPECT_EQ((centerPoint(monitor{1, 0, 0, 1366, 767, true})), Pt(683, 383));
  EXPECT_EQ((centerPoint(monitor{2, 1920, -5, 1281, 3, false})), Pt(2560, -4));
}

// Whether a waiting scroll record joins the run before it, and the run's
// steps then; a refused record starts the next run whole.
TEST(ScrollRuns, JoinSameWayUpToTheCap) {
  const double cap = static_cast<double>(maxScrollClicks);
  struct Row {
    double run, dy;
    std::optional<double> joined;
  } rows[] = {
      {-1, -1, -2},
      {3, 2, 5},
      // Fractions drop per record, as they would on their own.
      {-1, -2.9, -3},
      {2, 0.7, 2},
      {2, -0.7, 2},
      // A run with no step yet takes either way.
      {0, -4, -4},
      {0, 4, 4},
      {-0.0, 1, 1},
      // The other way: both directions happen, in order.
      {-1, 1, std::nullopt},
      {5, -2.5, std::nullopt},
      // Up to the cap exactly, never past it.
      {cap - 3, 3, cap},
      {-(cap - 3), -3.9, -cap},
      {cap - 3, 4, std::nullopt},
      {-cap, -1, std::nullopt},
      {-cap, 0, -cap},
      {1, 1e300, std::nullopt},
      {-1, -1e300, std::nullopt},
      // A first record beyond the cap (bounded when run) takes nothing in.
      {1e300, 0, std::nullopt},
      {-1e300, -1, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.run << " + " << r.dy);
    EXPECT_EQ(joinScroll(r.run, r.dy), r.joined);
  }
}

}  // namespace
}  // namespace kovi
