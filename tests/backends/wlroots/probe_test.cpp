// The wlroots backend's probe: what the compositor's registry offers, and the
// banner's line about it.
#include "backends/wlroots/probe.hpp"
#include "backends/wlroots/clipboard.hpp"

#include <gtest/gtest.h>

namespace kovi {
namespace {

using Globals = std::vector<std::string>;
// The base list that other cases copy and extend. It has all that input needs, a seat and both
// virtual device managers, and one way to capture the screen, but no clipboard manager.
const Globals sway17 = {"wl_compositor", "wl_shm", "wl_seat", "wl_output", "zxdg_output_manager_v1",
                        "zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1",
                        "zwlr_screencopy_manager_v1", "xdg_wm_base"};

TEST(WaylandPlan, ProbesWhatTheCompositorOffers) {
  Globals newer = sway17;
  newer.insert(newer.end(), {"ext_image_copy_capture_manager_v1", "ext_output_image_capture_source_manager_v1"});
  // The ext capture needs its source manager too; with only one of the two, the plan must fall
  // back to wlr-screencopy.
  Globals halfExt = sway17;
  halfExt.push_back("ext_image_copy_capture_manager_v1");
  const Globals gnome = {"wl_compositor", "wl_shm", "wl_seat", "wl_output", "zxdg_output_manager_v1"};
  // Both device managers are there, but without a seat input still does not work, and the seat is
  // then all that is missing.
  const Globals noSeat = {"zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"};
  struct Case {
    const char* name;
    // No value means that the compositor could not be reached, which is not the same as one that
    // offers nothing.
    std::optional<Globals> globals;
    bool reachable, input;
    std::vector<std::string> missing;
    std::string capture;
    // The portal is tried only when a reachable compositor offers neither input nor capture.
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
    EXPECT_EQ(plan.missing, c.missing) << c.name;
    EXPECT_EQ(plan.capture, c.capture) << c.name;
    EXPECT_EQ(plan.portal, c.portal) << c.name;
  }
}

// The clipboard only through a data-control manager: without one the tools
// would need a focused window of their own.
TEST(WaylandPlan, TheClipboardNeedsDataControl) {
  // Either of the two managers is enough, so each list gets just one.
  Globals wlr = sway17, ext = sway17;
  wlr.push_back("zwlr_data_control_manager_v1");
  ext.push_back("ext_data_control_manager_v1");
  EXPECT_TRUE(planWayland(wlr).dataControl);
  EXPECT_TRUE(planWayland(ext).dataControl);
  EXPECT_FALSE(planWayland(sway17).dataControl);
  // Without data control the answer is unsupported, whatever the search path holds.
  EXPECT_EQ(wlrClipboard(false, "/usr/bin:/bin")->get(), std::unexpected(ClipError::unsupported));
  // With data control, a search path that has no tools must give a different error, so that the
  // user can tell what to install.
  EXPECT_EQ(wlrClipboard(true, "/nonexistent")->get(), std::unexpected(ClipError::missingTool));
}

TEST(WaylandPlan, BannerLineSaysWhatRunsAndWhatIsMissing) {
  // Offers a seat and an output only, so the line has to name both missing managers and both ways
  // to capture.
  const Globals gnome = {"wl_seat", "wl_output"};
  struct Case {
    const char* name;
    std::optional<Globals> globals;
    // What went wrong when an offered part was started; empty means that it works. In the third
    // case the plan is the same as in the first, and these two texts alone turn the line into
    // view-only and stand-by.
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
    // The display name is passed in every case but shows only in the line for a compositor that
    // cannot be reached.
    std::string line = waylandBannerLine(planWayland(c.globals), "wayland-9", c.inputError, c.captureError);
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.name;  // one line
  }
}

}  // namespace
}  // namespace kovi
