// The input seam: view-only mode's "[sim]" lines, which are the xdotool
// command lines control would run, and the key-name table behind them.
#include "desktop/input_backend.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "capture_fd.hpp"
#include "core/log.hpp"
#include "desktop/keysym.hpp"
#include "desktop/xdotool_lines.hpp"

namespace kovi {
namespace {

TEST(ViewOnly, PrintsSimLinesAndRunsNothing) {
  setInputBackend(nullptr);  // nothing installed: view-only
  struct Row {
    std::function<void()> call;
    std::string printed;
  };
  const std::vector<Row> rows = {
      {[] { inputMove(5, -3); }, "[sim] move 5,-3\n"},
      {[] { inputClickAt(10, 20); }, "[sim] xdotool mousemove 10 20 click 1\n"},
      {[] { inputClickAt(-960, 3); }, "[sim] xdotool mousemove 0 3 click 1\n"},
      {[] { inputType("hello world"); }, "[sim] xdotool type --delay 10 -- hello world\n"},
      {[] { inputScroll(0); }, ""},
      {[] { inputScroll(-2); }, "[sim] xdotool click --repeat 2 --delay 1 5\n"},
      {[] { inputHotkey({}); }, "[sim] xdotool key \n"},
      {[] { inputHotkey({"ctrl", "left"}); }, "[sim] xdotool key ctrl+Left\n"},
      {[] { inputClick("right", true); }, "[sim] xdotool click --repeat 2 3\n"},
      {[] { printOut(simLine({"a", "", "b"})); }, "[sim] xdotool a  b\n"},
      // Client text is printed escaped: no forged lines, no terminal control.
      {[] { inputType("hi\n[ok] open x"); }, "[sim] xdotool type --delay 10 -- hi\\x0a[ok] open x\n"},
      {[] { inputType("\x1b]0;owned\x07\x1b[2J"); },
       "[sim] xdotool type --delay 10 -- \\x1b]0;owned\\x07\\x1b[2J\n"},
      {[] { inputKey("a\rb\x7f"); }, "[sim] xdotool key a\\x0db\\x7f\n"},
      {[] { inputKey("\xc2\x9b" "31m"); }, "[sim] xdotool key \\u009b31m\n"},
      {[] { inputHotkey({"--help"}); }, "[sim] xdotool key -- --help\n"},
      {[] { inputMoveTo(7, -2); }, "[sim] xdotool mousemove 7 0\n"},
      {[] { inputButton("left", true); }, "[sim] xdotool mousedown 1\n"},
      {[] { inputButton("middle", false); }, "[sim] xdotool mouseup 2\n"},
      {[] { inputScrollSideways(3); }, "[sim] xdotool click --repeat 3 --delay 1 7\n"},
      {[] { inputScrollSideways(0); }, ""},
  };
  for (const auto& r : rows) {
    test::CaptureFd out(1);
    r.call();
    out.restore();
    EXPECT_EQ(out.text(), r.printed);
  }
}

TEST(KeyNames, TableMapsEveryRow) {
  const std::map<std::string, std::string> expected = {
      {"enter", "Return"}, {"esc", "Escape"}, {"backspace", "BackSpace"}, {"tab", "Tab"},
      {"up", "Up"}, {"down", "Down"}, {"left", "Left"}, {"right", "Right"}, {"space", "space"},
      {"playpause", "XF86AudioPlay"}, {"nexttrack", "XF86AudioNext"},
      {"prevtrack", "XF86AudioPrev"}, {"volumemute", "XF86AudioMute"},
      {"volumeup", "XF86AudioRaiseVolume"}, {"volumedown", "XF86AudioLowerVolume"},
      {"ctrl", "ctrl"}, {"alt", "alt"}, {"shift", "shift"},
      // The keys remote users reach for.
      {"super", "super"}, {"delete", "Delete"}, {"f5", "F5"}, {"f11", "F11"}, {"lock", "XF86ScreenSaver"}};
  EXPECT_EQ(keyNames, expected);
  EXPECT_EQ(xKey("enter"), "Return");
  EXPECT_EQ(xKey("Enter"), "Enter");  // exact and case-sensitive
  EXPECT_EQ(xKey("F5"), "F5");
}

}  // namespace
}  // namespace kovi
