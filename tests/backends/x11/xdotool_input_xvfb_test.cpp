// The input layer on a real X server with the real xdotool. A wrapper named
// xdotool first on PATH logs each argument list, then hands over to the real
// program, so both the exact command lines and their effect are checked.
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backends/x11/xdotool_input.hpp"
#include "support/xvfb.hpp"

namespace kovi {
namespace {

using Args = std::vector<std::string>;
constexpr int screenW = 1280, screenH = 800;

class XdotoolOnXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::Xvfb(std::to_string(screenW) + "x" + std::to_string(screenH) + "x24");
    ASSERT_TRUE(xvfb_->ok());
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    char tmpl[] = "/tmp/kovi-xd-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    log_ = dir_ + "/calls";
    std::string wrapper = dir_ + "/xdotool";
    // Each argument ends in a NUL byte and each run in a line feed, so
    // empty arguments and arguments holding line feeds stay distinct.
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '\\n'; } >> '"
                           << log_ << "'\nexec /usr/bin/xdotool \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    auto input = inputInit(dir_ + ":/usr/bin:/bin");
    ASSERT_TRUE(input);
    ASSERT_EQ(input->xdotoolPath(), wrapper);
    input_ = input.get();
    setInputBackend(std::move(input));
  }
  static void TearDownTestSuite() {
    setInputBackend(nullptr);
    input_ = nullptr;
    delete xvfb_;
    std::filesystem::remove_all(dir_);
  }

  void SetUp() override {
    dpy_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(dpy_, nullptr);
    std::filesystem::remove(log_);
  }
  void TearDown() override {
    if (win_) XDestroyWindow(dpy_, win_);
    if (dpy_) XCloseDisplay(dpy_);
  }

  // Every xdotool run since the test began, as argument lists.
  static std::vector<Args> loggedRuns() {
    std::ifstream f(log_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string text = s.str();
    std::vector<Args> runs;
    Args current;
    std::string arg;
    for (char c : text) {
      if (c == '\0') {
        current.push_back(arg);
        arg.clear();
      } else if (c == '\n' && arg.empty()) {
        runs.push_back(current);
        current.clear();
      } else {
        arg += c;
      }
    }
    return runs;
  }

  std::pair<int, int> pointer() {
    Window root, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  void warp(int x, int y) {
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
  }

  // A window over the whole screen that receives clicks and keys, with the
  // keyboard focus; no window manager runs, so it maps at once.
  void openWindow() {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | StructureNotifyMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, screenW, screenH, 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(dpy_, win_);
    XEvent e;
    ASSERT_TRUE(nextEvent(MapNotify, e));
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

  // The next event of `type`, waiting at most a few seconds.
  bool nextEvent(int type, XEvent& out) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(dpy_)) {
        XNextEvent(dpy_, &out);
        if (out.type == type) return true;
      }
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&p, 1, 50);
    }
    return false;
  }

  std::vector<unsigned> buttonsPressed(size_t count) {
    std::vector<unsigned> out;
    XEvent e;
    while (out.size() < count && nextEvent(ButtonPress, e)) out.push_back(e.xbutton.button);
    return out;
  }

  std::string typedText(size_t count) {
    std::string out;
    XEvent e;
    for (size_t i = 0; i < count && nextEvent(KeyPress, e); ++i) {
      char buf[8];
      KeySym sym;
      int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  static test::Xvfb* xvfb_;
  static std::string dir_, log_;
  static XdotoolInput* input_;  // the installed backend
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

test::Xvfb* XdotoolOnXvfb::xvfb_ = nullptr;
std::string XdotoolOnXvfb::dir_, XdotoolOnXvfb::log_;
XdotoolInput* XdotoolOnXvfb::input_ = nullptr;

TEST_F(XdotoolOnXvfb, RelativeMoveMovesByTheDelta) {
  warp(500, 400);
  EXPECT_EQ(input_->mousePos(), std::make_pair(int64_t{500}, int64_t{400}));
  inputMove(30, -20);
  EXPECT_EQ(pointer(), std::make_pair(530, 380));
  inputMove(-7, 11);
  EXPECT_EQ(pointer(), std::make_pair(523, 391));
  EXPECT_EQ(loggedRuns(), (std::vector<Args>{{"getmouselocation", "--shell"},
                                             {"getmouselocation", "--shell"},
                                             {"mousemove", "530", "380"},
                                             {"getmouselocation", "--shell"},
                                             {"mousemove", "523", "391"}}));
}

TEST_F(XdotoolOnXvfb, MovePastTheTopLeftStopsAtTheEdge) {
  warp(10, 300);
  inputMove(-50, 5);
  EXPECT_EQ(pointer(), std::make_pair(0, 305));
  warp(200, 4);
  inputMove(3, -9);
  EXPECT_EQ(pointer(), std::make_pair(203, 0));
  warp(6, 6);
  inputMove(-100, -100);
  EXPECT_EQ(pointer(), std::make_pair(0, 0));
}

TEST_F(XdotoolOnXvfb, ClickAtLandsOnThatPoint) {
  openWindow();
  warp(5, 5);
  inputClickAt(321, 123);
  XEvent e;
  ASSERT_TRUE(nextEvent(ButtonPress, e));
  EXPECT_EQ(e.xbutton.button, 1u);
  EXPECT_EQ(e.xbutton.x_root, 321);
  EXPECT_EQ(e.xbutton.y_root, 123);
  EXPECT_EQ(pointer(), std::make_pair(321, 123));
  EXPECT_EQ(loggedRuns(), (std::vector<Args>{{"mousemove", "321", "123", "click", "1"}}));
}

TEST_F(XdotoolOnXvfb, ButtonsAndWheelReachTheWindow) {
  openWindow();
  warp(640, 400);
  inputClick("right", false);
  EXPECT_EQ(buttonsPressed(1), (std::vector<unsigned>{3}));
  inputClick("middle", true);
  EXPECT_EQ(buttonsPressed(2), (std::vector<unsigned>{2, 2}));
  inputScroll(2);
  EXPECT_EQ(buttonsPressed(2), (std::vector<unsigned>{4, 4}));
  inputScroll(-3);
  EXPECT_EQ(buttonsPressed(3), (std::vector<unsigned>{5, 5, 5}));
  inputScroll(0);
  EXPECT_EQ(loggedRuns(), (std::vector<Args>{{"click", "3"},
                                             {"click", "--repeat", "2", "2"},
                                             {"click", "--repeat", "2", "--delay", "1", "4"},
                                             {"click", "--repeat", "3", "--delay", "1", "5"}}));
}

// A drag as the window sees it: the press where the pointer was, motion with
// the button held, and the release where it ended.
TEST_F(XdotoolOnXvfb, PressMoveReleaseIsADragAndTheSidewaysWheelIsSixAndSeven) {
  openWindow();
  warp(100, 100);
  inputButton("left", true);
  inputMoveTo(300, 200);
  inputButton("left", false);
  std::vector<std::string> seen;
  XEvent e;
  bool heldInMotion = false;
  while (seen.size() < 2) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool got = false;
    while (!got && std::chrono::steady_clock::now() < deadline) {
      if (!XPending(dpy_)) {
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        ::poll(&p, 1, 50);
        continue;
      }
      XNextEvent(dpy_, &e);
      if (e.type == MotionNotify && (e.xmotion.state & Button1Mask) && e.xmotion.x_root == 300) heldInMotion = true;
      got = e.type == ButtonPress || e.type == ButtonRelease;
    }
    ASSERT_TRUE(got) << "after " << seen.size() << " button events";
    seen.push_back(std::string(e.type == ButtonPress ? "press " : "release ") + std::to_string(e.xbutton.button) +
                   " at " + std::to_string(e.xbutton.x_root) + "," + std::to_string(e.xbutton.y_root));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"press 1 at 100,100", "release 1 at 300,200"}));
  EXPECT_TRUE(heldInMotion);
  inputScrollSideways(2);
  EXPECT_EQ(buttonsPressed(2), (std::vector<unsigned>{7, 7}));
  inputScrollSideways(-1);
  EXPECT_EQ(buttonsPressed(1), (std::vector<unsigned>{6}));
  EXPECT_EQ(loggedRuns(), (std::vector<Args>{{"mousedown", "1"},
                                             {"mousemove", "300", "200"},
                                             {"mouseup", "1"},
                                             {"click", "--repeat", "2", "--delay", "1", "7"},
                                             {"click", "--repeat", "1", "--delay", "1", "6"}}));
}

TEST_F(XdotoolOnXvfb, TextStartingWithADashIsTyped) {
  openWindow();
  inputType("-n hi");
  EXPECT_EQ(typedText(5), "-n hi");
  EXPECT_EQ(loggedRuns(), (std::vector<Args>{{"type", "--delay", "10", "--", "-n hi"}}));
}

TEST_F(XdotoolOnXvfb, KeysAndCombinations) {
  openWindow();
  inputKey("enter");
  XEvent e;
  ASSERT_TRUE(nextEvent(KeyPress, e));
  EXPECT_EQ(XLookupKeysym(&e.xkey, 0), static_cast<KeySym>(XK_Return));
  inputHotkey({"ctrl", "w"});
  KeySym last = 0;
  unsigned state = 0;
  for (int i = 0; i < 2 && nextEvent(KeyPress, e); ++i) {
    last = XLookupKeysym(&e.xkey, 0);
    state = e.xkey.state;
  }
  EXPECT_EQ(last, static_cast<KeySym>(XK_w));
  EXPECT_TRUE(state & ControlMask);
  EXPECT_EQ(loggedRuns(), (std::vector<Args>{{"key", "Return"}, {"key", "ctrl+w"}}));
}

// The keys remote users reach for, each as the keysym the window receives.
TEST_F(XdotoolOnXvfb, SuperDeleteFunctionKeysAndLockArriveAsTheirKeysyms) {
  openWindow();
  const std::vector<std::pair<std::string, KeySym>> keys = {
      {"super", XK_Super_L}, {"delete", XK_Delete}, {"f5", XK_F5}, {"f11", XK_F11}, {"lock", 0x1008FF2D /* XF86ScreenSaver */},
  };
  for (const auto& [name, sym] : keys) {
    inputKey(name);
    XEvent e;
    ASSERT_TRUE(nextEvent(KeyPress, e)) << name;
    EXPECT_EQ(XLookupKeysym(&e.xkey, 0), sym) << name;
  }
  inputHotkey({"alt", "tab"});
  XEvent e;
  KeySym last = 0;
  unsigned state = 0;
  for (int i = 0; i < 2 && nextEvent(KeyPress, e); ++i) {
    last = XLookupKeysym(&e.xkey, 0);
    state = e.xkey.state;
  }
  EXPECT_EQ(last, static_cast<KeySym>(XK_Tab));
  EXPECT_TRUE(state & Mod1Mask);
}

}  // namespace
}  // namespace kovi
