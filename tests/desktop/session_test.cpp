// The single choice: which backend serves the session, and what the session
// gets when a backend leaves a path out.
#include "desktop/session.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fake_screen_source.hpp"

namespace kovi {
namespace {

TEST(SessionEnv, WaylandWheneverTheSessionSaysSo) {
  struct Case {
    SessionEnv env;
    bool wayland;
  } cases[] = {
      {{.waylandDisplay = "wayland-1", .display = ":0"}, true},
      {{.waylandDisplay = "wayland-1"}, true},
      {{.sessionType = "wayland", .display = ":0"}, true},
      {{.sessionType = "x11", .display = ":0"}, false},
      {{.waylandDisplay = "", .sessionType = "tty", .display = ":1"}, false},
      {{.sessionType = "Wayland"}, false},
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.env.wayland(), c.wayland) << c.env.waylandDisplay << "|" << c.env.sessionType << "|" << c.env.display;
}

// Backends that record that they were asked, and serve or not.
std::vector<std::string> asked;

struct Nothing final : InputBackend {
  bool move(int64_t, int64_t) override { return true; }
  bool clickAt(int64_t, int64_t) override { return true; }
  bool click(const std::string&, bool) override { return true; }
  bool scroll(int64_t) override { return true; }
  bool key(const std::string&) override { return true; }
  bool hotkey(const std::vector<std::string>&) override { return true; }
  bool type(const std::string&) override { return true; }
  bool moveTo(int64_t, int64_t) override { return true; }
  bool button(const std::string&, bool) override { return true; }
  bool scrollSideways(int64_t) override { return true; }
};

std::optional<DesktopPaths> declines(const SessionEnv&) {
  asked.push_back("declines");
  return std::nullopt;
}
std::optional<DesktopPaths> waylandOnly(const SessionEnv& env) {
  asked.push_back("waylandOnly");
  if (!env.wayland()) return std::nullopt;
  return DesktopPaths{std::make_unique<Nothing>(), std::make_unique<test::FakeScreenSource>(), "wayland line\n",
                      std::make_unique<NoClipboard>(ClipError::missingTool)};
}
std::optional<DesktopPaths> screenOnly(const SessionEnv&) {
  asked.push_back("screenOnly");
  return DesktopPaths{nullptr, std::make_unique<test::FakeScreenSource>(), "screen only\n"};
}
std::optional<DesktopPaths> nothing(const SessionEnv&) {
  asked.push_back("nothing");
  return DesktopPaths{};
}

TEST(NoDisplayNote, OnlyOutsideAnyDesktopSession) {
  struct Case {
    SessionEnv env;
    bool noted;
  } cases[] = {
      {{.display = ":0"}, false},
      {{.sessionType = "x11", .display = "localhost:10.0"}, false},
      {{.waylandDisplay = "wayland-1"}, false},  // the Wayland line says what is missing there
      {{.sessionType = "wayland"}, false},
      {{}, true},
      {{.sessionType = "tty"}, true},
  };
  for (const auto& c : cases) {
    std::string note = noDisplayNote(c.env);
    EXPECT_EQ(!note.empty(), c.noted) << c.env.display << "|" << c.env.sessionType << "|" << c.env.waylandDisplay;
    if (c.noted) {
      EXPECT_TRUE(note.starts_with("[warn] No desktop display (DISPLAY and WAYLAND_DISPLAY are unset)")) << note;
      EXPECT_TRUE(note.ends_with(".\n"));
    }
  }
}

TEST(ChooseDesktop, FirstBackendThatServesTheSessionWins) {
  const DesktopBackend backends[] = {
      {"declines", declines}, {"waylandOnly", waylandOnly}, {"screenOnly", screenOnly}, {"nothing", nothing}};
  asked.clear();
  Desktop wayland = chooseDesktop({.waylandDisplay = "wayland-1"}, backends);
  EXPECT_EQ(asked, (std::vector<std::string>{"declines", "waylandOnly"}));
  EXPECT_TRUE(wayland.control);
  EXPECT_TRUE(dynamic_cast<Nothing*>(wayland.input.get()));
  EXPECT_TRUE(dynamic_cast<test::FakeScreenSource*>(wayland.screen.get()));
  EXPECT_EQ(wayland.bannerLine, "wayland line\n");
  ASSERT_TRUE(wayland.clipboard);
  EXPECT_EQ(wayland.clipboard->get(), std::unexpected(ClipError::missingTool));

  // A backend without input: view-only mode, its screen and line kept.
  asked.clear();
  Desktop x11 = chooseDesktop({.display = ":0"}, backends);
  EXPECT_EQ(asked, (std::vector<std::string>{"declines", "waylandOnly", "screenOnly"}));
  EXPECT_FALSE(x11.control);
  EXPECT_TRUE(dynamic_cast<ViewOnlyInput*>(x11.input.get()));
  EXPECT_TRUE(dynamic_cast<test::FakeScreenSource*>(x11.screen.get()));
  EXPECT_EQ(x11.bannerLine, "screen only\n");
}

TEST(ChooseDesktop, WhatNoBackendGivesIsViewOnlyWithoutDisplays) {
  const DesktopBackend served[] = {{"nothing", nothing}};
  const DesktopBackend none[] = {{"declines", declines}};
  for (auto list : {std::span<const DesktopBackend>(served), std::span<const DesktopBackend>(none),
                    std::span<const DesktopBackend>()}) {
    Desktop d = chooseDesktop({}, list);
    EXPECT_FALSE(d.control);
    EXPECT_TRUE(dynamic_cast<ViewOnlyInput*>(d.input.get()));
    ASSERT_TRUE(d.screen);
    EXPECT_EQ(d.screen->displayCount(), 0);
    EXPECT_FALSE(d.screen->capture({0, 0, 10, 10}));
    EXPECT_EQ(d.bannerLine, "");
    // Nor a clipboard: the page is told the desktop does not allow it.
    ASSERT_TRUE(d.clipboard);
    EXPECT_EQ(d.clipboard->set("x"), std::unexpected(ClipError::unsupported));
  }
}

}  // namespace
}  // namespace kovi
