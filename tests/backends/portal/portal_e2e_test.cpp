// The real program in a Wayland session whose compositor offers none of
// its own protocols (as GNOME and KDE look), with a fake desktop portal on
// a private bus whose screen cast is a real PipeWire stream: the dialog
// prompt, the banner line, input through the portal, the screen through
// PipeWire, the stored permission, and view-only after a refusal.
#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "backends/portal/portal.hpp"
#include "fake_portal.hpp"
#include "http_client.hpp"
#include "kovi_process.hpp"
#include "pipewire.hpp"
#include "private_bus.hpp"
#include "decode.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

HttpReply action(const std::string& token, const std::string& name, const std::string& fields) {
  return request("POST", "/api/" + name, "{\"token\":\"" + token + "\"" + (fields.empty() ? "" : "," + fields) + "}");
}

std::vector<std::string> sent(const FakePortal& portal, size_t from) {
  std::vector<std::string> out;
  auto calls = portal.calls();
  for (size_t i = from; i < calls.size(); ++i) out.push_back(calls[i].member + " " + calls[i].args);
  return out;
}

// A compositor without the protocols, a bus for the portal, a state directory.
class PortalSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ok());
    char tmpl[] = "/tmp/kovi-portal-e2e-XXXXXX";
    dir = ::mkdtemp(tmpl);
    const char* bare = std::getenv("KOVI_BARE_COMPOSITOR");
    ASSERT_TRUE(bare);
    compositor = std::make_unique<KoviProcess>(
        ProcessOptions{.args = {"wayland-bare"}, .env = {{"XDG_RUNTIME_DIR", dir}}, .program = bare});
    ASSERT_TRUE(compositor->waitForOutput("ready")) << compositor->err();
  }
  void TearDown() override {
    compositor.reset();
    fs::remove_all(dir);
  }
  ProcessOptions options() const {
    return {.env = {{"WAYLAND_DISPLAY", dir + "/wayland-bare"},
                    {"DISPLAY", ":77"},
                    {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                    {"XDG_STATE_HOME", dir + "/state"},
                    {"NO_COLOR", "1"}}};
  }
  PrivateBus bus;
  std::string dir;
  std::unique_ptr<KoviProcess> compositor;
};

// The same with the portal's screen: a PipeWire stream of 640x360 in blue.
class PortalWithScreen : public PortalSession {
 protected:
  void SetUp() override {
    PortalSession::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pipewire.ok()) << pipewire.log();
    screen.paint(0x3366CC);
    node = screen.node();
    ASSERT_NE(node, 0u) << pipewire.log();
  }
  FakePortalConfig sharingTheScreen() {
    return {.streams = {{node, 0, 0, 640, 360}}, .pipewireRemote = [this] { return pipewire.connect(); }};
  }
  PipeWireDaemon pipewire;
  VideoProducer screen{pipewire, 640, 360, SPA_VIDEO_FORMAT_BGRx};
  uint32_t node = 0;
};

TEST_F(PortalWithScreen, InputThroughThePortalAndTheScreenThroughPipeWire) {
  FakePortal portal(bus.address(), sharingTheScreen());
  ASSERT_TRUE(portal.ok());

  {
    KoviProcess kovi(options());
    ASSERT_TRUE(kovi.waitReady()) << kovi.err();
    // The prompt comes before the banner, which names the paths.
    size_t prompt = kovi.out().find(std::string(portalPrompt) + "\n");
    size_t line = kovi.out().find(
        "[info] Wayland session: mouse and keyboard through the desktop portal; screen through the "
        "portal's screen cast.\n");
    ASSERT_NE(prompt, std::string::npos) << kovi.out();
    ASSERT_NE(line, std::string::npos) << kovi.out();
    EXPECT_LT(prompt, line);
    EXPECT_EQ(kovi.out().find("view-only"), std::string::npos) << kovi.out();
    EXPECT_EQ(get("/health").body, R"({"ok":true,"control":true,"version":"1.10"})");
    EXPECT_EQ(portal.dialogs(), std::vector<bool>{true});

    std::string token = fetchPairingToken();
    EXPECT_EQ(get("/monitors?token=" + token).body,
              R"({"monitors":[{"id":1,"left":0,"top":0,"width":640,"height":360,"primary":true}]})");
    auto frame = decodeJPEG(get("/frame?token=" + token + "&w=640&q=90").body);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 640);
    EXPECT_TRUE(frame->near(320, 180, {0x33, 0x66, 0xCC}, 6));
    // The screen changes: the next frame shows it.
    screen.paint(0xE07020);
    EXPECT_TRUE(waitFor([&] {
      auto f = decodeJPEG(get("/frame?token=" + token + "&w=640").body);
      return f && f->near(10, 10, {0xE0, 0x70, 0x20}, 8);
    }));

    struct Case {
      const char* name;
      std::string action, fields;
      std::vector<std::string> calls;
    } cases[] = {
        {"move", "move", R"("dx":7,"dy":-3)", {"NotifyPointerMotion 7 -3"}},
        {"tap on the picture", "click_at", R"("mon":"1","nx":0.25,"ny":0.5)",
         {"NotifyPointerMotionAbsolute " + std::to_string(node) + " 160 180", "NotifyPointerButton 272 1",
          "NotifyPointerButton 272 0"}},
        {"right click", "click", R"("button":"right")", {"NotifyPointerButton 273 1", "NotifyPointerButton 273 0"}},
        {"wheel", "scroll", R"("dy":1)", {"NotifyPointerAxisDiscrete 0 -1"}},
        {"text", "type", R"("text":"Hi")",
         {"NotifyKeyboardKeysym 72 1", "NotifyKeyboardKeysym 72 0", "NotifyKeyboardKeysym 105 1",
          "NotifyKeyboardKeysym 105 0"}},
        // A drag on the picture: there, pressed, moved, released.
        {"drag starts", "move_at", R"("mon":"1","nx":0.5,"ny":0.5)",
         {"NotifyPointerMotionAbsolute " + std::to_string(node) + " 320 180"}},
        {"press", "button_down", R"("button":"left")", {"NotifyPointerButton 272 1"}},
        {"drag past the edge is held on the display", "move_at", R"("mon":"1","nx":1.5,"ny":0.25)",
         {"NotifyPointerMotionAbsolute " + std::to_string(node) + " 639 90"}},
        {"release", "button_up", R"("button":"left")", {"NotifyPointerButton 272 0"}},
        {"middle click", "click", R"("button":"middle")", {"NotifyPointerButton 274 1", "NotifyPointerButton 274 0"}},
        {"sideways wheel", "scroll", R"("dx":-2)", {"NotifyPointerAxisDiscrete 1 -2"}},
        {"super", "key", R"("key":"super")", {"NotifyKeyboardKeysym 65515 1", "NotifyKeyboardKeysym 65515 0"}},
        {"lock", "key", R"("key":"lock")", {"NotifyKeyboardKeysym 269025069 1", "NotifyKeyboardKeysym 269025069 0"}},
        {"alt tab", "hotkey", R"("keys":["alt","tab"])",
         {"NotifyKeyboardKeysym 65513 1", "NotifyKeyboardKeysym 65289 1", "NotifyKeyboardKeysym 65289 0",
          "NotifyKeyboardKeysym 65513 0"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      size_t before = portal.calls().size();
      ASSERT_EQ(action(token, c.action, c.fields).status, 200);
      EXPECT_TRUE(waitFor([&] { return sent(portal, before).size() >= c.calls.size(); }));
      EXPECT_EQ(sent(portal, before), c.calls);
    }
  }

  // The next start restores the grant with the token the first one stored.
  KoviProcess again(options());
  ASSERT_TRUE(again.waitReady()) << again.err();
  EXPECT_EQ(portal.dialogs(), (std::vector<bool>{true, false}));
  EXPECT_EQ(get("/health").body, R"({"ok":true,"control":true,"version":"1.10"})");
}

TEST_F(PortalWithScreen, AfterTheSessionEndsTheNextActionAsksAgainUntilRefused) {
  FakePortalConfig config = sharingTheScreen();
  auto portal = std::make_unique<FakePortal>(bus.address(), config);
  ASSERT_TRUE(portal->ok());
  KoviProcess kovi(options());
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  std::string token = fetchPairingToken();

  // The person stops sharing: the action that finds the session gone is
  // dropped and asks again; the portal restores the grant from the stored
  // token, and the actions and the screen come back on the new session.
  // (An action that comes before the Closed signal still goes to the
  // ended session, as it would to any portal.)
  // Moves are sent until one has asked again; the portal holds its answer
  // meanwhile, so none of them can reach the renewed session.
  portal->holdStart(true);
  portal->closeSession();
  EXPECT_TRUE(waitFor([&] {
    EXPECT_EQ(action(token, "move", R"("dx":1,"dy":1)").status, 200);
    return portal->calls("Start").size() == 2;
  })) << kovi.err();
  portal->holdStart(false);
  EXPECT_TRUE(waitFor([&] { return portal->dialogs().size() == 2; }));
  EXPECT_EQ(portal->dialogs(), (std::vector<bool>{true, false}));
  EXPECT_NE(kovi.err().find("[warn] portal: the desktop ended the remote-control session\n"
                            "[info] portal: asking on the laptop again for remote control\n"),
            std::string::npos)
      << kovi.err();
  // The banner's line again, once, for the new session.
  const std::string line =
      "[info] Wayland session: mouse and keyboard through the desktop portal; screen through the portal's screen "
      "cast.\n";
  EXPECT_TRUE(waitFor([&] {
    auto out = kovi.out();
    size_t first = out.find(line);
    return first != std::string::npos && out.find(line, first + 1) != std::string::npos;
  })) << kovi.out();
  const std::string renewed = portal->calls("Start").at(1).session;
  EXPECT_NE(renewed, portal->calls("Start").at(0).session);
  auto movesOnRenewed = [&] {
    std::vector<std::string> out;
    for (const auto& c : portal->calls("NotifyPointerMotion"))
      if (c.session == renewed) out.push_back(c.args);
    return out;
  };
  EXPECT_TRUE(movesOnRenewed().empty());
  ASSERT_EQ(action(token, "move", R"("dx":7,"dy":-3)").status, 200);
  EXPECT_TRUE(waitFor([&] { return !movesOnRenewed().empty(); }));
  EXPECT_EQ(movesOnRenewed(), std::vector<std::string>{"7 -3"});
  screen.paint(0xE07020);
  EXPECT_TRUE(waitFor([&] {
    auto f = decodeJPEG(get("/frame?token=" + token + "&w=640").body);
    return f && f->near(10, 10, {0xE0, 0x70, 0x20}, 8);
  }));

  // The portal itself goes and comes back; this time the person refuses,
  // and nothing asks again.
  portal.reset();
  config.responses = {{"Start", 1}};
  portal = std::make_unique<FakePortal>(bus.address(), config);
  ASSERT_TRUE(portal->ok());
  EXPECT_TRUE(waitFor([&] {
    EXPECT_EQ(action(token, "move", R"("dx":1,"dy":1)").status, 200);
    return kovi.err().find("[warn] portal: the request to control this laptop was refused") != std::string::npos;
  })) << kovi.err();
  EXPECT_NE(kovi.err().find("[warn] portal: the desktop portal went away"), std::string::npos) << kovi.err();
  // Whether an action asks again is settled before its reply, under the
  // link's lock; once refused, the answer is no at once.
  for (const char* name : {"move", "type"})
    ASSERT_EQ(action(token, name, R"("dx":1,"dy":1,"text":"a")").status, 200);
  EXPECT_EQ(portal->calls("CreateSession").size(), 1u);
  EXPECT_TRUE(portal->calls("NotifyPointerMotion").empty());
  auto frame = decodeJPEG(get("/frame?token=" + token).body);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 960);  // the stand-by picture
}

TEST_F(PortalSession, RefusedMeansViewOnlyAndTheStandByPicture) {
  FakePortal portal(bus.address(), {.responses = {{"Start", 1}}});
  ASSERT_TRUE(portal.ok());
  KoviProcess kovi(options());
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  EXPECT_NE(kovi.out().find(std::string(portalPrompt) + "\n"), std::string::npos) << kovi.out();
  EXPECT_NE(kovi.out().find("[info] Wayland session: view-only mode and the stand-by picture, remote control was "
                            "refused in the dialog on the laptop; start KOVI again to be asked again.\n"),
            std::string::npos)
      << kovi.out();
  EXPECT_NE(kovi.err().find("[warn] portal: the request to control this laptop was refused on its screen"),
            std::string::npos)
      << kovi.err();
  EXPECT_EQ(get("/health").body, R"({"ok":true,"control":false,"version":"1.10"})");
  std::string token = fetchPairingToken();
  auto frame = decodeJPEG(get("/frame?token=" + token).body);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 960);  // the stand-by picture's size, whatever was asked
  EXPECT_EQ(frame->height, 540);
  size_t before = portal.calls().size();
  ASSERT_EQ(action(token, "type", R"("text":"hi")").status, 200);
  EXPECT_TRUE(waitFor([&] { return kovi.out().find("[sim] xdotool type") != std::string::npos; })) << kovi.out();
  EXPECT_EQ(sent(portal, before), std::vector<std::string>{});
}

}  // namespace
}  // namespace kovi::test
