// Installations that fail, with the real program, real downloads and real
// files: the reason on the console and in "/update", and what stays on disk.
#include <gtest/gtest.h>

#include "update_env.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

const std::string digestReason = "sha256 tidak cocok \u2014 unduhan dibatalkan demi keamanan";
const std::string payload = "#!/bin/sh\necho a program that must never be installed\n";

TEST(Install, FailuresLeaveTheProgramAsItWas) {
  const std::string digest = sha256Hex(payload);
  const long size = static_cast<long>(payload.size());
  struct Case {
    const char* name;
    Reply file;
    std::string sha256;
    long size;
    std::string reason;
    bool offeredWhenSigned = true;
  };
  const Case cases[] = {
      {"longer than announced", {.body = payload}, digest, size - 1, "file size mismatch"},
      {"shorter than announced", {.body = payload}, digest, size + 1, "file size mismatch"},
      {"other digest", {.body = payload}, sha256Hex("something else"), size, digestReason},
      // No digest, nothing to sign: the signed build never offers it.
      {"no digest", {.body = payload}, "", size, digestReason, false},
      {"cut off", {.body = payload, .declaredLength = size + 100}, digest, 0, "download interrupted"},
      {"not found", {.status = 404, .body = payload}, digest, size, "download failed"},
  };
  const std::pair<const char*, std::string> builds[] = {{"unsigned build", koviBinary()},
                                                        {"signed build", signedBinary()}};
  for (const auto& [build, program] : builds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(build) + ", " + c.name);
      if (program == signedBinary() && !c.offeredWhenSigned) continue;  // the check's test
      Offered s(c.file, c.sha256, c.size, std::nullopt, program);
      EXPECT_EQ(tapUpdate(s.token).status, 200);
      s.expectFailed(c.reason);
      EXPECT_EQ(s.server.requested("/kovi-1.11"), 1);
    }
  }
}

TEST(Install, AnOfferThatExpiresBeforeTheTapIsNotFetched) {
  // Offered while its signature held; the tap comes after its expiry, which
  // is checked again before any byte is fetched.
  const int64_t expires = unixNow() + 20;
  Offered s({.body = payload}, [&](const std::string& url) {
    return manifestWith("1.11", signedWith(testKeyPem(), "1.11",
                                           {.URL = url, .SHA256 = sha256Hex(payload), .Size = static_cast<long>(payload.size())},
                                           expires));
  });
  ASSERT_TRUE(waitFor([&] { return unixNow() > expires; }, 30s));
  EXPECT_EQ(tapUpdate(s.token).status, 200);
  s.expectFailed("signature expired");
  EXPECT_EQ(s.server.requested("/kovi-1.11"), 0);
}

TEST(Install, LinkAtTheDownloadsNameIsNotWrittenThrough) {
  Offered s({.body = payload}, sha256Hex("something else"), static_cast<long>(payload.size()));
  const std::string outside = s.dir.dir() + "-outside";
  writeAll(outside, "precious", fs::perms(0644));
  fs::create_symlink(outside, s.dir.path("kovi.new"));
  EXPECT_EQ(tapUpdate(s.token).status, 200);
  s.expectFailed(digestReason);
  EXPECT_EQ(readAll(outside), "precious");
  fs::remove(outside);
}

TEST(Install, ProgressCountsTheDownload) {
  // No size in the manifest, which only a build without a key accepts:
  // "total" comes from Content-Length, and "done" counts every byte before
  // the digest check fails.
  std::string big(3 << 20, 'k');
  Offered s({.body = big, .spread = 1500ms}, sha256Hex("other"), 0, std::nullopt, koviBinary());
  tapUpdate(s.token);
  ASSERT_TRUE(waitState(s.token, "downloading", 5s));
  s.expectFailed(digestReason);
  auto status = updateStatus(s.token);
  EXPECT_EQ(field(status, "total"), std::to_string(big.size()));
  EXPECT_EQ(field(status, "done"), std::to_string(big.size()));
}

TEST(Install, UnwritableDirectory) {
  // As root every directory is writable, so the program then runs as nobody
  // in its root-owned directory; otherwise the directory is made read-only.
  const std::string digest = sha256Hex(payload);
  std::optional<uid_t> nobody;
  if (::geteuid() == 0) nobody = 65534;
  Offered s({.body = payload}, digest, static_cast<long>(payload.size()), nobody);
  if (!nobody) fs::permissions(s.dir.dir(), fs::perms(0555));
  tapUpdate(s.token);
  s.expectFailed("cannot write the new file");
}

TEST(Install, OldProgramCannotMoveAside) {
  // A directory in the previous program's place can be neither removed nor
  // replaced: nothing is undone, the verified file stays.
  Offered s({.body = payload}, sha256Hex(payload), static_cast<long>(payload.size()));
  fs::create_directories(s.dir.path("kovi.old/inside"));
  tapUpdate(s.token);
  s.expectFailed("cannot replace the old program", {"kovi.new", "kovi.old"});
  EXPECT_EQ(readAll(s.dir.path("kovi.new")), payload);
  EXPECT_EQ(field(updateStatus(s.token), "done"), std::to_string(payload.size()));
}

TEST(Install, TwoTapsAtOnceStartOneDownload) {
  std::string slow(1 << 20, 's');
  Offered s({.body = slow, .spread = 2s}, sha256Hex("other"), static_cast<long>(slow.size()));
  std::thread second([&] { tapUpdate(s.token); });
  tapUpdate(s.token);
  second.join();
  s.expectFailed(digestReason);
  EXPECT_EQ(s.server.requested("/kovi-1.11"), 1);
}

TEST(Install, TapBeforeAnyManifestDoesNothing) {
  ProgramDir dir;
  FileServer server;  // no manifest at all: every check fails
  auto kovi = startProgram(dir, server.url("/version.json"));
  ASSERT_TRUE(kovi->waitReady()) << kovi->err();
  std::string token = fetchPairingToken();
  EXPECT_EQ(tapUpdate(token).status, 200);
  // Past the first check, which finds no manifest.
  EXPECT_TRUE(server.waitServed("/version.json", 1, 20s));
  EXPECT_EQ(field(updateStatus(token), "status"), "idle");
  EXPECT_EQ(kovi->out().find("[update]"), std::string::npos) << kovi->out();
  EXPECT_EQ(dir.names(), std::set<std::string>{"kovi"});
}

}  // namespace
}  // namespace kovi::test
