// The dispatcher: from a decoded record to the exact programs it runs; and
// which waiting scroll records join the run before them.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "control/action.hpp"
#include "core/state.hpp"
#include "desktop/input_linux.hpp"
#include "screen/monitors.hpp"
#include "support/recording_input.hpp"
#include "support/recording_runner.hpp"

namespace kovi {
namespace {

using Call = test::RecordingRunner::Call;
constexpr char fakeXdotool[] = "/opt/test/xdotool";

Call xdo(std::vector<std::string> args) { return {"run", fakeXdotool, std::move(args)}; }
Call where() { return {"output", fakeXdotool, {"getmouselocation", "--shell"}}; }
Call browser(std::string address) { return {"start", "xdg-open", {std::move(address)}}; }

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controlEnabled = true;
    xdotoolPath = fakeXdotool;
    runner.outputs["getmouselocation"] = "X=100\nY=50\nSCREEN=0\nWINDOW=1\n";
  }
  void TearDown() override {
    controlEnabled = false;
    xdotoolPath.clear();
  }
  test::RecordingRunner runner;
};

TEST_F(DispatchTest, RecordsRunExactlyThesePrograms) {
  const int64_t maxI = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string record;
    bool handled;
    std::vector<Call> calls;
  } cases[] = {
      // Shortcut names apply to "key" only.
      {R"({"action":"key","key":"media_play"})", true, {xdo({"key", "XF86AudioPlay"})}},
      {R"({"action":"key","key":"vol_down"})", true, {xdo({"key", "XF86AudioLowerVolume"})}},
      {R"({"action":"key","key":"left"})", true, {xdo({"key", "Left"})}},
      {R"({"action":"key","key":"yt_mute"})", true, {xdo({"key", "m"})}},
      {R"({"action":"key","key":"fullscreen"})", true, {xdo({"key", "f"})}},
      {R"({"action":"key","key":"F5"})", true, {xdo({"key", "F5"})}},
      {R"({"action":"key"})", true, {xdo({"key", ""})}},
      {R"({"action":"hotkey","keys":["fullscreen"]})", true, {xdo({"key", "fullscreen"})}},
      {R"({"action":"hotkey","keys":["ctrl","w"]})", true, {xdo({"key", "ctrl+w"})}},
      {R"({"action":"hotkey","keys":["alt","left"]})", true, {xdo({"key", "alt+Left"})}},
      {R"({"action":"hotkey"})", true, {xdo({"key", ""})}},
      {R"({"action":"click"})", true, {xdo({"click", "1"})}},
      {R"({"action":"click","button":"left","double":true})", true, {xdo({"click", "--repeat", "2", "1"})}},
      {R"({"action":"click","button":"right"})", true, {xdo({"click", "3"})}},
      {R"({"action":"click","button":"middle","double":true})", true, {xdo({"click", "--repeat", "2", "2"})}},
      // Truncation toward zero.
      {R"({"action":"move","dx":2.9,"dy":-2.9})", true, {where(), xdo({"mousemove", "102", "48"})}},
      {R"({"action":"move","dx":-0.9,"dy":0.9})", true, {where(), xdo({"mousemove", "100", "50"})}},
      {R"({"action":"scroll","dy":-1.5})", true, {xdo({"click", "--repeat", "1", "--delay", "1", "5"})}},
      {R"({"action":"scroll","dy":3})", true, {xdo({"click", "--repeat", "3", "--delay", "1", "4"})}},
      {R"({"action":"scroll","dy":0.4,"dx":7})", true, {}},
      // Far beyond 64 bits: clamped to its ends, then bounded by the input layer.
      {R"({"action":"scroll","dy":-1e300})", true, {xdo({"click", "--repeat", "100", "--delay", "1", "5"})}},
      {R"({"action":"move","dx":1e300,"dy":-1e19})", true,
       {where(), xdo({"mousemove", std::to_string(maxI), "0"})}},
      {R"({"action":"type","text":"hi"})", true, {xdo({"type", "--delay", "10", "--", "hi"})}},
      {R"({"action":"type","text":"-rf x"})", true, {xdo({"type", "--delay", "10", "--", "-rf x"})}},
      {R"({"action":"type"})", true, {xdo({"type", "--delay", "10", "--", ""})}},
      {R"({"action":"search","site":"youtube","text":"lo fi"})", true,
       {browser("https://www.youtube.com/results?search_query=lo+fi")}},
      {R"({"action":"search","site":"youtube"})", true, {browser("https://www.youtube.com")}},
      {R"({"action":"open_url","url":"https://example.org/a?b=c"})", true, {browser("https://example.org/a?b=c")}},
      {R"({"action":"open_url","url":""})", true, {}},
      {R"({"action":"update"})", true, {}},
      // Names outside the table, compared exactly.
      {R"({"action":"nope"})", false, {}},
      {R"({})", false, {}},
      {R"({"action":"Key","key":"a"})", false, {}},
      {R"({"action":"key "})", false, {}},
      {R"({"action":"move\u0000"})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    runner.clear();
    auto record = decodeActionMsg(c.record);
    ASSERT_TRUE(record);
    EXPECT_EQ(handleAction(*record), c.handled);
    auto calls = runner.calls();
    ASSERT_EQ(calls.size(), c.calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].kind, c.calls[i].kind) << i;
      EXPECT_EQ(calls[i].program, c.calls[i].program) << i;
      EXPECT_EQ(calls[i].args, c.calls[i].args) << i;
    }
  }
}

TEST_F(DispatchTest, ClicksLandOnTheResolvedDisplayInRootCoordinates) {
  // Whatever displays this machine has: the click goes through the selector
  // and the root translation, with one run that moves and clicks.
  for (const char* mon : {"", "primary", "all", "1", "99"}) {
    SCOPED_TRACE(mon);
    runner.clear();
    actionMsg m;
    m.Action = "click_at";
    m.Mon = mon;
    m.Nx = 0.5;
    m.Ny = 0.25;
    ASSERT_TRUE(handleAction(m));
    auto [x, y] = clickAtPoint(resolveMonitor(mon), 0.5, 0.25);
    auto [rx, ry] = desktopToRoot(x, y);
    EXPECT_EQ(runner.runs(), (std::vector<std::vector<std::string>>{
                                 {"mousemove", std::to_string(rx), std::to_string(ry), "click", "1"}}));
  }
}

TEST_F(DispatchTest, AnotherInputBackendTakesEveryInputAction) {
  test::RecordingInput input;
  auto [x, y] = centerPoint(resolveMonitor("primary"));
  auto [cx, cy] = desktopToRoot(x, y);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"action":"move","dx":2.9,"dy":-3})", "move 2 -3"},
      {R"({"action":"click","button":"right","double":true})", "click right double"},
      {R"({"action":"click"})", "click left"},
      {R"({"action":"scroll","dy":-2})", "scroll -2"},
      {R"({"action":"key","key":"media_play"})", "key playpause"},
      {R"({"action":"hotkey","keys":["ctrl","w"]})", "hotkey ctrl w"},
      {R"({"action":"type","text":"h\u00e9"})", "type h\xC3\xA9"},
      {R"({"action":"click_center"})", "clickAt " + std::to_string(cx) + " " + std::to_string(cy)},
  };
  std::vector<std::string> expected;
  for (const auto& [record, line] : cases) {
    auto m = decodeActionMsg(record);
    ASSERT_TRUE(m) << record;
    EXPECT_TRUE(handleAction(*m)) << record;
    expected.push_back(line);
  }
  EXPECT_EQ(input.calls(), expected);
  EXPECT_TRUE(runner.calls().empty());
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
