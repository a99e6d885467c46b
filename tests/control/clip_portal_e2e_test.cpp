// The shared clipboard in a Wayland session the desktop portal serves (as
// GNOME and KDE look): the fake portal, like Debian 12's, has no Clipboard
// interface, so both ways the page is told this desktop does not allow it.
#include <filesystem>

#include "clip_records_on.hpp"
#include "fake_portal.hpp"
#include "private_bus.hpp"

namespace kovi::test {
namespace {

TEST(ClipPortal, TheDesktopDoesNotAllowIt) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  char tmpl[] = "/tmp/kovi-clip-portal-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const char* bare = std::getenv("KOVI_BARE_COMPOSITOR");
  ASSERT_TRUE(bare);
  {
    KoviProcess compositor(ProcessOptions{.args = {"wayland-bare"}, .env = {{"XDG_RUNTIME_DIR", dir}}, .program = bare});
    ASSERT_TRUE(compositor.waitForOutput("ready")) << compositor.err();
    FakePortal portal(bus.address(), {});
    ASSERT_TRUE(portal.ok());
    KoviProcess kovi({.env = {{"WAYLAND_DISPLAY", dir + "/wayland-bare"},
                              {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                              {"XDG_STATE_HOME", dir + "/state"}}});
    ASSERT_TRUE(kovi.waitReady()) << kovi.err();
    Page page;
    ASSERT_TRUE(page.pair(fetchPairingToken()));
    page.sendRecord(R"({"clip":"get","t":1})");
    auto got = clipAnswer(page);
    ASSERT_TRUE(got);
    EXPECT_EQ(boost::json::serialize(*got), R"({"error":"unsupported","of":"get"})");
    sendClipText(page, "for the portal");
    auto set = clipAnswer(page);
    ASSERT_TRUE(set);
    EXPECT_EQ(boost::json::serialize(*set), R"({"error":"unsupported","of":"set"})");
    EXPECT_TRUE(portal.calls("NotifyKeyboardKeysym").empty());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kovi::test
