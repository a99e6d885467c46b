// The token hand-over as the next start reads it: only when the supervisor
// started it, from the pipe the supervisor passes on, from the environment
// of the previous version's supervisor, or from an older one's file beside
// the program, and never from a file anyone else put there.
#include <grp.h>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <optional>

#include "update_env.hpp"
#include "wait.hpp"
#include "xvfb.hpp"

namespace kovi::test {
namespace {

const std::string handed = "handedOverToken_012345";  // newToken's form

std::string handoverText(const std::string& token, long ts) {
  return R"({"token":")" + token + R"(","ts":)" + std::to_string(ts) + "}";
}

struct Planted {
  const char* name;
  std::string text;
  fs::perms mode = fs::perms(0600);
  bool viaLink = false;  // the name is a symbolic link to a file elsewhere
};

// Puts the case's file at <dir>/kovi-update.json; returns the path whose
// content must stay as written.
std::string plant(const ProgramDir& dir, const Planted& p) {
  std::string target = dir.path("kovi-update.json");
  if (p.viaLink) {
    target = dir.path("elsewhere.json");
    fs::create_symlink(target, dir.path("kovi-update.json"));
  }
  writeAll(target, p.text, p.mode);
  return target;
}

std::vector<Planted> foreignFiles(long now) {
  return {
      {"readable by all", handoverText(handed, now), fs::perms(0644)},
      {"writable by the group", handoverText(handed, now), fs::perms(0620)},
      {"from the future", handoverText(handed, now + 3600)},
      {"a token not of the program's form", handoverText("a", now)},
      {"a symbolic link", handoverText(handed, now), fs::perms(0600), true},
      {"31 minutes old", handoverText(handed, now - 1860)},
      {"no time", R"({"token":")" + handed + "\"}"},
      {"not JSON", "token=" + handed},
  };
}

TEST(Handover, AFileBesideTheProgramIsIgnoredAtANormalStart) {
  const long now = static_cast<long>(std::time(nullptr));
  auto cases = foreignFiles(now);
  cases.push_back({"as an older installation writes it", handoverText(handed, now)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir dir;
    std::string kept = plant(dir, c);
    KoviProcess kovi(ProcessOptions{.env = {{"PATH", "/nonexistent"}}, .program = dir.program()});
    ASSERT_TRUE(kovi.waitReady()) << kovi.err();
    EXPECT_NE(fetchPairingToken(), handed);
    EXPECT_EQ(readAll(kept), c.text);
    EXPECT_TRUE(fs::is_symlink(dir.path("kovi-update.json")) == c.viaLink);
  }
}

// The program started by an older version's supervisor: "<dir>/kovi.old
// --kovi-supervise ..." is its parent.
std::unique_ptr<KoviProcess> startUnderOlderSupervisor(const ProgramDir& dir) {
  fs::copy_file(legacySupervisor(), dir.path("kovi.old"));
  fs::permissions(dir.path("kovi.old"), fs::perms(0755));
  return std::make_unique<KoviProcess>(ProcessOptions{
      .args = {"--kovi-supervise", "1", "1.11"}, .env = {{"PATH", "/nonexistent"}}, .program = dir.path("kovi.old")});
}

TEST(Handover, AnOlderSupervisorsFileIsTakenOnlyWhenItIsTheProgramsOwn) {
  // The exact 1800/1801 s boundary is the age rule's unit test; here the ages
  // keep clear of the seconds a start takes.
  const long now = static_cast<long>(std::time(nullptr));
  auto cases = foreignFiles(now);
  cases.push_back({"29 minutes old", handoverText(handed, now - 1740)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool taken = std::string_view(c.name) == "29 minutes old";
    ProgramDir dir;
    std::string kept = plant(dir, c);
    auto kovi = startUnderOlderSupervisor(dir);
    ASSERT_TRUE(kovi->waitReady()) << kovi->err();
    EXPECT_EQ(fetchPairingToken() == handed, taken);
    // A file taken stays while its supervisor may roll back; one not taken is not the program's.
    EXPECT_EQ(readAll(kept), c.text);
  }
}

TEST(Handover, AnOlderSupervisorsFileOfAnotherUserIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  ProgramDir dir;
  std::string text = handoverText(handed, static_cast<long>(std::time(nullptr)));
  writeAll(dir.path("kovi-update.json"), text, fs::perms(0600));
  ASSERT_EQ(::chown(dir.path("kovi-update.json").c_str(), 65534, 65534), 0);
  auto kovi = startUnderOlderSupervisor(dir);
  ASSERT_TRUE(kovi->waitReady()) << kovi->err();
  EXPECT_NE(fetchPairingToken(), handed);
  EXPECT_EQ(readAll(dir.path("kovi-update.json")), text);
}

// The program of `dir` started as an update starts it: by the supervisor,
// run from its previous file (the same build, so that it sees the promised
// version come up and ends), given `token` in its pipe.
std::unique_ptr<KoviProcess> startUnderSupervisor(const ProgramDir& dir, const std::string& token,
                                                  std::map<std::string, std::optional<std::string>> env = {}) {
  fs::copy_file(dir.program(), dir.path("kovi.old"));
  TokenPipe pipe(token);
  env["KOVI_HANDOVER_FD"] = pipe.fd();
  env.try_emplace("PATH", "/nonexistent");
  auto supervisor = std::make_unique<KoviProcess>(ProcessOptions{
      .args = {"--kovi-supervise", std::to_string(endedProcess()), "1.10"}, .env = env, .program = dir.path("kovi.old")});
  return supervisor;
}

// What the running program of `dir` keeps in /proc/PID/environ.
std::string environOf(const ProgramDir& dir) {
  auto pids = processesOf(dir.program());
  return pids.size() == 1 ? readAll("/proc/" + std::to_string(pids[0]) + "/environ") : "<" + std::to_string(pids.size()) + " processes>";
}

TEST(Handover, OnlyTheSupervisorHandsATokenOverAndNoneStaysInTheEnvironment) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<KoviProcess>(const ProgramDir&)> start;
    bool taken;
  };
  auto direct = [](std::map<std::string, std::optional<std::string>> env) {
    return [env](const ProgramDir& dir) mutable {
      env["PATH"] = "/nonexistent";
      return std::make_unique<KoviProcess>(ProcessOptions{.env = env, .program = dir.program()});
    };
  };
  std::optional<TokenPipe> strayPipe;
  const Case cases[] = {
      {"supervisor's pipe", [](const ProgramDir& dir) { return startUnderSupervisor(dir, handed); }, true},
      {"supervisor's pipe, short token", [](const ProgramDir& dir) { return startUnderSupervisor(dir, "a"); }, false},
      {"supervisor's pipe, long token",
       [](const ProgramDir& dir) { return startUnderSupervisor(dir, handed + "x"); }, false},
      {"previous version's supervisor, environment",
       [](const ProgramDir& dir) {
         fs::copy_file(legacySupervisor(), dir.path("kovi.old"));
         fs::permissions(dir.path("kovi.old"), fs::perms(0755));
         return std::make_unique<KoviProcess>(
             ProcessOptions{.args = {"--kovi-supervise", "1", "1.11"},
                            .env = {{"PATH", "/nonexistent"}, {"KOVI_HANDOVER_TOKEN", handed}},
                            .program = dir.path("kovi.old")});
       },
       true},
      {"a normal start, environment", direct({{"KOVI_HANDOVER_TOKEN", handed}}), false},
      {"a normal start, a pipe",
       [&](const ProgramDir& dir) {
         strayPipe.emplace(handed);
         return direct({{"KOVI_HANDOVER_FD", strayPipe->fd()}})(dir);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir dir;
    auto started = c.start(dir);
    strayPipe.reset();
    ASSERT_TRUE(waitHealthVersion("1.10", 20s)) << started->out() << started->err();
    std::string token = fetchPairingToken();
    EXPECT_EQ(token == handed, c.taken) << token;
    EXPECT_EQ(token.size(), 22u);
    std::string environ = environOf(dir);
    EXPECT_NE(environ.find("PATH=/nonexistent"), std::string::npos) << environ;
    EXPECT_EQ(environ.find(handed), std::string::npos) << environ;
  }
}

TEST(Handover, NothingTheProgramStartsInheritsTheToken) {
  // The pairing works with the handed-over token, and the xdotool run it
  // causes sees no trace of it, nor of what carried it, in its environment.
  Xvfb xvfb("640x480x24");
  ASSERT_TRUE(xvfb.ok()) << xvfb.messages();
  ProgramDir dir;
  const std::string seen = dir.path("xdotool.env");
  fs::create_directory(dir.path("bin"));
  writeAll(dir.path("bin/xdotool"), "#!/bin/sh\nenv > '" + seen + ".part' && mv '" + seen + ".part' '" + seen +
                                        "'\nexec /usr/bin/xdotool \"$@\"\n",
           fs::perms(0755));
  auto supervisor = startUnderSupervisor(dir, handed,
                                         {{"PATH", dir.path("bin") + ":/usr/bin:/bin"}, {"DISPLAY", xvfb.display()}});
  ASSERT_TRUE(waitHealthVersion("1.10", 20s)) << supervisor->out() << supervisor->err();
  EXPECT_EQ(fetchPairingToken(), handed);
  EXPECT_EQ(request("POST", "/api/key", R"({"token":")" + handed + R"(","key":"enter"})").status, 200);
  ASSERT_TRUE(waitFor([&] { return fs::exists(seen); })) << supervisor->err();
  std::string env = readAll(seen);
  EXPECT_NE(env.find("DISPLAY=" + xvfb.display()), std::string::npos) << env;
  EXPECT_EQ(env.find("KOVI_HANDOVER"), std::string::npos) << env;
  EXPECT_EQ(env.find("KOVI_LISTEN"), std::string::npos) << env;
  EXPECT_EQ(env.find(handed), std::string::npos) << env;
}

}  // namespace
}  // namespace kovi::test
