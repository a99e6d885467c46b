// The wlroots input backend against a real compositor: headless sway, with
// the probe window recording what reaches it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "backends/wlroots/wlr_input.hpp"
#include "sway.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

std::string socketOf(const Sway& sway) { return sway.runtimeDir() + "/" + sway.display(); }

// The probe floats at layout position (x, y), 400×300, without decorations.
std::string probeAt(int x, int y) {
  return "for_window [app_id=\"probe\"] floating enable, resize set 400 300, move absolute position " +
         std::to_string(x) + " " + std::to_string(y) + "\n";
}

Lines linesOf(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The probe's lines that start with one of `prefixes`, from line `from` on.
Lines picked(const KoviProcess& probe, const Lines& prefixes, size_t from = 0) {
  Lines all = linesOf(probe.out()), out;
  for (size_t i = from; i < all.size(); ++i)
    for (const auto& p : prefixes)
      if (all[i].starts_with(p)) out.push_back(all[i]);
  return out;
}

// A compositor, the probe at a known place, and the backend on the compositor.
struct Desk {
  Desk(std::vector<SwayOutput> outputs, int probeX, int probeY, const std::string& config = {})
      : sway(std::move(outputs), "mouse_warping none\n" + probeAt(probeX, probeY) + config),
        probe(sway.client({probeBinary(), "--app-id", "probe", "--color", "3366cc"})) {}

  // Starts the backend and waits until the probe holds the keyboard: with no
  // other keyboard in a headless seat, a key sent before the probe bound its
  // keyboard would be lost.
  ::testing::AssertionResult start() {
    if (!sway.ok()) return ::testing::AssertionFailure() << sway.log();
    if (!probe.waitForOutput("ready 400 300"))
      return ::testing::AssertionFailure() << probe.out() << probe.err() << sway.log();
    // Moved to another output, the window does not take the focus itself.
    sway.swaymsg({"[app_id=probe]", "focus"});
    auto made = makeWlrInput(socketOf(sway));
    if (!made) return ::testing::AssertionFailure() << made.error();
    input = std::move(*made);
    if (!probe.waitForOutput("keyboard enter")) return ::testing::AssertionFailure() << probe.out();
    input->key("shift");
    if (!waitFor([&] { return !picked(probe, {"key Shift_L released"}).empty(); }))
      return ::testing::AssertionFailure() << probe.out();
    return ::testing::AssertionSuccess();
  }

  size_t mark() const { return linesOf(probe.out()).size(); }

  Sway sway;
  KoviProcess probe;
  std::unique_ptr<InputBackend> input;
};

TEST(WlrInput, PointerLandsWhereAskedOnOneOutputAndOnSeveral) {
  struct Layout {
    const char* name;
    std::vector<SwayOutput> outputs;
    int probeX, probeY;
  } layouts[] = {
      {"one output", {{1280, 720, 0, 0}}, 100, 50},
      {"on the second of two", {{1280, 720, 0, 0}, {1920, 1080, 1280, 0}}, 1380, 50},
      // The first output is not at the layout's corner.
      {"left of the first", {{1280, 720, 1920, 0}, {1920, 1080, 0, 0}}, 100, 50},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    Desk desk(l.outputs, l.probeX, l.probeY);
    ASSERT_TRUE(desk.start());
    auto& in = *desk.input;
    const Lines pointer = {"pointer enter", "pointer motion", "pointer button", "pointer axis_discrete"};

    size_t from = desk.mark();
    in.clickAt(l.probeX + 120, l.probeY + 90);
    ASSERT_TRUE(waitFor([&] { return picked(desk.probe, {"pointer button"}, from).size() == 2; }))
        << desk.probe.out();
    Lines got = picked(desk.probe, pointer, from);
    ASSERT_GE(got.size(), 3u) << desk.probe.out();
    EXPECT_TRUE(got[0] == "pointer enter 120.0 90.0" || got[0] == "pointer motion 120.0 90.0") << got[0];
    EXPECT_EQ(Lines(got.end() - 2, got.end()),
              (Lines{"pointer button 0x110 pressed", "pointer button 0x110 released"}));

    // Relative moves, buttons and the wheel, each once and in order.
    from = desk.mark();
    in.move(25, -10);
    in.click("right", false);
    in.click("left", true);
    in.click("middle", false);
    in.scroll(3);
    in.scroll(-2);
    in.scroll(0);
    const Lines expected = {
        "pointer motion 145.0 80.0",       "pointer button 0x111 pressed", "pointer button 0x111 released",
        "pointer button 0x110 pressed",   "pointer button 0x110 released", "pointer button 0x110 pressed",
        "pointer button 0x110 released",  "pointer button 0x112 pressed", "pointer button 0x112 released",
        "pointer axis_discrete 0 -1",     "pointer axis_discrete 0 -1",   "pointer axis_discrete 0 -1",
        "pointer axis_discrete 0 1",      "pointer axis_discrete 0 1",
    };
    EXPECT_TRUE(waitFor([&] { return picked(desk.probe, pointer, from).size() >= expected.size(); }));
    std::this_thread::sleep_for(200ms);  // nothing more arrives
    EXPECT_EQ(picked(desk.probe, pointer, from), expected);
  }
}

// A drag as the window sees it, and the sideways wheel; then the keys remote
// users reach for, each as its keysym.
TEST(WlrInput, PressMoveReleaseTheSidewaysWheelAndTheNewKeys) {
  Desk desk({{1280, 720, 0, 0}}, 100, 50);
  ASSERT_TRUE(desk.start());
  auto& in = *desk.input;
  const Lines pointer = {"pointer enter", "pointer motion", "pointer button", "pointer axis_discrete"};

  in.moveTo(150, 80);
  ASSERT_TRUE(waitFor([&] {
    Lines at = picked(desk.probe, {"pointer enter 50.0 30.0", "pointer motion 50.0 30.0"});
    return !at.empty() && picked(desk.probe, {"pointer "}).back() == at.back();
  })) << desk.probe.out();
  size_t from = desk.mark();
  in.button("left", true);
  in.moveTo(300, 200);
  in.button("left", false);
  in.button("right", true);
  in.button("right", false);
  in.scrollSideways(2);
  in.scrollSideways(-1);
  in.scrollSideways(0);
  const Lines expected = {
      "pointer button 0x110 pressed", "pointer motion 200.0 150.0",  "pointer button 0x110 released",
      "pointer button 0x111 pressed", "pointer button 0x111 released", "pointer axis_discrete 1 1",
      "pointer axis_discrete 1 1",    "pointer axis_discrete 1 -1",
  };
  EXPECT_TRUE(waitFor([&] { return picked(desk.probe, pointer, from).size() >= expected.size(); })) << desk.probe.out();
  std::this_thread::sleep_for(200ms);  // nothing more arrives
  EXPECT_EQ(picked(desk.probe, pointer, from), expected);

  from = desk.mark();
  for (const char* k : {"super", "delete", "f5", "f11", "lock"}) in.key(k);
  in.hotkey({"alt", "tab"});
  in.hotkey({"ctrl", "c"});
  const Lines presses = {"key Super_L pressed",     "key Delete pressed",  "key F5 pressed",
                         "key F11 pressed",         "key XF86ScreenSaver pressed", "key Alt_L pressed",
                         "key Tab pressed",         "key Control_L pressed", "key c pressed"};
  auto pressed = [&] {
    Lines out;
    for (const auto& l : picked(desk.probe, {"key "}, from))
      if (auto at = l.find(" pressed"); at != std::string::npos) out.push_back(l.substr(0, at + 8));
    return out;
  };
  EXPECT_TRUE(waitFor([&] { return pressed().size() >= presses.size(); })) << desk.probe.out();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pressed(), presses);
}

// What the probe's key presses typed, in order.
std::string typedSince(const KoviProcess& probe, size_t from) {
  std::string text;
  for (const auto& line : picked(probe, {"key "}, from)) {
    auto at = line.find(" pressed \"");
    if (at != std::string::npos) text += line.substr(at + 10, line.size() - at - 11);
  }
  return text;
}

TEST(WlrInput, KeysShortcutsAndTextArriveOnceAndInOrder) {
  Desk desk({{1280, 720, 0, 0}}, 100, 50, "bindsym ctrl+t exec touch $XDG_RUNTIME_DIR/ctrl-t.hit\n");
  ASSERT_TRUE(desk.start());
  auto& in = *desk.input;

  size_t from = desk.mark();
  in.key("enter");
  in.key("volumeup");
  in.key("F5");
  in.key("k");
  in.hotkey({"shift", "n"});
  in.hotkey({"ctrl", "w"});
  in.key("nosuchkey");
  in.hotkey({});
  in.key("esc");
  const Lines presses = {"key Return pressed", "key XF86AudioRaiseVolume pressed", "key F5 pressed",
                         "key k pressed", "key Shift_L pressed", "key N pressed", "key Control_L pressed",
                         "key w pressed", "key Escape pressed"};
  auto pressed = [&] {
    Lines out;
    for (const auto& l : picked(desk.probe, {"key "}, from))
      if (auto at = l.find(" pressed"); at != std::string::npos) out.push_back(l.substr(0, at + 8));
    return out;
  };
  EXPECT_TRUE(waitFor([&] { return pressed().size() >= presses.size(); })) << desk.probe.out();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pressed(), presses);
  // Every key pressed is released, the modifiers last.
  EXPECT_EQ(picked(desk.probe, {"key Control_L released"}, from).size(), 1u);
  Lines mods = picked(desk.probe, {"modifiers "}, from);
  ASSERT_FALSE(mods.empty());
  EXPECT_EQ(mods.back(), "modifiers 0 0 0 0");

  // A compositor shortcut: sway takes it, the window never sees it.
  const std::string hit = desk.sway.runtimeDir() + "/ctrl-t.hit";
  from = desk.mark();
  in.hotkey({"ctrl", "t"});
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(hit); }));
  EXPECT_TRUE(picked(desk.probe, {"key t "}, from).empty());

  // Text, with characters of no layout the person has, twice in a row.
  const std::string text = "Hello, w\xC3\xB6rld! \xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80\tz-";
  from = desk.mark();
  in.type(text);
  in.type(text);
  EXPECT_TRUE(waitFor([&] { return typedSince(desk.probe, from).size() >= 2 * text.size(); }))
      << desk.probe.out();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(typedSince(desk.probe, from), text + text);

  // More different characters than one keymap holds: the keymap changes on
  // the way, and not one character is lost.
  std::string many;
  for (char32_t c = 0x4E00; c < 0x4E00 + 230; ++c) {
    many += static_cast<char>(0xE0 | (c >> 12));
    many += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    many += static_cast<char>(0x80 | (c & 0x3F));
  }
  many += "abc";
  from = desk.mark();
  in.type(many);
  EXPECT_TRUE(waitFor([&] { return typedSince(desk.probe, from).size() >= many.size(); }, 10s));
  EXPECT_EQ(typedSince(desk.probe, from), many);
}

TEST(WlrInput, AFrozenCompositorHoldsNoCallerAndWorksAgainAfter) {
  Desk desk({{1280, 720, 0, 0}}, 100, 50);
  ASSERT_TRUE(desk.start());
  auto& in = *desk.input;
  ::kill(desk.sway.pid(), SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  in.clickAt(300, 200);  // waits for the layout: times out, the connection goes
  in.type("abc");        // a new connection does not answer either
  in.move(1, 1);
  auto took = std::chrono::steady_clock::now() - start;
  ::kill(desk.sway.pid(), SIGCONT);
  EXPECT_LT(took, 8s);
  // New devices on a new connection: keys reach the window again.
  size_t from = desk.mark();
  EXPECT_TRUE(waitFor([&] {
    in.type("x");
    return typedSince(desk.probe, from).find('x') != std::string::npos;
  }, 10s)) << desk.probe.out();
}

TEST(WlrInput, ALostCompositorIsLeftAlone) {
  auto sway = std::make_unique<Sway>();
  ASSERT_TRUE(sway->ok()) << sway->log();
  auto made = makeWlrInput(socketOf(*sway));
  ASSERT_TRUE(made) << made.error();
  auto& in = **made;
  in.key("a");
  sway.reset();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    in.move(5, 5);
    in.clickAt(10, 10);
    in.click("left", true);
    in.scroll(2);
    in.hotkey({"ctrl", "w"});
    in.type("gone");
  }
  // Eighteen actions that each waited out their 3 s limit would take 54 s;
  // failing at once they take well under a second, and 20 s holds on a
  // loaded machine (5 s seen at load 10 on 2 cores).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  auto none = makeWlrInput("/nonexistent/wayland-9");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "cannot connect to the Wayland compositor");
}

}  // namespace
}  // namespace kovi::test
