// The token hand-over as the next start reads it, and the supervisor's refusal
// to run from anything but a previous program file.
#include <gtest/gtest.h>

#include <ctime>

#include "update_env.hpp"

namespace kovi::test {
namespace {

TEST(Handover, NextStartTakesAFreshTokenOnly) {
  // The exact 1800/1801 s boundary is the age rule's unit test; here the ages
  // keep clear of the seconds a start takes.
  const long now = static_cast<long>(std::time(nullptr));
  const std::string handed = "handedOverToken_0123456";
  struct Case {
    const char* name;
    std::string file;
    bool taken;
    bool stays;  // right after the start
  };
  const Case cases[] = {
      {"29 minutes old", R"({"token":")" + handed + R"(","ts":)" + std::to_string(now - 1740) + "}", true, true},
      {"from the future", R"({"ts":)" + std::to_string(now + 3600) + R"(,"TOKEN":")" + handed + "\"}", true, true},
      {"31 minutes old", R"({"token":")" + handed + R"(","ts":)" + std::to_string(now - 1860) + "}", false, false},
      {"no time", R"({"token":")" + handed + "\"}", false, false},
      {"empty token", R"({"token":"","ts":)" + std::to_string(now) + "}", false, true},
      {"no token", R"({"ts":)" + std::to_string(now) + "}", false, true},
      {"not JSON", "token=" + handed, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir dir;
    writeAll(dir.path("kovi-update.json"), c.file, fs::perms(0600));
    KoviProcess kovi(ProcessOptions{.env = {{"PATH", "/nonexistent"}, {"KOVI_UPDATE_URL", "http://127.0.0.1:1/"}},
                                    .program = dir.program()});
    ASSERT_TRUE(kovi.waitReady()) << kovi.err();
    std::string token = fetchPairingToken();
    EXPECT_EQ(token == handed, c.taken) << token;
    EXPECT_EQ(dir.has("kovi-update.json"), c.stays);
    if (c.stays) {
      EXPECT_EQ(readAll(dir.path("kovi-update.json")), c.file);
    }
  }
}

TEST(Supervisor, RunsOnlyFromAPreviousProgramFile) {
  ProgramDir dir;
  auto started = std::chrono::steady_clock::now();
  RunResult r = runProgram({dir.program(), "--kovi-supervise", "1", "1.11"}, {}, 10s);
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.names(), std::set<std::string>{"kovi"});
}

}  // namespace
}  // namespace kovi::test
