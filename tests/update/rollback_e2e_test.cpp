// A new version that never comes up as promised is rolled back after the
// supervisor's 60 s, and the phone stays paired with the previous program.
#include <gtest/gtest.h>

#include "update_env.hpp"

namespace kovi::test {
namespace {

struct Rollback {
  ProgramDir dir;
  FileServer server;
  std::unique_ptr<KoviProcess> kovi;
  std::string token, original, offered;

  // Offers `file` as version `version` and taps the button.
  void install(const std::string& file, const std::string& version) {
    offered = file;
    original = readAll(dir.program());
    server.set("/kovi-next", {.body = file});
    server.set("/version.json", {.body = manifestJSON(version, server.url("/kovi-next"), sha256Hex(file),
                                                      static_cast<long>(file.size()))});
    kovi = startProgram(dir, server.url("/version.json"));
    ASSERT_TRUE(kovi->waitReady()) << kovi->err();
    token = fetchPairingToken();
    ASSERT_TRUE(kovi->waitForOutput("[update] KOVI v" + version + " available", 10s)) << kovi->out();
    ASSERT_EQ(tapUpdate(token).status, 200);
    ASSERT_EQ(kovi->waitExit(60s), 0) << kovi->out() << kovi->err();
  }

  void expectRolledBack() {
    ASSERT_TRUE(kovi->waitForOutput(
        "[update] The new version failed to start \u2014 rolled back to the previous version.\n", 75s))
        << kovi->out();
    ASSERT_TRUE(waitHealthVersion("1.10", 15s)) << kovi->out() << kovi->err();
    EXPECT_EQ(readAll(dir.program()), original);
    EXPECT_EQ(readAll(dir.path("kovi.failed")), offered);
    EXPECT_FALSE(dir.has("kovi.old"));
    // Still paired: the supervisor handed the token to the previous program too.
    EXPECT_EQ(get("/update?token=" + token).status, 200);
    EXPECT_EQ(request("POST", "/api/key", R"({"token":")" + token + R"(","key":"enter"})").status, 200);
  }
};

TEST(Rollback, NewProgramThatNeverAnswers) {
  Rollback r;
  // An older rejected program is replaced.
  writeAll(r.dir.path("kovi.failed"), "older reject", fs::perms(0755));
  r.install("#!/bin/sh\nexec sleep 300\n", "1.11");
  r.expectRolledBack();
}

TEST(Rollback, NewProgramThatEndsAtOnce) {
  // Its end is the supervisor's answer: no waiting out the 60 s.
  Rollback r;
  r.install("#!/bin/sh\nexit 3\n", "1.11");
  auto oldExited = std::chrono::steady_clock::now();
  r.expectRolledBack();
  EXPECT_LT(std::chrono::steady_clock::now() - oldExited, 30s);
}

TEST(Rollback, NewProgramReportingAnotherVersion) {
  // The real next build answers "/health" all along, just not with the
  // promised text. Its own clean-up must keep the previous program file
  // while the supervisor may still need it.
  Rollback r;
  r.install(readAll(nextBinary()), nextVersion() + ".0");
  ASSERT_TRUE(waitHealthVersion(nextVersion(), 30s));
  std::this_thread::sleep_for(40s);  // past its clean-up's first attempts
  EXPECT_TRUE(r.dir.has("kovi.old"));
  r.expectRolledBack();
}

}  // namespace
}  // namespace kovi::test
