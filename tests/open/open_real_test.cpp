// Page opening through the real xdg-open. With no desktop detected it hands
// the address to $BROWSER, here a script that records it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "capture_fd.hpp"
#include "open/open.hpp"

namespace kovi {
namespace {

// A file that can't be opened gives an empty string, which the callers rely on: the log doesn't
// exist until the first address arrives, and a process can vanish from /proc while it is being
// listed.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Child processes of this test process, with their state letter.
std::vector<std::pair<pid_t, char>> children() {
  std::vector<std::pair<pid_t, char>> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readAll(entry.path() / "stat");
    // The program name stands in parentheses and may itself hold spaces or a ")", so the last one
    // is taken. For "42 (a) b) S 7", the text from two places after it is "S 7": the state, then
    // the parent's id.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    // A zombie keeps its /proc entry until its parent reaps it, so children that have ended but
    // were not waited for are listed too, with state Z.
    if (rest >> state >> ppid && ppid == ::getpid()) out.emplace_back(std::stoi(name), state);
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

class RealXdgOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kovi-open-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    log_ = dir_ + "/opened";
    std::string browser = dir_ + "/browser";
    // The script appends, since several openings write to the same log. printf with %s writes the
    // address literally, so percent signs in it are not taken as a format.
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_ << "'\n";
    ::chmod(browser.c_str(), 0755);
    // These variables could make xdg-open detect a desktop and bypass $BROWSER. They are saved and
    // cleared here, and those that had a value are put back in TearDown.
    for (const char* name : {"PATH", "BROWSER", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                             "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "XDG_RUNTIME_DIR"}) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    ::setenv("BROWSER", browser.c_str(), 1);
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
  }
  void TearDown() override {
    ::unsetenv("BROWSER");
    // Only variables that were set before are in the map, so BROWSER, unset just above, stays
    // unset if it had no value at the start.
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }

  // The addresses the browser got, once `count` have arrived.
  std::vector<std::string> opened(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> got;
    while (std::chrono::steady_clock::now() < deadline) {
      // The whole log is read again each round. On a timeout whatever has arrived is returned, so
      // a failed comparison shows the addresses that did come.
      got = lines(readAll(log_));
      if (got.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The openings run as separate processes and may finish in any order, so the result is sorted
    // for comparison.
    std::sort(got.begin(), got.end());
    return got;
  }

  // True once no child of this process is left, not even a zombie.
  static bool childrenGone() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (children().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reached only on a timeout: names each child left and its state, which tells a running
    // process from a zombie.
    for (auto [pid, state] : children()) ADD_FAILURE() << "child " << pid << " state " << state;
    return false;
  }

  std::string dir_, log_;
  std::map<std::string, std::string> saved_;
};

TEST_F(RealXdgOpen, EscapedAddressesReachTheBrowserAndNoZombieStays) {
  test::CaptureFd err(2);
  doSearch("youtube", "  lo fi & chill ");
  doSearch("spotify", "a/b caf\xC3\xA9");
  // A blank query opens the site's front page instead of a search.
  doSearch("netflix", " ");
  doOpenURL("https://example.com/x?y=1&z=%41");
  // An empty address opens nothing and logs nothing, so five calls give four expected entries.
  doOpenURL("");
  err.restore();

  // Must stay in sorted order, because opened() returns its list sorted. In searches the outer
  // spaces are trimmed, inner ones become "+", and "&" and "/" are percent-encoded; a full address
  // passes unchanged, so its "%41" is not decoded.
  std::vector<std::string> expected = {
      "https://example.com/x?y=1&z=%41",
      "https://open.spotify.com/search/a%2Fb+caf%C3%A9",
      "https://www.netflix.com",
      "https://www.youtube.com/results?search_query=lo+fi+%26+chill",
  };
  EXPECT_EQ(opened(expected.size()), expected);
  auto logged = lines(err.text());
  std::sort(logged.begin(), logged.end());
  std::vector<std::string> okLines;
  for (const auto& a : expected) okLines.push_back("[ok] open " + a);
  std::sort(okLines.begin(), okLines.end());
  EXPECT_EQ(logged, okLines);
  EXPECT_TRUE(childrenGone());
}

TEST_F(RealXdgOpen, MissingXdgOpenWarnsAndOpensNothing) {
  ::setenv("PATH", dir_.c_str(), 1);  // the browser script, but no xdg-open
  test::CaptureFd err(2);
  doOpenURL("https://example.com");
  doSearch("google", "x");
  err.restore();
  // The message is the same for an address and for a search and does not name the target, so two
  // calls give exactly this line twice.
  const std::string warn =
      "[warn] buka URL gagal: exec: \"xdg-open\": executable file not found in $PATH\n";
  EXPECT_EQ(err.text(), warn + warn);
  // There is no event to wait for when nothing should happen, so this leaves a wrongly started
  // browser script time to write its log before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(log_));
  EXPECT_TRUE(children().empty());
}

}  // namespace
}  // namespace kovi
