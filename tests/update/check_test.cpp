// Manifest checks against a recording HTTP client.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture_fd.hpp"
#include "fake_http_client.hpp"
#include "wait.hpp"
#include "update/status.hpp"
#include "update/update.hpp"

namespace kovi {
namespace {

using test::FakeHttpClient;

// The record and the time of the last check are globals that outlive a test, so each test starts
// by resetting both under updateMu.
class Check : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KOVI_UPDATE_URL", url, 1);
    std::lock_guard lock(updateMu);
    updateStatus = {};
    lastCheck.reset();
  }
  void TearDown() override { ::unsetenv("KOVI_UPDATE_URL"); }
  // Returns a copy made under the lock, so a test can compare fields while a background check may
  // still write the record.
  UpdateStatus status() {
    std::lock_guard lock(updateMu);
    return updateStatus;
  }
  static constexpr const char* url = "http://updates.test/version.json";
  FakeHttpClient client;
};

// Newer than the running 1.10. A check takes the short url and digest as they stand, and no test
// here downloads the file.
const char* newer = R"({"version":"1.11","files":{"linux":{"url":"u","sha256":"s","size":7}}})";

TEST_F(Check, NewerVersionBecomesAvailable) {
  client.reply(url, {.body = newer});
  test::CaptureFd out(STDOUT_FILENO);
  checkUpdate();
  EXPECT_EQ(out.text(),
            "[update] KOVI v1.11 available (current v1.10). Update from the remote page on your phone.\n");
  auto s = status();
  EXPECT_EQ(s.state, UpdateState::available);
  EXPECT_EQ(s.version, "1.11");
  EXPECT_EQ(s.size, 7);
  ASSERT_TRUE(s.manifest);
  EXPECT_EQ(s.manifest->Files.at("linux").URL, "u");
  // One check makes one request, with a limit of 10 s.
  ASSERT_EQ(client.requests().size(), 1u);
  EXPECT_EQ(client.requests()[0].timeout, std::chrono::seconds(10));
  EXPECT_EQ(updateJSON(), R"({"current":"1.10","done":0,"size":7,"status":"available","total":0,"version":"1.11"})");
}

TEST_F(Check, TheOffersNotesReachTheRouteAsText) {
  client.reply(url, {.body = R"({"version":"1.11","notes":"Faster\r\n<b>taps</b>\u001b","files":{"linux":{"url":"u"}}})"});
  test::CaptureFd out(STDOUT_FILENO);
  checkUpdate();
  // The carriage return and the escape byte are gone, the line feed stays, and the angle brackets
  // leave as JSON escapes, so the raw reply holds no markup.
  EXPECT_EQ(updateJSON(), R"({"current":"1.10","done":0,"notes":"Faster\n\u003cb\u003etaps\u003c/b\u003e",)"
                          R"("size":0,"status":"available","total":0,"version":"1.11"})");
  // An installation under way shows its progress, not the notes.
  setUpd(UpdateState::downloading, "", "");
  EXPECT_EQ(updateJSON().find("notes"), std::string::npos);
}

TEST_F(Check, FailedChecksChangeNothingButTheCheckTime) {
  // The 404 comes with a manifest that would otherwise be offered, so the status code alone must
  // refuse it.
  const FakeHttpClient::Scripted replies[] = {
      {.status = 404, .body = newer},
      {.failBeforeHead = true},
      {.body = R"({"version":"1.10","files":{"linux":{}}})"},
      {.body = R"({"version":"","files":{"linux":{}}})"},
      {.body = R"({"version":"1.11","files":{"darwin":{}}})"},
      {.body = R"({"version":"1.11","files":{"linux":{"size":"7"}}})"},
  };
  for (const auto& reply : replies) {
    client.reply(url, reply);
    test::CaptureFd out(STDOUT_FILENO);
    checkUpdate();
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(status().state, UpdateState::idle) << reply.body;
    // Taken only after status() has returned, since that locks the same mutex, and released at the
    // end of each round, before the next check needs it.
    std::lock_guard lock(updateMu);
    EXPECT_TRUE(lastCheck.has_value());
  }
  EXPECT_EQ(updateJSON(), R"({"current":"1.10","done":0,"size":0,"status":"idle","total":0,"version":""})");
}

TEST_F(Check, ReadsNoMoreThanOneMiB) {
  // 2097152 bytes of padding, twice the limit, put the files entry far out of reach.
  std::string padded = R"({"version":"1.11","pad":")" + std::string(2 << 20, 'x') +
                       R"(","files":{"linux":{}}})";
  client.reply(url, {.body = padded});
  checkUpdate();
  EXPECT_EQ(status().state, UpdateState::idle);
  ASSERT_EQ(client.delivered().size(), 1u);
  // Allows 16 KiB beyond the 1048576 bytes, 1064960 in all, because data arrives in chunks and the
  // last one may cross the limit.
  EXPECT_LE(client.delivered()[0], (1u << 20) + 16 * 1024);
}

TEST_F(Check, LeavesARunningInstallationAlone) {
  client.reply(url, {.body = newer});
  for (UpdateState busy : {UpdateState::downloading, UpdateState::verifying, UpdateState::swapping}) {
    // 1.10.5 is neither the running version nor the offered 1.11, so a check that overwrote the
    // record would show.
    setUpd(busy, "1.10.5", "");
    checkUpdate();
    auto s = status();
    EXPECT_EQ(s.state, busy);
    EXPECT_EQ(s.version, "1.10.5");
  }
}

// A failed installation does not count as running: the next check may replace the state, and the
// old error text must go with it.
TEST_F(Check, AvailableAgainAfterAFailedInstallation) {
  setUpd(UpdateState::error, "1.11", "download failed");
  client.reply(url, {.body = newer});
  checkUpdate();
  EXPECT_EQ(status().state, UpdateState::available);
  EXPECT_EQ(updateJSON().find("error"), std::string::npos);
}

TEST_F(Check, RecheckOnlyWhenTheLastBeganOverNinetySecondsAgo) {
  client.reply(url, {.body = newer});
  test::CaptureFd out(STDOUT_FILENO);
  const std::string line =
      "[update] KOVI v1.11 available (current v1.10). Update from the remote page on your phone.\n";
  // A started check has ended once it printed its line, its last step: none
  // is left running into the next test.
  auto checksEnded = [&](size_t n) {
    return test::waitFor([&] {
      std::string text = out.text();
      size_t count = 0;
      // Moves on one character after each hit. The count must equal n exactly, so a surplus check
      // that has already printed keeps the wait from succeeding.
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
      return count == n;
    });
  };
  auto recheckAged = [&](std::chrono::seconds age) {
    {
      // Sets the time back instead of waiting. The block ends before maybeRecheck(), so the lock
      // is free for the check that it may start.
      std::lock_guard lock(updateMu);
      lastCheck = std::chrono::steady_clock::now() - age;
    }
    return maybeRecheck();
  };
  EXPECT_TRUE(maybeRecheck());  // never checked: due
  ASSERT_TRUE(checksEnded(1));
  // 30 s and 89 s are too recent, 91 s is due, which pins the limit between 89 and 91.
  EXPECT_FALSE(recheckAged(std::chrono::seconds(30)));
  EXPECT_FALSE(recheckAged(std::chrono::seconds(89)));
  EXPECT_TRUE(recheckAged(std::chrono::seconds(91)));
  ASSERT_TRUE(checksEnded(2));
  // One fetch from the first call and one from the 91 s call; the two refused calls made none.
  EXPECT_EQ(client.requests().size(), 2u);
}

// A program its package manager updates: the same calls that fetch the
// manifest in a self-updating one fetch nothing, and "/update" says why.
TEST_F(Check, WithoutSelfUpdateNoManifestIsFetched) {
  client.reply(url, {.body = newer});
  // selfUpdate is global and the other tests need it true, so the destructor puts it back however
  // this test is left.
  struct Restore {
    ~Restore() { selfUpdate = true; }
  } restore;
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "self-update" : "package manager");
    SetUp();  // no check yet: the first "/update" checks at once
    selfUpdate = on;
    size_t before = client.requests().size();
    EXPECT_EQ(maybeRecheck(), on);
    if (on) {
      // Waits for the background check to set the record before the direct one below starts.
      EXPECT_TRUE(test::waitFor([&] { return status().state == UpdateState::available; }, std::chrono::seconds(10)));
    }
    checkUpdate();
    // With self-update on, maybeRecheck() and checkUpdate() fetch once each, hence 2; with it off
    // neither does.
    EXPECT_EQ(client.requests().size(), before + (on ? 2 : 0));
    EXPECT_EQ(status().state, on ? UpdateState::available : UpdateState::idle);
    EXPECT_EQ(updateStartupNotes().empty(), !on) << "the fixture's address is plain http";
  }
  // Even with a manifest in the record, a tap installs nothing.
  {
    std::lock_guard lock(updateMu);
    // Gives applyUpdate() something it could install. selfUpdate is still false from the last
    // round, and that alone must stop it.
    updateStatus.manifest = std::make_shared<const updateManifest>(*parseManifest(newer));
    updateStatus.state = UpdateState::available;
  }
  applyUpdate();
  EXPECT_EQ(status().state, UpdateState::available);
  // Still the 2 requests of the self-updating round, so the tap fetched nothing.
  EXPECT_EQ(client.requests().size(), 2u);
}

TEST_F(Check, EachStateShowsItsTextOnTheRoute) {
  const std::pair<UpdateState, const char*> cases[] = {
      {UpdateState::idle, "idle"},           {UpdateState::available, "available"},
      {UpdateState::downloading, "downloading"}, {UpdateState::verifying, "verifying"},
      {UpdateState::swapping, "swapping"},   {UpdateState::error, "error"},
  };
  for (const auto& [state, text] : cases) {
    // Only state and version are set; the numbers keep the zeros from SetUp(), so the rounds
    // differ in the status text alone.
    setUpd(state, "1.11", "");
    EXPECT_EQ(updateJSON(), std::string(R"({"current":"1.10","done":0,"size":0,"status":")") + text +
                                R"(","total":0,"version":"1.11"})");
  }
}

TEST(ManifestURL, EnvironmentOverridesUnlessEmpty) {
  ::setenv("KOVI_UPDATE_URL", "", 1);
  // A variable that is set but empty counts as not set. The built-in address is checked by its
  // scheme and ending only, then kept to compare with the result once the variable is gone.
  std::string builtIn = manifestURL();
  EXPECT_TRUE(builtIn.starts_with("https://")) << builtIn;
  EXPECT_TRUE(builtIn.ends_with("/version.json")) << builtIn;
  ::setenv("KOVI_UPDATE_URL", "http://127.0.0.1:9/x?y", 1);
  EXPECT_EQ(manifestURL(), "http://127.0.0.1:9/x?y");
  ::unsetenv("KOVI_UPDATE_URL");
  EXPECT_EQ(manifestURL(), builtIn);
}

}  // namespace
}  // namespace kovi
