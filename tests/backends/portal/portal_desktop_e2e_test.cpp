// The real program in headless GNOME and KDE Plasma. GNOME: the desktop
// portal's dialog, answered by the test through mutter's own remote
// desktop, then the phone's actions reaching a window and the window's
// colour in the frames; the test sees the screen through a screen cast of
// mutter's own, to find the dialog's buttons and the window. KDE: the same
// actions, without a dialog (KWin 5.27 shares its only monitor at once).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "backends/portal/pipewire_source.hpp"
#include "backends/portal/portal.hpp"
#include "http_client.hpp"
#include "kovi_process.hpp"
#include "mutter_remote.hpp"
#include "portal_desktop.hpp"
#include "decode.hpp"
#include "desktop/screen_source.hpp"
#include "sway.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int screenW = 1280, screenH = 720;
// The portal dialog of xdg-desktop-portal-gnome 43 on a 1280x720 monitor,
// measured from frames: "Allow remote interaction" switch, "Share" and
// "Cancel" in the title bar.
constexpr double switchX = 830, switchY = 432, shareX = 852, shareY = 232, cancelX = 430, cancelY = 232;

struct Rgb {
  int r, g, b;
};
bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
// GNOME's accent blue: the Share button, and the switch once on.
constexpr Rgb accent{0x35, 0x84, 0xE4};
constexpr Rgb probeColour{0x33, 0x66, 0xCC};

HttpReply action(const std::string& token, const std::string& name, const std::string& fields) {
  return request("POST", "/api/" + name, "{\"token\":\"" + token + "\"" + (fields.empty() ? "" : "," + fields) + "}");
}

// Text and a key from the phone reach the focused probe window.
void typesIntoProbe(const std::string& token, KoviProcess& probe) {
  ASSERT_EQ(action(token, "type", R"("text":"Hi z")").status, 200);
  EXPECT_TRUE(probe.waitForOutput("key z released")) << probe.out();
  for (const char* key : {"key H pressed \"H\"", "key i pressed \"i\"", "key space pressed \" \"", "key z pressed \"z\""})
    EXPECT_NE(probe.out().find(key), std::string::npos) << key << "\n" << probe.out();
  ASSERT_EQ(action(token, "key", R"("key":"enter")").status, 200);
  EXPECT_TRUE(probe.waitForOutput("key Return released")) << probe.out();
}

// What the monitor shows, through mutter's own screen cast.
class Screen {
 public:
  explicit Screen(const PortalDesktop& gnome) : remote_(gnome.busAddress()) {
    if (!remote_.ok()) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = gnome.runtimeDir() + "/pipewire-0";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return;
    }
    auto source = makePipeWireScreenSource(UniqueFd(fd), {{remote_.node(), {0, 0, screenW, screenH}}});
    if (source) source_ = std::move(*source);
  }
  bool ok() const { return source_ != nullptr; }
  std::string error() const { return remote_.error(); }
  MutterRemote& remote() { return remote_; }
  std::optional<Rgb> at(int x, int y) {
    auto shot = source_->capture({x, y, x + 1, y + 1});
    if (!shot) return std::nullopt;
    return Rgb{shot->pixels[2], shot->pixels[1], shot->pixels[0]};
  }
  bool shows(int x, int y, Rgb colour, std::chrono::milliseconds limit = 10s) {
    return waitFor([&] {
      auto c = at(x, y);
      return c && near(*c, colour, 24);
    }, limit);
  }
  // The bounding box of `colour` on the monitor.
  std::optional<Rect> find(Rgb colour) {
    auto shot = source_->capture({0, 0, screenW, screenH});
    if (!shot) return std::nullopt;
    Rect box{screenW, screenH, 0, 0};
    for (int y = 0; y < shot->height; ++y)
      for (int x = 0; x < shot->width; ++x) {
        const uint8_t* p = shot->pixels + y * shot->stride + x * 4;
        if (near({p[2], p[1], p[0]}, colour, 4)) {
          box.minX = std::min<int64_t>(box.minX, x);
          box.minY = std::min<int64_t>(box.minY, y);
          box.maxX = std::max<int64_t>(box.maxX, x + 1);
          box.maxY = std::max<int64_t>(box.maxY, y + 1);
        }
      }
    if (box.minX >= box.maxX) return std::nullopt;
    return box;
  }

 private:
  MutterRemote remote_;
  std::unique_ptr<ScreenSource> source_;
};

const std::string bannerLine =
    "[info] Wayland session: mouse and keyboard through the desktop portal; screen through the portal's "
    "screen cast.\n";

TEST(GnomeSession, TheDialogAnsweredTheActionsReachAWindowAndItsColourShows) {
  PortalDesktop gnome(Desktop::gnome);
  ASSERT_TRUE(gnome.ok()) << gnome.log();
  Screen screen(gnome);
  ASSERT_TRUE(screen.ok()) << screen.error() << gnome.log();
  KoviProcess probe(gnome.client({probeBinary(), "--app-id", "probe"}));
  ASSERT_TRUE(probe.waitForOutput("ready", 15s)) << probe.out() << probe.err() << gnome.log();
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(probe.out().c_str(), "ready %d %d", &width, &height), 2) << probe.out();
  // Mapped with an animation: the window is where it stays once it has its size.
  std::optional<Rect> window;
  ASSERT_TRUE(waitFor([&] {
    window = screen.find(probeColour);
    return window && window->maxX - window->minX == width && window->maxY - window->minY == height;
  })) << gnome.log();

  ProcessOptions options = gnome.client({koviBinary()});
  options.env["NO_COLOR"] = "1";
  std::string tokenFile = gnome.runtimeDir() + "/.local/state/kovi/portal-restore-token";
  {
    KoviProcess kovi(options);
    ASSERT_TRUE(kovi.waitForOutput(std::string(portalPrompt), 15s)) << kovi.out() << kovi.err();
    // One dialog for the screen and the input; interaction is off until switched on.
    ASSERT_TRUE(screen.shows(shareX, shareY, accent, 20s)) << gnome.log();
    ASSERT_TRUE(screen.remote().click(switchX, switchY)) << screen.error();
    ASSERT_TRUE(screen.shows(switchX - 12, switchY, accent)) << "the switch did not turn on";
    ASSERT_TRUE(screen.remote().click(shareX, shareY)) << screen.error();
    ASSERT_TRUE(kovi.waitReady(20s)) << kovi.out() << kovi.err() << gnome.log();
    EXPECT_NE(kovi.out().find(bannerLine), std::string::npos) << kovi.out();
    EXPECT_EQ(get("/health").body, R"({"ok":true,"control":true,"version":"1.10"})");
    std::string token = fetchPairingToken();
    EXPECT_EQ(get("/monitors?token=" + token).body,
              R"({"monitors":[{"id":1,"left":0,"top":0,"width":1280,"height":720,"primary":true}]})");

    // A tap on the picture at the window's middle clicks there (and gives
    // it the keyboard, which the dialog took).
    int64_t cx = (window->minX + window->maxX) / 2, cy = (window->minY + window->maxY) / 2;
    char tap[96];
    std::snprintf(tap, sizeof tap, R"("mon":"1","nx":%.6f,"ny":%.6f)", (cx + 0.5) / screenW, (cy + 0.5) / screenH);
    ASSERT_EQ(action(token, "click_at", tap).status, 200);
    EXPECT_TRUE(probe.waitForOutput("pointer button 0x110 released")) << probe.out();
    std::string at = std::to_string(cx - window->minX) + ".0 " + std::to_string(cy - window->minY) + ".0";
    EXPECT_TRUE(probe.out().find("pointer enter " + at) != std::string::npos ||
                probe.out().find("pointer motion " + at) != std::string::npos)
        << at << "\n"
        << probe.out();

    ASSERT_EQ(action(token, "move", R"("dx":10,"dy":5)").status, 200);
    std::string moved = std::to_string(cx - window->minX + 10) + ".0 " + std::to_string(cy - window->minY + 5) + ".0";
    EXPECT_TRUE(probe.waitForOutput("pointer motion " + moved)) << moved << "\n" << probe.out();
    ASSERT_EQ(action(token, "click", R"("button":"right")").status, 200);
    EXPECT_TRUE(probe.waitForOutput("pointer button 0x111 released")) << probe.out();
    ASSERT_EQ(action(token, "scroll", R"("dy":1)").status, 200);
    EXPECT_TRUE(probe.waitForOutput("pointer axis_discrete 0 -1")) << probe.out();

    // Headless, the seat has no keyboard until the portal's first key makes
    // one, and that key comes before the window has bound it: Shifts prime
    // it, typing nothing, until one reaches the window.
    ASSERT_TRUE(waitFor([&] {
      EXPECT_EQ(action(token, "key", R"("key":"shift")").status, 200);
      return probe.out().find("key Shift_L released") != std::string::npos;
    })) << probe.out();
    typesIntoProbe(token, probe);

    // The frame shows the window in its colour, where it lies.
    auto frame = decodeJPEG(get("/frame?token=" + token + "&w=1280&q=90").body);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 1280);
    EXPECT_TRUE(frame->near(static_cast<int>(cx), static_cast<int>(cy), {0x33, 0x66, 0xCC}, 8));
    EXPECT_FALSE(frame->near(static_cast<int>(window->minX) - 20, static_cast<int>(cy), {0x33, 0x66, 0xCC}, 8));

    // The pointer comes beside the frames and is drawn in: its dark arrow
    // body lies down and right of its tip, and follows a move over the
    // still window.
    auto pointerAt = [&](int64_t x, int64_t y) {
      auto f = decodeJPEG(get("/frame?token=" + token + "&w=1280&q=90").body);
      if (!f) return false;
      auto c = f->at(static_cast<int>(x) + 3, static_cast<int>(y) + 8);
      return c.r < 80 && c.g < 80 && c.b < 80;
    };
    EXPECT_TRUE(waitFor([&] { return pointerAt(cx + 10, cy + 5); })) << "no pointer at its place";
    ASSERT_EQ(action(token, "move", R"("dx":50,"dy":0)").status, 200);
    EXPECT_TRUE(waitFor([&] { return pointerAt(cx + 60, cy + 5) && !pointerAt(cx + 10, cy + 5); }))
        << "the pointer did not move in the picture";
  }

  // GNOME 43's portal (RemoteDesktop version 1) refuses to persist a remote
  // desktop session, so the next start asks again and no token is kept.
  // This time the person says no.
  EXPECT_FALSE(fs::exists(tokenFile));
  KoviProcess again(options);
  ASSERT_TRUE(again.waitForOutput(std::string(portalPrompt), 15s)) << again.out();
  ASSERT_TRUE(screen.shows(shareX, shareY, accent, 20s)) << gnome.log();
  ASSERT_TRUE(screen.remote().click(cancelX, cancelY)) << screen.error();
  ASSERT_TRUE(again.waitReady(20s)) << again.out() << again.err();
  EXPECT_NE(again.out().find("[info] Wayland session: view-only mode and the stand-by picture, remote control was "
                             "refused in the dialog on the laptop; start KOVI again to be asked again.\n"),
            std::string::npos)
      << again.out();
  EXPECT_EQ(get("/health").body, R"({"ok":true,"control":false,"version":"1.10"})");
}

// KWin 5.27 shares its only monitor without a dialog, and the stream
// negotiates shared memory and starts, but the headless KWin records no
// frame into it (with GL and with QPainter): the frames are not checked.
TEST(KdeSession, TheActionsReachAWindow) {
  PortalDesktop kde(Desktop::kde);
  ASSERT_TRUE(kde.ok()) << kde.log();
  KoviProcess probe(kde.client({probeBinary(), "--app-id", "probe"}));
  ASSERT_TRUE(probe.waitForOutput("ready", 15s)) << probe.out() << probe.err() << kde.log();
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(probe.out().c_str(), "ready %d %d", &width, &height), 2) << probe.out();

  ProcessOptions options = kde.client({koviBinary()});
  options.env["NO_COLOR"] = "1";
  KoviProcess kovi(options);
  ASSERT_TRUE(kovi.waitForOutput(std::string(portalPrompt), 15s)) << kovi.out() << kovi.err();
  ASSERT_TRUE(kovi.waitReady(30s)) << kovi.out() << kovi.err() << kde.log();
  EXPECT_NE(kovi.out().find(bannerLine), std::string::npos) << kovi.out() << kde.log();
  EXPECT_EQ(get("/health").body, R"({"ok":true,"control":true,"version":"1.10"})");
  std::string token = fetchPairingToken();
  EXPECT_EQ(get("/monitors?token=" + token).body,
            R"({"monitors":[{"id":1,"left":0,"top":0,"width":1280,"height":720,"primary":true}]})");

  // KWin centres a new window; a tap 100 pixels into it lands there.
  const int64_t left = (screenW - width) / 2, top = (screenH - height) / 2;
  char tap[96];
  std::snprintf(tap, sizeof tap, R"("mon":"1","nx":%.6f,"ny":%.6f)", (left + 100.5) / screenW, (top + 100.5) / screenH);
  ASSERT_EQ(action(token, "click_at", tap).status, 200);
  EXPECT_TRUE(probe.waitForOutput("pointer button 0x110 released")) << probe.out() << kde.log();
  EXPECT_NE(probe.out().find("pointer motion 100.0 100.0"), std::string::npos) << probe.out();
  ASSERT_EQ(action(token, "move", R"("dx":10,"dy":5)").status, 200);
  EXPECT_TRUE(probe.waitForOutput("pointer motion 110.0 105.0")) << probe.out();
  ASSERT_EQ(action(token, "click", R"("button":"right")").status, 200);
  EXPECT_TRUE(probe.waitForOutput("pointer button 0x111 released")) << probe.out();
  ASSERT_EQ(action(token, "scroll", R"("dy":1)").status, 200);
  // A step up as KWin's own wheel gives it, less the discrete step.
  EXPECT_TRUE(probe.waitForOutput("pointer axis 0 -15.0")) << probe.out();
  // Sideways KDE does not turn the axis round: a step right arrives as a
  // positive horizontal axis.
  ASSERT_EQ(action(token, "scroll", R"("dx":1)").status, 200);
  EXPECT_TRUE(probe.waitForOutput("pointer axis 1 15.0")) << probe.out();

  typesIntoProbe(token, probe);
  // KWin 5.27 drops a keysym its layout lacks: the program says so.
  ASSERT_EQ(action(token, "type", R"("text":"\u00e9")").status, 200);
  EXPECT_TRUE(waitFor([&] { return kovi.err().find("laptop's keyboard layout has no key for them: é") != std::string::npos; }))
      << kovi.err();
}

}  // namespace
}  // namespace kovi::test
