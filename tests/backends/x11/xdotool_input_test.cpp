// The xdotool backend against a recording process runner: exact argument
// lists, position parsing, the clamp, the caps and the lookup on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "backends/x11/xdotool_input.hpp"
#include "desktop/xdotool_lines.hpp"
#include "support/recording_runner.hpp"

namespace kovi {
namespace {

using Args = std::vector<std::string>;
constexpr char fakeXdotool[] = "/opt/test/xdotool";

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override { setInputBackend(std::make_unique<XdotoolInput>(fakeXdotool)); }
  void TearDown() override { setInputBackend(nullptr); }
  test::RecordingRunner runner;
};

struct Case {
  const char* name;
  std::function<void()> call;
  std::vector<Args> runs;
};

TEST_F(InputTest, OperationsRunExactArgumentLists) {
  const std::string big = std::to_string(maxScrollClicks);
  const std::vector<Case> cases = {
      {"scroll 0", [] { inputScroll(0); }, {}},
      {"scroll up 3", [] { inputScroll(3); }, {{"click", "--repeat", "3", "--delay", "1", "4"}}},
      {"scroll down 2", [] { inputScroll(-2); }, {{"click", "--repeat", "2", "--delay", "1", "5"}}},
      {"scroll capped up", [] { inputScroll(1'000'000); }, {{"click", "--repeat", big, "--delay", "1", "4"}}},
      {"scroll capped at int64 min",
       [] { inputScroll(std::numeric_limits<int64_t>::min()); },
       {{"click", "--repeat", big, "--delay", "1", "5"}}},
      {"click left", [] { inputClick("left", false); }, {{"click", "1"}}},
      {"click right", [] { inputClick("right", false); }, {{"click", "3"}}},
      {"click Right is left", [] { inputClick("Right", false); }, {{"click", "1"}}},
      {"click empty is left", [] { inputClick("", false); }, {{"click", "1"}}},
      {"double middle", [] { inputClick("middle", true); }, {{"click", "--repeat", "2", "2"}}},
      {"double left", [] { inputClick("left", true); }, {{"click", "--repeat", "2", "1"}}},
      {"click at", [] { inputClickAt(10, 20); }, {{"mousemove", "10", "20", "click", "1"}}},
      // A negative coordinate would be read as an option: clamped as moves are.
      {"click at left of the desktop", [] { inputClickAt(-960, 3); }, {{"mousemove", "0", "3", "click", "1"}}},
      {"click at above the desktop", [] { inputClickAt(7, -540); }, {{"mousemove", "7", "0", "click", "1"}}},
      {"key enter", [] { inputKey("enter"); }, {{"key", "Return"}}},
      {"key F5 unchanged", [] { inputKey("F5"); }, {{"key", "F5"}}},
      {"key volumeup", [] { inputKey("volumeup"); }, {{"key", "XF86AudioRaiseVolume"}}},
      {"key Enter not mapped", [] { inputKey("Enter"); }, {{"key", "Enter"}}},
      // Names that look like options stay key names.
      {"key --help", [] { inputKey("--help"); }, {{"key", "--", "--help"}}},
      {"key -n", [] { inputKey("-n"); }, {{"key", "--", "-n"}}},
      {"hotkey --delay", [] { inputHotkey({"--delay=5000", "a"}); }, {{"key", "--", "--delay=5000+a"}}},
      {"hotkey dash later", [] { inputHotkey({"ctrl", "-"}); }, {{"key", "ctrl+-"}}},
      {"hotkey ctrl w", [] { inputHotkey({"ctrl", "w"}); }, {{"key", "ctrl+w"}}},
      {"hotkey alt left", [] { inputHotkey({"alt", "left"}); }, {{"key", "alt+Left"}}},
      {"hotkey shift n", [] { inputHotkey({"shift", "n"}); }, {{"key", "shift+n"}}},
      {"hotkey empty", [] { inputHotkey({}); }, {{"key", ""}}},
      {"button down", [] { inputButton("left", true); }, {{"mousedown", "1"}}},
      {"button up", [] { inputButton("left", false); }, {{"mouseup", "1"}}},
      {"button down right", [] { inputButton("right", true); }, {{"mousedown", "3"}}},
      {"button up middle", [] { inputButton("middle", false); }, {{"mouseup", "2"}}},
      {"button Middle is left", [] { inputButton("Middle", true); }, {{"mousedown", "1"}}},
      {"move to", [] { inputMoveTo(10, 20); }, {{"mousemove", "10", "20"}}},
      {"move to left of the desktop", [] { inputMoveTo(-960, 3); }, {{"mousemove", "0", "3"}}},
      {"sideways 0", [] { inputScrollSideways(0); }, {}},
      {"sideways right 3", [] { inputScrollSideways(3); }, {{"click", "--repeat", "3", "--delay", "1", "7"}}},
      {"sideways left 2", [] { inputScrollSideways(-2); }, {{"click", "--repeat", "2", "--delay", "1", "6"}}},
      {"sideways capped", [] { inputScrollSideways(-1'000'000); }, {{"click", "--repeat", big, "--delay", "1", "6"}}},
      {"key super", [] { inputKey("super"); }, {{"key", "super"}}},
      {"key delete", [] { inputKey("delete"); }, {{"key", "Delete"}}},
      {"key f5", [] { inputKey("f5"); }, {{"key", "F5"}}},
      {"key f11", [] { inputKey("f11"); }, {{"key", "F11"}}},
      {"key lock", [] { inputKey("lock"); }, {{"key", "XF86ScreenSaver"}}},
      {"hotkey alt tab", [] { inputHotkey({"alt", "tab"}); }, {{"key", "alt+Tab"}}},
      {"hotkey copy", [] { inputHotkey({"ctrl", "c"}); }, {{"key", "ctrl+c"}}},
      {"hotkey select all", [] { inputHotkey({"ctrl", "a"}); }, {{"key", "ctrl+a"}}},
      {"type empty", [] { inputType(""); }, {{"type", "--delay", "10", "--", ""}}},
      {"type dash", [] { inputType("-rf x"); }, {{"type", "--delay", "10", "--", "-rf x"}}},
      {"type unicode", [] { inputType("héllo\nwörld"); },
       {{"type", "--delay", "10", "--", "héllo\nwörld"}}},
  };
  for (const auto& c : cases) {
    runner.clear();
    c.call();
    EXPECT_EQ(runner.runs(), c.runs) << c.name;
    for (const auto& call : runner.calls()) EXPECT_EQ(call.program, fakeXdotool) << c.name;
  }
}

// A run is killed xdotoolLimit past the pauses it was asked to make, so a
// long scroll or text is not cut short and a plain action gets no extra.
TEST_F(InputTest, RunsAreGivenTheirOwnPausesOnTopOfTheLimit) {
  using std::chrono::milliseconds;
  struct Row {
    const char* name;
    std::function<void()> call;
    milliseconds planned;
  };
  const std::vector<Row> rows = {
      {"click", [] { inputClick("left", false); }, milliseconds{0}},
      {"double click", [] { inputClick("left", true); }, milliseconds{200}},
      {"scroll 3", [] { inputScroll(-3); }, milliseconds{3}},
      {"scroll capped", [] { inputScroll(1'000'000); }, milliseconds{maxScrollClicks}},
      {"type 4", [] { inputType("abcd"); }, milliseconds{40}},
  };
  for (const auto& r : rows) {
    runner.clear();
    r.call();
    auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u) << r.name;
    EXPECT_EQ(calls[0].limit, xdotoolLimit + r.planned) << r.name;
  }
}

struct MoveCase {
  const char* name;
  const char* position;  // scripted getmouselocation output; nullptr = the query fails
  int64_t dx, dy;
  Args move;
};

TEST_F(InputTest, RelativeMoveAddsDeltaAndClampsAtZero) {
  const std::vector<MoveCase> cases = {
      {"plain", "X=100\nY=50\nSCREEN=0\nWINDOW=123\n", 5, -3, {"mousemove", "105", "47"}},
      {"past left edge", "X=100\nY=50\nSCREEN=0\n", -120, 7, {"mousemove", "0", "57"}},
      {"past top edge", "X=100\nY=50\n", 4, -51, {"mousemove", "104", "0"}},
      {"past both", "X=3\nY=2\n", -4, -3, {"mousemove", "0", "0"}},
      {"past the right edge stays unclamped", "X=1900\nY=50\n", 100, 0, {"mousemove", "2000", "50"}},
      // Aimed from a guessed (0, 0) it would land near the corner.
      {"query fails: dropped", nullptr, 30, 40, {}},
      {"no overflow", "X=9223372036854775800\nY=0\n", std::numeric_limits<int64_t>::max(), 1,
       {"mousemove", "9223372036854775807", "1"}},
      {"no underflow", "X=0\nY=0\n", std::numeric_limits<int64_t>::min(), 0,
       {"mousemove", "0", "0"}},
  };
  for (const auto& c : cases) {
    runner.clear();
    runner.outputs.clear();
    if (c.position) runner.outputs["getmouselocation"] = c.position;
    EXPECT_EQ(inputMove(c.dx, c.dy), !c.move.empty()) << c.name;
    auto calls = runner.calls();
    ASSERT_EQ(calls.size(), c.move.empty() ? 1u : 2u) << c.name;
    EXPECT_EQ(calls[0].kind, "output") << c.name;
    EXPECT_EQ(calls[0].args, (Args{"getmouselocation", "--shell"})) << c.name;
    if (c.move.empty()) continue;
    EXPECT_EQ(calls[1].kind, "run") << c.name;
    EXPECT_EQ(calls[1].args, c.move) << c.name;
  }
}

TEST(MouseLocation, ParsesShellOutput) {
  struct Row {
    const char* output;
    int64_t x, y;
  };
  const std::vector<Row> rows = {
      {"X=812\nY=430\nSCREEN=0\n", 812, 430},
      {"X=812\nSCREEN=0\n", 812, 0},
      {"", 0, 0},
      {"X= 12 \r\nY=\t7\r\n", 12, 7},
      {"Y=4\nX=3", 3, 4},
      {"X=1\nX=2\nY=3\nY=9\n", 2, 9},
      {"X=abc\nY=5\n", 0, 5},
      {"X=1.5\nY=2px\n", 0, 0},
      {"X=+7\nY=-3\n", 7, -3},
      {"X=99999999999999999999\nY=1\n", 0, 1},
      {"x=5\ny=6\n", 0, 0},
      {" X=5\nWINDOW=X=9\n", 0, 0},
      {"X=\nY=8", 0, 8},
  };
  for (const auto& r : rows)
    EXPECT_EQ(parseMouseLocation(r.output), std::make_pair(r.x, r.y)) << r.output;
}

TEST_F(InputTest, MousePosAsksXdotoolAndSaysWhenItCannotTell) {
  XdotoolInput input(fakeXdotool);
  runner.outputs["getmouselocation"] = "X=812\nY=430\nSCREEN=0\n";
  EXPECT_EQ(input.mousePos(), std::make_pair(int64_t{812}, int64_t{430}));
  runner.outputs.clear();  // the query now fails, as on a stalled server
  EXPECT_EQ(input.mousePos(), std::nullopt);
}

TEST_F(InputTest, TypedTextIsCappedOnACharacterBoundary) {
  const std::string exact(maxTypedBytes, 'a');
  inputType(exact);
  inputType(exact + "tail");
  // A two-byte character straddling the limit is left out whole.
  const std::string straddling = std::string(maxTypedBytes - 1, 'b') + "\xC3\xA9" + "c";
  inputType(straddling);
  auto runs = runner.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].back(), exact);
  EXPECT_EQ(runs[1].back(), exact);
  EXPECT_EQ(runs[2].back(), std::string(maxTypedBytes - 1, 'b'));
}

// A scratch directory for a PATH of our choosing, removed afterwards.
class PathLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kovi-path-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string makeDir(const std::string& name) {
    std::string d = dir_ + "/" + name;
    std::filesystem::create_directories(d);
    return d;
  }
  void makeFile(const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
  }
  std::string dir_;
};

TEST_F(PathLookup, FindsTheFirstExecutableXdotool) {
  std::string notExec = makeDir("a"), isDir = makeDir("b"), good = makeDir("c"), later = makeDir("d");
  makeFile(notExec + "/xdotool", 0644);
  std::filesystem::create_directories(isDir + "/xdotool");
  makeFile(good + "/xdotool", 0755);
  makeFile(later + "/xdotool", 0755);
  std::string path = "relative/dir::" + notExec + ":" + isDir + ":" + good + "/:" + later;
  auto input = inputInit(path);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->xdotoolPath(), good + "/xdotool");
}

TEST_F(PathLookup, MissingXdotoolLeavesViewOnly) {
  makeFile(makeDir("cwd") + "/xdotool", 0755);
  // Found only through relative entries: not taken.
  ASSERT_EQ(::chdir((dir_ + "/cwd").c_str()), 0);
  auto input = inputInit(":.:" + makeDir("empty"));
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_FALSE(input);
}

}  // namespace
}  // namespace kovi
