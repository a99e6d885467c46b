// A whole update between two real builds: a manifest signed by the release
// tool, download, swap, supervisor, the new version still paired, and the
// tidying afterwards.
#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <atomic>

#include "support/slow_bodies.hpp"
#include "support/test_account.hpp"
#include "support/wait.hpp"
#include "update_env.hpp"

namespace kovi::test {
namespace {

// Watches a program's path from another thread: as fast as it can, every
// moment it names something other than a whole, executable program of one
// of the given sizes; and through inotify, which misses no moment however
// short, every time the name is removed or moved away.
class PathWatch {
 public:
  PathWatch(const std::string& dir, std::string name, std::set<off_t> sizes)
      : path_(dir + "/" + name), name_(std::move(name)), sizes_(std::move(sizes)) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0 || ::inotify_add_watch(inotify_, dir.c_str(), IN_DELETE | IN_MOVED_FROM) < 0)
      throw std::runtime_error("inotify failed");
    thread_ = std::thread([this] {
      while (!stop_) {
        struct stat st {};
        ++looks_;
        if (::stat(path_.c_str(), &st) != 0 || !sizes_.contains(st.st_size) || (st.st_mode & 0111) != 0111)
          ++gaps_;
        readEvents();
        std::this_thread::yield();
      }
      readEvents();
    });
  }
  ~PathWatch() {
    stop();
    if (inotify_ >= 0) ::close(inotify_);
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long gaps() const { return gaps_; }
  long looks() const { return looks_; }
  long removals() const { return removals_; }

 private:
  void readEvents() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(inotify_, buf, sizeof buf)) > 0) {
      for (ssize_t off = 0; off < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + off);
        if (e->len > 0 && name_ == e->name) ++removals_;
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  std::string path_, name_;
  std::set<off_t> sizes_;
  int inotify_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long> gaps_{0}, looks_{0}, removals_{0};
  std::thread thread_;
};

// The manifest as a release makes it, with kovi-manifest and the (test) key.
std::string releaseManifest(const std::string& version, const std::string& file, const std::string& url) {
  RunResult r = runProgram({manifestTool(), envPath("KOVI_TEST_UPDATE_KEY"), version, file, url,
                            std::to_string(unixNow() + 3600)});
  if (r.status != 0) throw std::runtime_error("kovi-manifest: " + r.err);
  return r.out;
}

// What the release tools refuse before anything is built or signed.
TEST(Release, RefusesAnUnsaidSigningAndAFileOfNoKnownPlatform) {
  const std::string release = sourceDir() + "/scripts/release";
  const std::pair<std::vector<std::string>, const char*> refusals[] = {
      {{release, "https://example.invalid"}, "--unsigned"},
      {{release, "--unsigned", "--key", envPath("KOVI_TEST_UPDATE_KEY"), "https://example.invalid"}, "exclude"},
      {{release, "--public-key", "not-a-key", "https://example.invalid"}, "--public-key"},
      {{release, "--unsigned", "--notes", "/nonexistent/notes.txt", "https://example.invalid"}, "cannot read"},
  };
  for (const auto& [argv, said] : refusals) {
    RunResult r = runProgram(argv, {}, 30s);
    EXPECT_EQ(r.status, 2) << argv[1];
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  }
  ProgramDir dir;
  writeAll(dir.path("script"), "#!/bin/sh\nexit 0\n", fs::perms(0755));
  RunResult r = runProgram({manifestTool(), envPath("KOVI_TEST_UPDATE_KEY"), "1.11", dir.path("script"),
                            "https://h/k", std::to_string(unixNow() + 3600)});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not a Linux program"), std::string::npos) << r.err;
}

TEST(Update, NewVersionTakesOverStillPaired) {
  ProgramDir dir;
  FileServer server;
  const std::string next = readAll(nextBinary());
  const std::string original = readAll(dir.program());
  server.set("/kovi-next", {.body = next});
  server.set("/version.json", {.body = releaseManifest(nextVersion(), nextBinary(), server.url("/kovi-next"))});
  // A link planted at the download's name must not be written through.
  const std::string outside = dir.dir() + "-outside";
  writeAll(outside, "precious", fs::perms(0644));
  fs::create_symlink(outside, dir.path("kovi.new"));

  auto kovi = startProgram(dir, server.url("/version.json"));
  ASSERT_TRUE(kovi->waitReady()) << kovi->err();
  const std::string token = fetchPairingToken();
  ASSERT_TRUE(kovi->waitForOutput("[update] KOVI v" + nextVersion() + " available", 10s)) << kovi->out();
  PathWatch watch(dir.dir(), "kovi", {static_cast<off_t>(original.size()), static_cast<off_t>(next.size())});
  ASSERT_TRUE(test::waitFor([&] { return watch.looks() > 0; }, 10s));
  const long looksBefore = watch.looks();
  ASSERT_EQ(tapUpdate(token).status, 200);

  // The supervisor's environment, read while it runs, holds no token.
  ASSERT_TRUE(test::waitFor([&] { return !processesOf(dir.path("kovi.old")).empty(); }, 30s)) << kovi->out();
  for (pid_t p : processesOf(dir.path("kovi.old")))
    EXPECT_EQ(readAll("/proc/" + std::to_string(p) + "/environ").find(token), std::string::npos);
  ASSERT_EQ(kovi->waitExit(60s), 0) << kovi->out() << kovi->err();
  // The new process starts after this, so its 30 s count from here or later.
  const auto oldExited = std::chrono::steady_clock::now();
  EXPECT_NE(kovi->out().find("[update] Installing v" + nextVersion() + " \u2014 KOVI will restart briefly\u2026\n"),
            std::string::npos)
      << kovi->out();
  // The swap; no hand-over file: the token went through the environment.
  EXPECT_EQ(readAll(dir.program()), next);
  EXPECT_EQ(fs::status(dir.program()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(readAll(dir.path("kovi.old")), original);
  EXPECT_FALSE(dir.has("kovi-update.json"));
  EXPECT_EQ(readAll(outside), "precious");
  fs::remove(outside);

  ASSERT_TRUE(waitHealthVersion(nextVersion(), 30s)) << kovi->out() << kovi->err();
  // The program's path named a whole program at every moment of the swap.
  watch.stop();
  // How often the poll looked depends on the machine's load; the inotify
  // count sees every removal or rename away whatever the poll missed.
  EXPECT_GT(watch.looks(), looksBefore);
  EXPECT_EQ(watch.gaps(), 0);
  EXPECT_EQ(watch.removals(), 0);
  // The phone's old token works on the new process.
  EXPECT_EQ(request("POST", "/api/key", R"({"token":")" + token + R"(","key":"enter"})").status, 200);
  auto status = updateStatus(token);
  EXPECT_EQ(field(status, "current"), nextVersion());
  EXPECT_EQ(field(status, "status"), "idle");
  // The new pairing address carries the same token, which its environment
  // does not hold.
  EXPECT_EQ(fetchPairingToken(), token);
  auto running = processesOf(dir.program());
  ASSERT_EQ(running.size(), 1u);
  std::string environ = readAll("/proc/" + std::to_string(running[0]) + "/environ");
  EXPECT_NE(environ.find("KOVI_UPDATE_URL="), std::string::npos);
  EXPECT_EQ(environ.find(token), std::string::npos);

  // The previous program file stays while the supervisor could still roll back.
  bool oldGoneUnderSupervisor = false;
  std::optional<std::chrono::seconds> oldGone;
  while (std::chrono::steady_clock::now() - oldExited < 60s && !oldGone) {
    bool supervised = supervisorRunning(dir.path("kovi.old"));
    auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - oldExited);
    if (!dir.has("kovi.old")) {
      if (supervised) oldGoneUnderSupervisor = true;
      oldGone = since;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(oldGoneUnderSupervisor);
  ASSERT_TRUE(oldGone);
  EXPECT_LE(oldGone->count(), 30);
  EXPECT_EQ(dir.names(), std::set<std::string>{"kovi"});
  EXPECT_EQ(healthVersion(), nextVersion());
}

TEST(Update, GoesThroughWhileSlowBodiesHoldEveryPlace) {
  ProgramDir dir;
  FileServer server;
  server.set("/kovi-next", {.body = readAll(nextBinary())});
  server.set("/version.json", {.body = releaseManifest(nextVersion(), nextBinary(), server.url("/kovi-next"))});
  auto kovi = startProgram(dir, server.url("/version.json"));
  ASSERT_TRUE(kovi->waitReady()) << kovi->err();
  const std::string token = fetchPairingToken();
  ASSERT_TRUE(kovi->waitForOutput("[update] KOVI v" + nextVersion() + " available", 10s)) << kovi->out();

  // Every place held, by the old program and then the new one, from the
  // tap to the end; the old program's "/health" is then often refused, which
  // must not make the supervisor start the new one beside it.
  SlowBodies flood(8, 32);
  ASSERT_EQ(tapUpdate(token).status, 200);
  ASSERT_EQ(kovi->waitExit(60s), 0) << kovi->out() << kovi->err();
  ASSERT_TRUE(waitHealthVersion(nextVersion(), 60s)) << kovi->out() << kovi->err();
  EXPECT_EQ(request("POST", "/api/key", R"({"token":")" + token + R"(","key":"enter"})").status, 200);
  EXPECT_EQ(kovi->out().find("rolled back"), std::string::npos) << kovi->out();
  EXPECT_EQ(kovi->err().find("address already in use"), std::string::npos) << kovi->err();
}

TEST(Update, AnotherAccountNeverGetsThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second account";
  TestAccount account = openTestAccount("kovi-impostor");
  ASSERT_FALSE(account.dir.empty()) << "no kovitest account (scripts/setup-tests makes it)";
  struct Tidy {
    std::string dir;
    ~Tidy() { fs::remove_all(dir); }
  } tidy{account.dir};
  ProgramDir dir;
  FileServer server;
  server.set("/kovi-next", {.body = readAll(nextBinary())});
  server.set("/version.json", {.body = releaseManifest(nextVersion(), nextBinary(), server.url("/kovi-next"))});
  auto kovi = startProgram(dir, server.url("/version.json"));
  ASSERT_TRUE(kovi->waitReady()) << kovi->err();
  const std::string token = fetchPairingToken();
  ASSERT_TRUE(kovi->waitForOutput("[update] KOVI v" + nextVersion() + " available", 10s)) << kovi->out();

  // From the tap on, the other account tries to bind the port as fast as it
  // can, and would answer "/health" as the promised version.
  KoviProcess impostor(asTestAccount(account, {portImpostor(), nextVersion()}, {}));
  ASSERT_TRUE(impostor.waitForOutput("racing\n", 10s)) << impostor.err();
  ASSERT_EQ(tapUpdate(token).status, 200);
  ASSERT_EQ(kovi->waitExit(60s), 0) << kovi->out() << kovi->err();
  ASSERT_TRUE(waitHealthVersion(nextVersion(), 60s)) << kovi->out() << kovi->err() << impostor.out();
  // The supervisor ends once it has seen the new version, with nobody the wiser.
  ASSERT_TRUE(test::waitFor([&] { return !supervisorRunning(dir.path("kovi.old")); }, 60s));
  EXPECT_EQ(impostor.out(), "racing\n");
  EXPECT_EQ(kovi->out().find("rolled back"), std::string::npos) << kovi->out();
  EXPECT_EQ(kovi->err().find("address already in use"), std::string::npos) << kovi->err();
  // The real new version answers, still paired.
  EXPECT_EQ(request("POST", "/api/key", R"({"token":")" + token + R"(","key":"enter"})").status, 200);
  EXPECT_EQ(field(updateStatus(token), "current"), nextVersion());
}

}  // namespace
}  // namespace kovi::test
