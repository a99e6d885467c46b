// The portal backend's probe: its options for the desktop, and the banner's
// line about how the session went.
#include "backends/portal/probe.hpp"
#include "backends/portal/portal_link.hpp"

#include <gtest/gtest.h>

namespace kovi {
namespace {

// The desktop's name is a list separated by colons, and one entry that is exactly KDE is enough,
// wherever it stands. So foo:KDE and KDE:foo count, while KDEX, which only begins with it, and kde
// in small letters do not.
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

// Pins the whole text for each outcome. A failure kind decides the line by itself. Without one,
// input works, and the line only tells whether the screen came too.
TEST(PortalPlan, BannerLineSaysWhatRunsAndWhatHappened) {
  struct Case {
    const char* name;
    // An outcome left at its defaults means that all went well, so each case sets just the one
    // field that went wrong.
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
    // Only refusal and timeout advise a new start, as only there can a person answer differently
    // the next time.
    std::string line = portalBannerLine(c.outcome);
    EXPECT_EQ(line, c.line) << c.name;
    // The first line feed must also be the last character, so the banner stays a single, finished
    // line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.name;
  }
}

}  // namespace
}  // namespace kovi
