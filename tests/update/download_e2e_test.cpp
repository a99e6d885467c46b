// Downloads that end badly, with the real program, a real file server and
// real disks: killed midway, stalled by the server, or out of room.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "update_env.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

// A program-sized file that must never be installed; with its digest and
// size the download would pass every check.
const std::string big = [] {
  std::string s = "#!/bin/sh\necho never installed\n";
  s.resize(1100000, 'k');
  return s;
}();
const std::string bigDigest = sha256Hex(big);
constexpr long held = 256 * 1024;  // what the server sends before it holds

// Tapped, and the server holds after `held` bytes that the program has taken.
void tapAndWaitForTheHold(Offered& s) {
  ASSERT_EQ(tapUpdate(s.token).status, 200);
  ASSERT_TRUE(waitFor([&] {
    return s.server.holding() == 1 && field(updateStatus(s.token), "done") == std::to_string(held);
  }, 20s)) << s.kovi->out();
}

TEST(Download, KilledMidwayIsClearedByTheNextStart) {
  Offered s({.body = big, .holdAfter = held}, bigDigest, static_cast<long>(big.size()));
  tapAndWaitForTheHold(s);
  s.kovi->kill();  // SIGKILL
  ASSERT_TRUE(s.dir.has("kovi.new"));
  EXPECT_EQ(fs::file_size(s.dir.path("kovi.new")), static_cast<uintmax_t>(held));

  auto again = startProgram(s.dir, s.server.url("/version.json"));
  ASSERT_TRUE(again->waitReady()) << again->err();
  EXPECT_EQ(s.dir.names(), std::set<std::string>{"kovi"});
  EXPECT_EQ(readAll(s.dir.program()), s.original);
}

TEST(Download, TheStartRemovesOnlyALeftDownload) {
  ProgramDir dir;
  const std::string outside = dir.dir() + "-outside";
  const std::string newPath = dir.path("kovi.new");
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool stays;
    bool needsRoot = false;  // to give a file away
  };
  const Case cases[] = {
      {"a file of ours that nothing writes", [&] { writeAll(newPath, "partial", fs::perms(0644)); }, false},
      {"a link", [&] { fs::create_symlink(outside, newPath); }, true},
      {"a directory", [&] { fs::create_directory(newPath); }, true},
      {"another user's file",
       [&] {
         writeAll(newPath, "theirs", fs::perms(0644));
         if (::chown(newPath.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown failed");
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    writeAll(outside, "precious", fs::perms(0644));
    c.plant();
    auto kovi = startProgram(dir, "http://127.0.0.1:9/none");
    ASSERT_TRUE(kovi->waitReady()) << kovi->err();
    struct stat st {};
    EXPECT_EQ(::lstat(newPath.c_str(), &st) == 0, c.stays);
    EXPECT_EQ(readAll(outside), "precious");
    kovi->kill();
    fs::remove_all(newPath);
  }
  fs::remove(outside);
}

TEST(Download, AnotherCopyStartingLeavesARunningDownloadAlone) {
  Offered s({.body = big, .holdAfter = held}, bigDigest, static_cast<long>(big.size()));
  tapAndWaitForTheHold(s);
  struct stat before {}, after {};
  ASSERT_EQ(::stat(s.dir.path("kovi.new").c_str(), &before), 0);
  // Port 8765 is taken, so the second copy stops once it would serve.
  auto second = startProgram(s.dir, s.server.url("/version.json"));
  EXPECT_EQ(second->waitExit(20s), 1);
  EXPECT_NE(second->err().find("server berhenti"), std::string::npos) << second->err();
  ASSERT_EQ(::stat(s.dir.path("kovi.new").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(field(updateStatus(s.token), "status"), "downloading");
}

// The server goes silent midway and keeps the connection open: the
// program gives up after its 20 s without progress, not at the 300 s of the
// whole download. About 25 s.
TEST(Download, SilentServerEndsAsStalled) {
  Offered s({.body = big, .holdAfter = held}, bigDigest, static_cast<long>(big.size()));
  tapAndWaitForTheHold(s);
  auto silentSince = std::chrono::steady_clock::now();
  s.expectFailed("download stalled", {}, 60s);
  EXPECT_GE(std::chrono::steady_clock::now() - silentSince, 15s);
}

// A disk of its own, too small for the download from the start or filled
// by something else while the download waits; the reason says how much
// room the file needs (1,100,000 bytes: 1.1 MB as the page counts).
TEST(Download, FullDiskSaysHowMuchRoomIsNeeded) {
  if (!ownMountNamespace()) GTEST_SKIP() << "needs root, for a disk of its own";
  const std::string reason = "disk full: 1.1 MB needed";
  {
    SCOPED_TRACE("no room from the start");
    Offered s({.body = big}, bigDigest, static_cast<long>(big.size()), std::nullopt, signedBinary(), 256 * 1024);
    ASSERT_EQ(tapUpdate(s.token).status, 200);
    s.expectFailed(reason);
    EXPECT_EQ(field(updateStatus(s.token), "done"), "0");
  }
  {
    SCOPED_TRACE("room gone midway");
    Offered s({.body = big, .holdAfter = held}, bigDigest, static_cast<long>(big.size()), std::nullopt,
              signedBinary(), 2 << 20);
    tapAndWaitForTheHold(s);
    {
      std::ofstream filler(s.dir.path("filler"), std::ios::binary);
      const std::string block(64 * 1024, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    s.server.resume();
    s.expectFailed(reason, {"filler"});
  }
}

}  // namespace
}  // namespace kovi::test
