// The real program in a Wayland session: which paths it picks, what the
// banner says, and that the phone's actions reach the compositor's windows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "http_client.hpp"
#include "kovi_process.hpp"
#include "sway.hpp"
#include "xvfb.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string bannerBoth =
    "[info] Wayland session: mouse and keyboard through a virtual pointer and keyboard; screen "
    "through wlr-screencopy.\n";

// A scratch directory with an xdotool that only leaves a mark, so a run of
// it shows.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/kovi-wl-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ + "/bin");
    std::ofstream(dir_ + "/bin/xdotool") << "#!/bin/sh\ntouch '" << dir_ << "/xdotool-ran'\n";
    ::chmod((dir_ + "/bin/xdotool").c_str(), 0755);
  }
  ~Scratch() { fs::remove_all(dir_); }
  const std::string& dir() const { return dir_; }
  bool xdotoolRan() const { return fs::exists(dir_ + "/xdotool-ran"); }

 private:
  std::string dir_;
};

HttpReply action(const std::string& token, const std::string& name, const std::string& fields) {
  return request("POST", "/api/" + name, "{\"token\":\"" + token + "\"" + (fields.empty() ? "" : "," + fields) + "}");
}

TEST(WaylandSession, PreferredOverX11AndTheActionsReachItsWindows) {
  Xvfb xvfb("1280x720x24");
  ASSERT_TRUE(xvfb.ok()) << xvfb.messages();
  // The probe floats on the second output, at a known place.
  Sway sway({{1280, 720, 0, 0}, {1920, 1080, 1280, 0}},
            "for_window [app_id=\"probe\"] floating enable, resize set 400 300, move absolute position 1380 50\n");
  ASSERT_TRUE(sway.ok()) << sway.log();
  KoviProcess probe(sway.client({probeBinary(), "--app-id", "probe"}));
  ASSERT_TRUE(probe.waitForOutput("ready 400 300")) << probe.out() << sway.log();
  // Moved to another output, the window does not take the focus itself.
  sway.swaymsg({"[app_id=probe]", "focus"});

  Scratch scratch;
  KoviProcess kovi(ProcessOptions{.env = {{"DISPLAY", xvfb.display()},
                                          {"WAYLAND_DISPLAY", sway.runtimeDir() + "/" + sway.display()},
                                          {"XDG_SESSION_TYPE", std::nullopt},
                                          {"NO_COLOR", "1"},
                                          {"PATH", scratch.dir() + "/bin:/usr/bin:/bin"}}});
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  EXPECT_NE(kovi.out().find(bannerBoth), std::string::npos) << kovi.out();
  EXPECT_EQ(kovi.out().find("view-only"), std::string::npos) << kovi.out();
  EXPECT_EQ(get("/health").body, R"({"ok":true,"control":true,"version":"1.10"})");

  std::string token = fetchPairingToken();
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(probe.waitForOutput("keyboard enter")) << probe.out();
  // The seat's first keyboard is the program's: the probe binds it when it
  // appears, so a first key may come before that. Shift types nothing.
  ASSERT_EQ(action(token, "key", "\"key\":\"shift\"").status, 200);
  ASSERT_TRUE(probe.waitForOutput("key Shift_L released")) << probe.out();

  // A tap on the second display at an eighth of its width and height: the
  // display starts at 1280, so the probe (at 1380, 50) sees (140, 85).
  ASSERT_EQ(action(token, "click_at", "\"mon\":\"2\",\"nx\":0.125,\"ny\":0.125").status, 200);
  EXPECT_TRUE(probe.waitForOutput("pointer button 0x110 released")) << probe.out();
  EXPECT_TRUE(probe.out().find("pointer enter 140.0 85.0") != std::string::npos ||
              probe.out().find("pointer motion 140.0 85.0") != std::string::npos)
      << probe.out();

  ASSERT_EQ(action(token, "type", "\"text\":\"h\\u00e9\\u20ac\"").status, 200);
  EXPECT_TRUE(probe.waitForOutput("key EuroSign released")) << probe.out();
  EXPECT_NE(probe.out().find("key eacute pressed \"\xC3\xA9\""), std::string::npos) << probe.out();

  // The screen is the compositor's: two outputs at their places.
  HttpReply monitors = get("/monitors?token=" + token);
  EXPECT_EQ(monitors.body,
            R"({"monitors":[{"id":1,"left":0,"top":0,"width":1280,"height":720,"primary":true},)"
            R"({"id":2,"left":1280,"top":0,"width":1920,"height":1080,"primary":false}]})");
  EXPECT_FALSE(scratch.xdotoolRan());
}

TEST(WaylandSession, WithoutTheProtocolsViewOnlyWithAClearLine) {
  char tmpl[] = "/tmp/kovi-bare-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  const char* bare = std::getenv("KOVI_BARE_COMPOSITOR");
  ASSERT_TRUE(bare);
  KoviProcess compositor(ProcessOptions{.args = {"wayland-bare"}, .env = {{"XDG_RUNTIME_DIR", dir}}, .program = bare});
  ASSERT_TRUE(compositor.waitForOutput("ready")) << compositor.err();

  struct Case {
    const char* name;
    std::string socket;
    std::string line;
  } cases[] = {
      // No portal answers on the (missing) session bus either.
      {"no protocols", dir + "/wayland-bare",
       "[info] Wayland session: view-only mode and the stand-by picture, this compositor offers neither "
       "a virtual pointer and keyboard nor screen capture (sway, Hyprland, river, Wayfire and labwc do), "
       "and no remote-desktop portal answers (GNOME and KDE Plasma have one); or log in to an X11 "
       "session.\n"},
      {"no compositor", dir + "/wayland-gone",
       "[info] Wayland session, but its compositor (" + dir +
           "/wayland-gone) cannot be reached: view-only mode and the stand-by picture. Start KOVI "
           "from a terminal of the desktop session, or log in to an X11 session.\n"},
  };
  Scratch scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KoviProcess kovi(ProcessOptions{.env = {{"WAYLAND_DISPLAY", c.socket},
                                            {"DISPLAY", ":77"},
                                            {"NO_COLOR", "1"},
                                            {"PATH", scratch.dir() + "/bin:/usr/bin:/bin"}}});
    ASSERT_TRUE(kovi.waitReady()) << kovi.err();
    EXPECT_NE(kovi.out().find(c.line), std::string::npos) << kovi.out();
    EXPECT_EQ(get("/health").body, R"({"ok":true,"control":false,"version":"1.10"})");
    std::string token = fetchPairingToken();
    // View-only: the "[sim]" line, no xdotool run, and the stand-by picture.
    EXPECT_EQ(action(token, "type", "\"text\":\"hi\"").status, 200);
    EXPECT_TRUE(waitFor([&] { return kovi.out().find("[sim] xdotool type --delay 10 -- hi") != std::string::npos; }))
        << kovi.out();
    HttpReply frame = get("/frame?token=" + token);
    EXPECT_EQ(frame.status, 200);
    EXPECT_EQ(frame.header("content-type"), "image/jpeg");
    EXPECT_EQ(get("/monitors?token=" + token).body,
              R"({"monitors":[{"id":1,"left":0,"top":0,"width":1920,"height":1080,"primary":true}]})");
    EXPECT_FALSE(scratch.xdotoolRan());
  }
  compositor.kill();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kovi::test
