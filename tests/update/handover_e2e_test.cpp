// The token hand-over as the next start reads it: from the environment the
// supervisor passes on, or from an older version's supervisor through the
// file beside the program, and never from a file anyone else put there.
#include <grp.h>
#include <gtest/gtest.h>

#include <ctime>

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

TEST(Handover, TheEnvironmentCarriesOnlyATokenOfTheProgramsForm) {
  const std::pair<std::string, bool> cases[] = {{handed, true}, {"a", false}, {handed + "x", false}, {"", false}};
  for (const auto& [value, taken] : cases) {
    SCOPED_TRACE(value);
    ProgramDir dir;
    KoviProcess kovi(ProcessOptions{.env = {{"PATH", "/nonexistent"}, {"KOVI_HANDOVER_TOKEN", value}},
                                    .program = dir.program()});
    ASSERT_TRUE(kovi.waitReady()) << kovi.err();
    std::string token = fetchPairingToken();
    EXPECT_EQ(token == value, taken) << token;
    EXPECT_EQ(token.size(), 22u);
  }
}

TEST(Handover, NothingTheProgramStartsInheritsTheToken) {
  // The pairing works with the handed-over token, and the xdotool run it
  // causes sees no trace of it in its environment.
  Xvfb xvfb("640x480x24");
  ASSERT_TRUE(xvfb.ok()) << xvfb.messages();
  ProgramDir dir;
  const std::string seen = dir.path("xdotool.env");
  fs::create_directory(dir.path("bin"));
  writeAll(dir.path("bin/xdotool"), "#!/bin/sh\nenv > '" + seen + ".part' && mv '" + seen + ".part' '" + seen +
                                        "'\nexec /usr/bin/xdotool \"$@\"\n",
           fs::perms(0755));
  KoviProcess kovi(ProcessOptions{
      .env = {{"PATH", dir.path("bin") + ":/usr/bin:/bin"}, {"DISPLAY", xvfb.display()}, {"KOVI_HANDOVER_TOKEN", handed}},
      .program = dir.program()});
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  EXPECT_EQ(fetchPairingToken(), handed);
  EXPECT_EQ(request("POST", "/api/key", R"({"token":")" + handed + R"(","key":"enter"})").status, 200);
  ASSERT_TRUE(waitFor([&] { return fs::exists(seen); })) << kovi.err();
  std::string env = readAll(seen);
  EXPECT_NE(env.find("DISPLAY=" + xvfb.display()), std::string::npos) << env;
  EXPECT_EQ(env.find("KOVI_HANDOVER_TOKEN"), std::string::npos) << env;
  EXPECT_EQ(env.find(handed), std::string::npos) << env;
}

}  // namespace
}  // namespace kovi::test
