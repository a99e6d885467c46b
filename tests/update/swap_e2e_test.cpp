// A whole update between two real builds: download, swap, supervisor, the new
// version still paired, and the tidying afterwards.
#include <gtest/gtest.h>

#include "update_env.hpp"

namespace kovi::test {
namespace {

TEST(Update, NewVersionTakesOverStillPaired) {
  ProgramDir dir;
  FileServer server;
  const std::string next = readAll(nextBinary());
  const std::string original = readAll(dir.program());
  server.set("/kovi-next", {.body = next});
  server.set("/version.json", {.body = manifestJSON(nextVersion(), server.url("/kovi-next"),
                                                    upper(sha256Hex(next)), static_cast<long>(next.size()))});
  // An older hand-over file that anyone may read: the new one must not inherit that.
  writeAll(dir.path("kovi-update.json"), "left over", fs::perms(0644));

  auto kovi = startProgram(dir, server.url("/version.json"));
  ASSERT_TRUE(kovi->waitReady()) << kovi->err();
  const std::string token = fetchPairingToken();
  ASSERT_TRUE(kovi->waitForOutput("[update] KOVI v" + nextVersion() + " available", 10s)) << kovi->out();
  ASSERT_EQ(tapUpdate(token).status, 200);

  ASSERT_EQ(kovi->waitExit(60s), 0) << kovi->out() << kovi->err();
  // The new process starts after this, so its 30 s count from here or later.
  const auto oldExited = std::chrono::steady_clock::now();
  EXPECT_NE(kovi->out().find("[update] Installing v" + nextVersion() + " \u2014 KOVI will restart briefly\u2026\n"),
            std::string::npos)
      << kovi->out();
  // The swap, and the token left for the next process, readable by the owner only.
  EXPECT_EQ(readAll(dir.program()), next);
  EXPECT_EQ(fs::status(dir.program()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(readAll(dir.path("kovi.old")), original);
  std::string handover = readAll(dir.path("kovi-update.json"));
  EXPECT_TRUE(handover.starts_with(R"({"token":")" + token + R"(","ts":)")) << handover;
  EXPECT_EQ(fs::status(dir.path("kovi-update.json")).permissions() & fs::perms::all, fs::perms(0600));

  ASSERT_TRUE(waitHealthVersion(nextVersion(), 30s)) << kovi->out() << kovi->err();
  // The phone's old token works on the new process.
  EXPECT_EQ(request("POST", "/api/key", R"({"token":")" + token + R"(","key":"enter"})").status, 200);
  auto status = updateStatus(token);
  EXPECT_EQ(field(status, "current"), nextVersion());
  EXPECT_EQ(field(status, "status"), "idle");
  // The new pairing address carries the same token.
  EXPECT_EQ(fetchPairingToken(), token);

  // The previous program file stays while the supervisor could still roll
  // back; the hand-over file goes about 30 s after the new start.
  bool oldGoneUnderSupervisor = false;
  std::optional<std::chrono::seconds> handoverGone, oldGone;
  while (std::chrono::steady_clock::now() - oldExited < 60s && !(handoverGone && oldGone)) {
    bool supervised = supervisorRunning(dir.path("kovi.old"));
    auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - oldExited);
    if (!dir.has("kovi.old")) {
      if (supervised) oldGoneUnderSupervisor = true;
      if (!oldGone) oldGone = since;
    }
    if (!handoverGone && !dir.has("kovi-update.json")) handoverGone = since;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(oldGoneUnderSupervisor);
  ASSERT_TRUE(oldGone);
  EXPECT_LE(oldGone->count(), 30);
  ASSERT_TRUE(handoverGone);
  EXPECT_GE(handoverGone->count(), 30);
  EXPECT_LE(handoverGone->count(), 45);
  EXPECT_EQ(dir.names(), std::set<std::string>{"kovi"});
  EXPECT_EQ(healthVersion(), nextVersion());
}

}  // namespace
}  // namespace kovi::test
