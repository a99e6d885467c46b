// The shared clipboard in a wlroots session: headless sway, the program
// run as the session's account, and wl-copy and wl-paste as the other
// side, speaking the same data-control protocol as any clipboard client.
#include <pwd.h>

#include <fstream>

#include "clip_records_on.hpp"
#include "sway.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> asAccount(const Sway& sway, std::vector<std::string> argv) {
  const passwd* pw = ::getpwuid(sway.uid());
  std::vector<std::string> out{"/usr/bin/setpriv", "--reuid=" + std::to_string(sway.uid()),
                               "--regid=" + std::to_string(pw ? pw->pw_gid : sway.uid()), "--clear-groups"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::map<std::string, std::optional<std::string>> sessionEnv(const Sway& sway) {
  return {{"XDG_RUNTIME_DIR", sway.runtimeDir()}, {"HOME", sway.runtimeDir()}, {"WAYLAND_DISPLAY", sway.display()}};
}

std::optional<std::string> wlPaste(const Sway& sway) {
  RunResult r = runProgram(asAccount(sway, {"/usr/bin/wl-paste", "--no-newline"}), sessionEnv(sway), 5s);
  if (r.status != 0) return std::nullopt;
  return r.out;
}

// wl-copy stays behind serving the text, in a session of its own.
bool wlCopy(const Sway& sway, const std::string& text) {
  char tmpl[] = "/tmp/kovi-clip-XXXXXX";
  ::close(::mkstemp(tmpl));
  std::ofstream(tmpl, std::ios::binary) << text;
  std::vector<std::string> copy = asAccount(sway, {"/usr/bin/wl-copy"});
  std::string line = "setsid";
  for (const auto& a : copy) line += " '" + a + "'";
  bool ok = runProgram({"/bin/sh", "-c", line + " < \"$1\" >/dev/null 2>&1", "sh", tmpl}, sessionEnv(sway), 5s).status == 0;
  ::unlink(tmpl);
  return ok;
}

TEST(ClipSway, TextGoesBothWaysThroughDataControl) {
  Sway sway;
  ASSERT_TRUE(sway.ok()) << sway.log();
  KoviProcess kovi(sway.client({koviBinary()}));
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  std::string token = fetchPairingToken();
  Page page;
  ASSERT_TRUE(page.pair(token));

  std::string text;
  while (text.size() < 100'000) text += "Wayland ✓ ünïcödé " + std::to_string(text.size()) + "\n";
  sendClipText(page, text);
  auto done = clipAnswer(page);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->contains("set")) << boost::json::serialize(*done);
  EXPECT_EQ(wlPaste(sway), text);

  const std::string laptops = "from wl-copy: «quoted»";
  ASSERT_TRUE(wlCopy(sway, laptops));
  ASSERT_TRUE(waitFor([&] { return wlPaste(sway) == laptops; }));
  page.sendRecord(R"({"clip":"get","t":2})");
  auto got = clipAnswer(page);
  ASSERT_TRUE(got);
  EXPECT_EQ(clipField(*got, "text"), laptops);
}

}  // namespace
}  // namespace kovi::test
