// The choice of session, input and capture path, and its banner line.
#include <gtest/gtest.h>

#include "service/backends.hpp"

namespace kovi {
namespace {

// The rows fix the order of the evidence: a Wayland display name decides even when an X display is
// set too, and a session type of "wayland" decides without a display name. The type is compared
// exactly, so "Wayland" does not count. X11 is the answer when nothing points to Wayland.
TEST(SessionKind, WaylandWinsWheneverTheSessionSaysSo) {
  struct Case {
    SessionEnv env;
    SessionKind kind;
  } cases[] = {
      {{.waylandDisplay = "wayland-1", .display = ":0"}, SessionKind::wayland},
      {{.waylandDisplay = "wayland-1"}, SessionKind::wayland},
      {{.sessionType = "wayland", .display = ":0"}, SessionKind::wayland},
      {{.sessionType = "x11", .display = ":0"}, SessionKind::x11},
      {{.waylandDisplay = "", .sessionType = "tty", .display = ":1"}, SessionKind::x11},
      {{.sessionType = "Wayland"}, SessionKind::x11},
      {{}, SessionKind::x11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sessionKind(c.env), c.kind) << c.env.waylandDisplay << "|" << c.env.sessionType << "|" << c.env.display;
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

// The desktop value is a colon-separated list, and KDE may stand at any place in it. Entries are
// compared whole and with case, so "foo:KDE" matches while "KDEX" and "kde" do not.
TEST(PortalOptions, OnlyKdeTakesTheWheelAsAnAxis) {
  struct Case {
    const char* currentDesktop;
    bool wheelAsAxis;
  } cases[] = {
      {"KDE", true},       {"GNOME", false},     {"ubuntu:GNOME", false}, {"foo:KDE", true},
      {"KDE:foo", true},   {"kde", false},       {"KDEX", false},         {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portalOptionsFor({.currentDesktop = c.currentDesktop}).wheelAsAxis, c.wheelAsAxis) << c.currentDesktop;
}

using Globals = std::vector<std::string>;
// The full set for the wlr path: a seat, both virtual input managers and screencopy. The tests
// below copy it and append to it, so removing a name here changes the expectation of several rows.
const Globals sway17 = {"wl_compositor", "wl_shm", "wl_seat", "wl_output", "zxdg_output_manager_v1",
                        "zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1",
                        "zwlr_screencopy_manager_v1", "xdg_wm_base"};

TEST(WaylandPlan, ProbesWhatTheCompositorOffers) {
  Globals newer = sway17;
  // Both ext globals together are what makes the ext capture usable, and it then wins over the
  // screencopy manager that is still in the list.
  newer.insert(newer.end(), {"ext_image_copy_capture_manager_v1", "ext_output_image_capture_source_manager_v1"});
  Globals halfExt = sway17;
  // Only one half of the ext pair, so the plan has to fall back to wlr-screencopy.
  halfExt.push_back("ext_image_copy_capture_manager_v1");
  const Globals gnome = {"wl_compositor", "wl_shm", "wl_seat", "wl_output", "zxdg_output_manager_v1"};
  // Both input managers are present but the seat is not. Input is therefore off, and `missing`
  // names the seat alone.
  const Globals noSeat = {"zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"};
  // `globals` is nullopt when the compositor could not be asked, which differs from a list that
  // lacks things: the unreachable row expects no missing names and no portal. In the reachable
  // rows the portal is planned just where input and capture are both unavailable.
  struct Case {
    const char* name;
    std::optional<Globals> globals;
    bool reachable, input;
    std::vector<std::string> missing;
    std::string capture;
    bool portal;
  } cases[] = {
      {"sway 1.7", sway17, true, true, {}, "wlr-screencopy", false},
      {"ext capture preferred", newer, true, true, {}, "ext-image-copy-capture", false},
      {"ext without its source manager", halfExt, true, true, {}, "wlr-screencopy", false},
      {"GNOME", gnome, true, false,
       {"zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"}, "", true},
      {"no seat", noSeat, true, false, {"wl_seat"}, "", true},
      // Capture of its own but no input: the compositor's capture, no
      // dialog for a portal that would cover only half.
      {"capture only", Globals{"wl_seat", "wl_output", "zwlr_screencopy_manager_v1"}, true, false,
       {"zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"}, "wlr-screencopy", false},
      {"unreachable", std::nullopt, false, false, {}, "", false},
  };
  for (const auto& c : cases) {
    auto plan = planWayland(c.globals);
    EXPECT_EQ(plan.reachable, c.reachable) << c.name;
    EXPECT_EQ(plan.wlrInput, c.input) << c.name;
    // The vectors are compared in order, so the pointer manager has to be reported before the
    // keyboard manager.
    EXPECT_EQ(plan.missing, c.missing) << c.name;
    EXPECT_EQ(plan.capture, c.capture) << c.name;
    EXPECT_EQ(plan.portal, c.portal) << c.name;
  }
}

// The line depends on the plan and on what happened when it was carried out. The two error strings
// stand for a path that was offered but failed at run time, and that wording differs from the one
// for a path the compositor never offered.
TEST(WaylandPlan, BannerLineSaysWhatRunsAndWhatIsMissing) {
  const Globals gnome = {"wl_seat", "wl_output"};
  struct Case {
    const char* name;
    std::optional<Globals> globals;
    std::string inputError, captureError;
    std::string line;
  } cases[] = {
      {"everything", sway17, "", "",
       "[info] Wayland session: mouse and keyboard through a virtual pointer and keyboard; screen "
       "through wlr-screencopy.\n"},
      {"nothing offered", gnome, "", "",
       "[info] Wayland session: mouse and keyboard view-only, this compositor offers no "
       "zwlr_virtual_pointer_manager_v1, zwp_virtual_keyboard_manager_v1 (sway, Hyprland, river, "
       "Wayfire and labwc do; or log in to an X11 session); stand-by picture instead of the screen, "
       "this compositor offers neither ext-image-copy-capture nor wlr-screencopy.\n"},
      {"offered but failed", sway17, "the compositor refused the virtual devices", "no frame",
       "[info] Wayland session: mouse and keyboard view-only (the virtual pointer and keyboard failed: "
       "the compositor refused the virtual devices); stand-by picture instead of the screen "
       "(wlr-screencopy failed: no frame).\n"},
      {"unreachable", std::nullopt, "", "",
       "[info] Wayland session, but its compositor (wayland-9) cannot be reached: view-only mode and "
       "the stand-by picture. Start KOVI from a terminal of the desktop session, or log in to an X11 "
       "session.\n"},
  };
  for (const auto& c : cases) {
    // The display name is passed for each row but shows up only in the unreachable line, where it
    // tells the user which compositor did not answer.
    std::string line = waylandBannerLine(planWayland(c.globals), "wayland-9", c.inputError, c.captureError);
    EXPECT_EQ(line, c.line) << c.name;
    // The first newline must also be the last character, which rules out a second one anywhere in
    // the text.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.name;  // one line
  }
}

// A default PortalOutcome means that everything works. `noScreen` and `captureError` cost only the
// picture, so those lines still announce mouse and keyboard through the portal. A `failure` takes
// away both halves, and its kind selects the explanation and the advice that follows.
TEST(PortalPlan, BannerLineSaysWhatRunsAndWhatHappened) {
  struct Case {
    const char* name;
    PortalOutcome outcome;
    std::string line;
  } cases[] = {
      {"everything", {},
       "[info] Wayland session: mouse and keyboard through the desktop portal; screen through the "
       "portal's screen cast.\n"},
      {"no screen shared", {.noScreen = true},
       "[info] Wayland session: mouse and keyboard through the desktop portal; stand-by picture "
       "instead of the screen, no screen was shared.\n"},
      {"streams did not start", {.captureError = "no screen stream started within 3 s"},
       "[info] Wayland session: mouse and keyboard through the desktop portal; stand-by picture "
       "instead of the screen (PipeWire: no screen stream started within 3 s).\n"},
      {"refused", {.failure = PortalFailure::refused},
       "[info] Wayland session: view-only mode and the stand-by picture, remote control was refused "
       "in the dialog on the laptop; start KOVI again to be asked again.\n"},
      {"dialog left open", {.failure = PortalFailure::timedOut},
       "[info] Wayland session: view-only mode and the stand-by picture, nobody answered the dialog "
       "on the laptop; start KOVI again to be asked again.\n"},
      {"no portal", {.failure = PortalFailure::unavailable},
       "[info] Wayland session: view-only mode and the stand-by picture, this compositor offers neither "
       "a virtual pointer and keyboard nor screen capture (sway, Hyprland, river, Wayfire and labwc do), "
       "and no remote-desktop portal answers (GNOME and KDE Plasma have one); or log in to an X11 "
       "session.\n"},
      {"portal error", {.failure = PortalFailure::failed},
       "[info] Wayland session: view-only mode and the stand-by picture, the desktop portal failed.\n"},
  };
  for (const auto& c : cases) {
    std::string line = portalBannerLine(c.outcome);
    // Whole lines are compared, so a change of wording in the program has to be repeated in the
    // table.
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.name;
  }
}

}  // namespace
}  // namespace kovi
