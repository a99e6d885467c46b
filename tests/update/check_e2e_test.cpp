// Manifest checks of the real program against a manifest server on loopback.
#include <gtest/gtest.h>

#include "update_env.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

// Carries a query, so counting requests for it also shows that the address is fetched as given.
const std::string manifestPath = "/channel/version.json?os=linux";

// The checks only read the manifest, so nothing has to answer at the download address in it.
std::string withVersion(const std::string& version) {
  return manifestJSON(version, "http://127.0.0.1:1/kovi", std::string(64, 'a'), 1000);
}

struct Checked {
  boost::json::object status;
  std::string out;
};

// One program start: its first check about 3 s in, then "/update". A check
// that should change the record is waited for until it has (`changed`); one
// that should change nothing is given `settle` past the reply to do harm.
Checked checkOnce(const Reply& reply, bool changed = false, std::chrono::milliseconds settle = 500ms,
                  const std::string& program = koviBinary()) {
  // The program is declared after its directory and the server, so it is destroyed first and loses
  // neither while it still runs.
  ProgramDir dir(program);
  FileServer server;
  server.set(manifestPath, reply);
  auto kovi = startProgram(dir, server.url(manifestPath));
  EXPECT_TRUE(kovi->waitReady()) << kovi->err();
  std::string token = fetchPairingToken();
  // Before any check: the initial record.
  EXPECT_EQ(get("/update?token=" + token).body,
            R"({"current":"1.10","done":0,"size":0,"status":"idle","total":0,"version":""})");
  auto deadline = std::chrono::steady_clock::now() + 8s;
  // Ends at the first request or after 8 s; with no request the count below is 0 and the test
  // fails instead of hanging.
  while (server.requested(manifestPath) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.requested(manifestPath), 1) << "the address is fetched as given";
  // The reply's own delay is added in both branches, so the time allowed counts from when the
  // answer can arrive. The printed line comes after the record has changed, so seeing it means the
  // status is ready to read.
  if (changed)
    EXPECT_TRUE(waitFor([&] { return kovi->out().find("[update]") != std::string::npos; }, reply.delay + 20s));
  else
    std::this_thread::sleep_for(reply.delay + settle);
  // Braced values are evaluated left to right: the status is fetched first, then the output is
  // copied, both while the program still runs.
  return {updateStatus(token), kovi->out()};
}

// The running version is 1.10. 1.11 is newer in its second part, 1.10.1 only through a third part
// that the running one lacks.
TEST(ManifestCheck, NewerVersionsBecomeAvailable) {
  for (const char* version : {"1.11", "1.10.1"}) {
    Checked c = checkOnce({.body = withVersion(version)}, true);
    EXPECT_EQ(field(c.status, "status"), "available") << version;
    EXPECT_EQ(field(c.status, "version"), version);
    EXPECT_EQ(field(c.status, "size"), "1000");
    // field() gives "<absent>" for a missing key, which tells it apart from a key holding an empty
    // text.
    EXPECT_EQ(field(c.status, "error"), "<absent>");
    std::string line = "[update] KOVI v" + std::string(version) +
                       " available (current v1.10). Update from the remote page on your phone.\n";
    EXPECT_EQ(count(c.out, line), 1u) << c.out;
  }
}

// Equal and older versions, malformed ones and unusable manifests must all leave the initial
// record. 1.9 counts as older because parts compare as numbers, 9 below 10; compared as text it
// would come out newer.
TEST(ManifestCheck, NothingChangesWhenTheManifestIsNoNewerOrUnusable) {
  // The padding alone is 1048586 bytes, 10 more than 1 MiB, so the files entry lies beyond the
  // first 1 MiB. The version is newer and the Linux entry is there, which leaves the size as the
  // reason to refuse it.
  std::string big = R"({"version":"1.11","pad":")" + std::string((1 << 20) + 10, ' ') +
                    R"(","files":{"linux":{"url":"u","size":1}}})";
  // The doubled backslashes put JSON escapes into two of the versions. Decoded and printed as they
  // are, they would send control sequences to the terminal or fake a second update line.
  const std::pair<const char*, Reply> cases[] = {
      {"equal", {.body = withVersion("1.10")}},
      {"equal, longer", {.body = withVersion("1.10.0")}},
      {"older", {.body = withVersion("1.9")}},
      {"letter first", {.body = withVersion("v2")}},
      {"escape sequence", {.body = withVersion("1.11\\u001b[2J\\u001b]0;owned\\u0007")}},
      {"line break", {.body = withVersion("1.11\\n[update] KOVI v9 available")}},
      {"five parts", {.body = withVersion("1.11.0.0.1")}},
      {"seven digits", {.body = withVersion("1234567")}},
      {"empty", {.body = withVersion("")}},
      {"no linux", {.body = R"({"version":"1.11","files":{"windows":{"url":"u","size":1}}})"}},
      {"string size", {.body = R"({"version":"1.11","files":{"linux":{"url":"u","size":"1"}}})"}},
      {"over 1 MiB", {.body = big}},
      {"404", {.status = 404, .body = withVersion("1.11")}},
  };
  for (const auto& [name, reply] : cases) {
    Checked c = checkOnce(reply);
    EXPECT_EQ(field(c.status, "status"), "idle") << name;
    // Nothing of a refused manifest may stay in the record, not even its version.
    EXPECT_EQ(field(c.status, "version"), "") << name;
    EXPECT_EQ(c.out.find("[update]"), std::string::npos) << name << ": " << c.out;
    EXPECT_EQ(c.out.find('\x1b'), std::string::npos) << name;
  }
}

TEST(ManifestCheck, ASignedBuildOffersOnlyAVerifiedManifest) {
  // What would be refused at the tap never shows as available; the build
  // without a key offers all of them, as it always has.
  const std::string key = testKeyPem(), otherKey = newKeyPem();
  const updateFile entry{.URL = "http://127.0.0.1:1/kovi", .SHA256 = std::string(64, 'a'), .Size = 1000};
  // Signs the entry first and edits it afterwards, so the signature covers the old values while
  // the manifest carries the new ones.
  auto changed = [&](int64_t expires, auto change) {
    updateFile f = signedWith(key, "1.11", entry, expires);
    change(f);
    return manifestWith("1.11", f);
  };
  // Takes whichever of the two names is not this build's own, so the case holds on both
  // architectures.
  const std::string otherPlatform = updatePlatform == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";
  struct Case {
    const char* name;
    std::string manifest;
    bool offered;
  };
  // Some cases have a matching signature and are refused for their content: the one signed without
  // a digest, and "expired", signed with a time 60 s past. "expiry moved after signing" is the
  // reverse: its date is an hour ahead, but the signature was made for the past one.
  const Case cases[] = {
      {"signed", manifestWith("1.11", signedWith(key, "1.11", entry)), true},
      {"unsigned", manifestWith("1.11", entry), false},
      {"no digest", manifestWith("1.11", signedWith(key, "1.11", {.URL = entry.URL, .Size = 1000})), false},
      {"no expiry", changed(unixNow() + 3600, [](updateFile& f) { f.Expires = 0; }), false},
      {"another key", manifestWith("1.11", signedWith(otherKey, "1.11", entry)), false},
      {"signed for another version", manifestWith("1.11", signedWith(key, "1.12", entry)), false},
      {"signed for another platform",
       manifestWith("1.11", signedWith(key, "1.11", entry, unixNow() + 3600, otherPlatform)), false},
      {"size changed after signing", changed(unixNow() + 3600, [](updateFile& f) { f.Size += 1; }), false},
      {"expiry moved after signing", changed(unixNow() - 60, [](updateFile& f) { f.Expires = unixNow() + 3600; }),
       false},
      {"not a signature", changed(unixNow() + 3600, [](updateFile& f) { f.Sig = "zz" + f.Sig.substr(2); }), false},
      {"expired", changed(unixNow() - 60, [](updateFile&) {}), false},
  };
  for (const auto& c : cases) {
    for (bool keyed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (keyed ? ", signed build" : ", build without a key"));
      // The table's answer counts only for the build with a key; the other offers every manifest
      // here. So "expired" gives idle with the key and available without it.
      const bool offered = c.offered || !keyed;
      // The expected outcome also picks the way of waiting: an offer is awaited until its line is
      // printed, a refusal gets 500 ms to show that nothing happens.
      Checked got = checkOnce({.body = c.manifest}, offered, 500ms, keyed ? signedBinary() : koviBinary());
      EXPECT_EQ(field(got.status, "status"), offered ? "available" : "idle");
      EXPECT_EQ(field(got.status, "version"), offered ? "1.11" : "");
      EXPECT_EQ(got.out.find("[update] KOVI v1.11 available") != std::string::npos, offered) << got.out;
    }
  }
}

TEST(ManifestCheck, ReleaseNotesShowOnlyAsSigned) {
  // The release tool's manifest, with notes; the same with the notes changed
  // by whoever serves it; and an older manifest with notes put in later.
  ProgramDir files;
  // The Windows line ending and the escape byte are there to be dropped: the expected notes keep
  // the line feed between the two lines and the harmless rest "[2J", but neither of those bytes
  // nor the final line break.
  writeAll(files.path("notes.txt"), "Faster taps\r\n\x1b[2JPrevious track\n", fs::perms(0644));
  RunResult made = runProgram({manifestTool(), "--notes", files.path("notes.txt"), envPath("KOVI_TEST_UPDATE_KEY"),
                               "1.11", koviBinary(), "http://127.0.0.1:1/kovi", std::to_string(unixNow() + 3600)});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string forged = made.out;
  const size_t at = forged.find("Faster taps");
  ASSERT_NE(at, std::string::npos) << made.out;
  // Both words have 6 letters, so the manifest keeps its length and stays valid JSON; only the
  // notes differ from what was signed.
  forged.replace(at, 6, "Unsafe");
  std::string older = manifestWith("1.11", signedWith(testKeyPem(), "1.11",
                                                       {.URL = "http://127.0.0.1:1/kovi", .SHA256 = std::string(64, 'a'), .Size = 1000}));
  // Position 1 is just behind the opening brace, which makes the notes the first member of the
  // object.
  older.insert(1, R"("notes":"Visit evil.example",)");
  struct Case {
    const char* name;
    std::string manifest;
    bool offered;
    std::string notes;
  };
  // Changed notes cost the whole offer, because the signature covers them. Notes added to an entry
  // signed without any are left out, while the offer itself stands.
  const Case cases[] = {
      {"signed notes", made.out, true, "Faster taps\n[2JPrevious track"},
      {"notes changed after signing", forged, false, "<absent>"},
      {"notes added to an older signature", older, true, "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked got = checkOnce({.body = c.manifest}, c.offered, 500ms, signedBinary());
    EXPECT_EQ(field(got.status, "status"), c.offered ? "available" : "idle");
    EXPECT_EQ(field(got.status, "notes"), c.notes);
  }
}

TEST(StartupNotes, SayWhenUpdatesAreUnsignedOrOverPlainHttp) {
  const std::string unsignedLine =
      "[warn] Updates are unsigned in this build: only the download's SHA-256 from the manifest is checked.\n";
  const std::string httpLine = "[warn] KOVI_UPDATE_URL is plain http (http://127.0.0.1:9/version.json): "
                               "update checks and downloads travel unprotected.\n";
  struct Case {
    const char* name;
    std::string program, url;
    bool saysUnsigned, saysHttp;
  };
  // The two notes are independent: the missing key decides the first, the scheme of the address
  // the second. No server is needed, since the notes come from the build and the setting alone.
  const Case cases[] = {
      {"unsigned build, http", koviBinary(), "http://127.0.0.1:9/version.json", true, true},
      {"signed build, http", signedBinary(), "http://127.0.0.1:9/version.json", false, true},
      {"signed build, https", signedBinary(), "https://127.0.0.1:9/version.json", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir dir(c.program);
    auto kovi = startProgram(dir, c.url);
    ASSERT_TRUE(kovi->waitReady()) << kovi->err();  // the notes come before the server starts
    std::string out = kovi->out();
    EXPECT_EQ(count(out, unsignedLine), c.saysUnsigned ? 1u : 0u) << out;
    EXPECT_EQ(count(out, httpLine), c.saysHttp ? 1u : 0u) << out;
    // Searches for the bare words too, so a plain http note in another wording would also be
    // noticed in the https case.
    EXPECT_EQ(out.find("plain http") != std::string::npos, c.saysHttp);
  }
}

TEST(ManifestCheck, GivesUpAfterTenSeconds) {
  // A good manifest that arrives after 11 s must not be taken.
  Checked c = checkOnce({.body = withVersion("1.11"), .delay = 11s}, false, 1s);
  // Counted from the request, the program gives up at 10 s, the server answers at 11 s and the
  // record is read at about 12 s, late enough for a wrongly accepted answer to show.
  EXPECT_EQ(field(c.status, "status"), "idle");
  EXPECT_EQ(c.out.find("[update]"), std::string::npos) << c.out;
}

TEST(ManifestCheck, UpdateRouteRefusesWrongTokens) {
  ProgramDir dir;
  FileServer server;
  server.set(manifestPath, {.body = withVersion("1.11")});
  auto kovi = startProgram(dir, server.url(manifestPath));
  ASSERT_TRUE(kovi->waitReady()) << kovi->err();
  // A missing, an empty and a wrong token get the same status and body, so the reply does not tell
  // them apart.
  for (const char* target : {"/update", "/update?token=", "/update?token=wrong"}) {
    HttpReply r = get(target);
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_EQ(r.body, "forbidden\n");
  }
  HttpReply ok = get("/update?token=" + fetchPairingToken());
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("content-type"), "application/json");
  EXPECT_EQ(ok.header("cache-control"), "no-store");
}

// The packaged program beside the self-updating one, each asked the same:
// "/update" and a tap. Only the self-updating one fetches the manifest.
TEST(PackagedProgram, LeavesUpdatesToThePackageManager) {
  // The self-updating round is the control: it shows that this server and manifest do lead to an
  // offer, which gives the zero requests of the packaged round their meaning.
  for (bool packaged : {false, true}) {
    SCOPED_TRACE(packaged ? "packaged" : "self-updating");
    ProgramDir dir(packaged ? packagedBinary() : koviBinary());
    std::string original = readAll(dir.program());
    FileServer server;
    server.set(manifestPath, {.body = withVersion("1.11")});
    auto kovi = startProgram(dir, server.url(manifestPath));
    ASSERT_TRUE(kovi->waitReady()) << kovi->err();
    std::string token = fetchPairingToken();
    HttpReply first = get("/update?token=" + token);  // the first "/update" checks at once
    EXPECT_EQ(first.status, 200);
    if (!packaged) {
      EXPECT_TRUE(waitState(token, "available", 10s));
      // At least one, not exactly one: the check begun by the route and the one shortly after the
      // start can both have fetched it.
      EXPECT_GE(server.requested(manifestPath), 1);
      // Leaves before the tap, so the self-updating program is never told to install here.
      continue;
    }
    EXPECT_EQ(first.body,
              R"({"current":"1.10","done":0,"size":0,"status":"managed","total":0,"updater":"package manager","version":""})");
    // The tap is answered with 200 all the same; that it did nothing shows in the status, the
    // request count and the unchanged program file below.
    EXPECT_EQ(tapUpdate(token).status, 200);
    EXPECT_EQ(field(updateStatus(token), "status"), "managed");
    // Read after the tap, so it covers the route, the tap and the status query together.
    EXPECT_EQ(server.requested(manifestPath), 0);
    EXPECT_EQ(readAll(dir.program()), original);
    EXPECT_EQ(kovi->out().find("[warn] Updates are unsigned"), std::string::npos);
    EXPECT_EQ(kovi->out().find("plain http"), std::string::npos) << "no notes on how updates are protected";
  }
}

}  // namespace
}  // namespace kovi::test
