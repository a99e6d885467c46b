// The portal session against a fake portal on a private bus: the handshake
// (request paths, answers that come before the call returns, refusals, a
// portal that never answers), the restore token's life, and the exact
// input calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "capture_fd.hpp"
#include "backends/portal/portal.hpp"
#include "support/fake_portal.hpp"
#include "support/private_bus.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;
using test::FakeCall;
using test::FakePortal;
using test::FakePortalConfig;

// The expected path of a request is this prefix, the caller's unique bus name with its colon
// dropped and its dots turned into underscores, a slash, and the call's handle_token.
constexpr char requestPrefix[] = "/org/freedesktop/portal/desktop/request/";

// A file that cannot be opened reads as an empty string, just like an empty one, so a missing
// token file shows up as a failed comparison with the expected text.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Masks away the file type, so a regular file with st_mode 0100600 gives 0600. It returns 0 when
// stat fails, which makes a missing path fail any comparison with a real mode.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Gives each test a bus and a token path of its own. A test puts its FakePortal on the bus first
// and then calls open(), because the handshake needs somebody to answer it. The session and the
// portal are locals of the test body, so both are gone before the bus member is destroyed.
class PortalTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body. The token path lies two directories below
  // the bus's own directory and neither is made here, so the first write of a token has to create
  // them.
  void SetUp() override {
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    tokenFile = bus.dir() + "/state/kovi/portal-restore-token";
  }
  // Opens a session with the limits the tests share. Waiting for a person is bounded by
  // dialogLimit, apart from the 2 s for callLimit, so a test can shorten the one without making
  // the other tight. The token file is always the fixture's, so several open() calls in one test
  // pass the restore token on from one to the next.
  std::expected<std::unique_ptr<PortalSession>, PortalError> open(
      std::chrono::milliseconds dialogLimit = 5s, bool wheelAsAxis = false) {
    return PortalSession::open({.busAddress = bus.address(),
                                .tokenFile = tokenFile,
                                .callLimit = 2s,
                                .dialogLimit = dialogLimit,
                                .wheelAsAxis = wheelAsAxis});
  }
  test::PrivateBus bus;
  std::string tokenFile;
};

TEST_F(PortalTest, HandshakeAsksForEverythingOnOneSession) {
  // Two displays side by side: the second starts at x 1280, where the first one ends. The numbers
  // are node, x, y, width and height.
  FakePortal portal(bus.address(), {.streams = {{44, 0, 0, 1280, 720}, {45, 1280, 0, 1920, 1080}}});
  ASSERT_TRUE(portal.ok());
  auto session = open();
  ASSERT_TRUE(session) << session.error().line;

  std::vector<std::string> members;
  // The order is part of the check, and the indexes used below depend on it: 0 is CreateSession, 1
  // SelectDevices, 2 SelectSources and 3 Start.
  for (const auto& c : portal.calls()) members.push_back(c.member);
  EXPECT_EQ(members, (std::vector<std::string>{"CreateSession", "SelectDevices", "SelectSources", "Start"}));

  auto calls = portal.calls();
  auto responses = portal.responsePaths();
  // Fatal, because the loop below pairs the answer at each index with the call at the same index.
  ASSERT_EQ(responses.size(), 4u);
  // A set drops duplicates, so four entries after the loop mean four different tokens. Two
  // requests with one token would share a path, and their answers could not be told apart.
  std::set<std::string> tokens;
  for (size_t i = 0; i < calls.size(); ++i) {
    const FakeCall& c = calls[i];
    ASSERT_TRUE(c.options.contains("handle_token")) << c.member;
    tokens.insert(c.options.at("handle_token"));
    // Every answer went out before its call returned, on the path made from
    // the caller's unique name and the token, and still reached the client.
    EXPECT_EQ(responses[i], requestPrefix + c.sender + "/" + c.options.at("handle_token"));
    // An element of a D-Bus object path may hold only letters, digits and underscores, so a unique
    // name like :1.42 has to appear as 1_42.
    EXPECT_EQ(c.sender.find_first_of(":."), std::string::npos) << c.sender;
  }
  EXPECT_EQ(tokens.size(), 4u) << "a handle token was used twice";

  // The session's path follows the same scheme as a request's, but with the session_handle_token
  // that went out with CreateSession.
  std::string sessionPath = "/org/freedesktop/portal/desktop/session/" + calls[0].sender + "/" +
                            calls[0].options.at("session_handle_token");
  // Starts at 1 because CreateSession is the call that makes the session and so cannot name one
  // yet.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].session, sessionPath) << calls[i].member;
  EXPECT_EQ(calls[1].options.at("types"), "3");  // keyboard and pointer
  // Mode 2 asks for a grant that lasts until it is revoked, which is what lets a later start go
  // without the dialog.
  EXPECT_EQ(calls[1].options.at("persist_mode"), "2");
  // No token file exists yet, and then the option has to be left out altogether, not sent as an
  // empty string.
  EXPECT_FALSE(calls[1].options.contains("restore_token"));
  EXPECT_EQ(calls[2].options.at("types"), "1");  // monitors
  EXPECT_EQ(calls[2].options.at("multiple"), "true");
  EXPECT_EQ(calls[2].options.at("cursor_mode"), "4");  // the pointer beside the frames
  EXPECT_EQ(calls[3].args, "");  // no parent window

  EXPECT_EQ((*session)->devices(), 3u);
  // The portal reports position and size, while a ScreenStream holds left, top, right and bottom.
  // The second display therefore ends at x 1280 + 1920 = 3200 and y 0 + 1080 = 1080.
  EXPECT_EQ((*session)->streams(),
            (std::vector<ScreenStream>{{44, {0, 0, 1280, 720}}, {45, {1280, 0, 3200, 1080}}}));

  // Destroying the session must send Close before it returns, since the portal's log is read
  // straight afterwards.
  session->reset();
  auto closes = portal.calls("Session.Close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].path, sessionPath);
}

// The offered value is a set of bits. 7 is 1 + 2 + 4 and holds bit 4, so 4 is asked for; 3 is 1 +
// 2, so 2 is the best left; with 1 alone the option is not sent at all.
TEST_F(PortalTest, PointerBesideTheFramesElseDrawnInElseNotAsked) {
  // Only the first element spells out the pair type; the others are converted to it. A null
  // pointer stands for no cursor_mode option.
  for (auto [offered, asked] : {std::pair<uint32_t, const char*>{7, "4"}, {4, "4"}, {3, "2"}, {1, nullptr}}) {
    SCOPED_TRACE(offered);
    // Each round has a portal of its own. The session is declared after it and so is destroyed
    // first, while its portal can still take the Close call.
    FakePortal portal(bus.address(), {.cursorModes = offered});
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error().line;
    // A copy, because the lookup with square brackets below needs a map that is not const.
    auto options = portal.calls("SelectSources").at(0).options;
    if (asked)
      EXPECT_EQ(options["cursor_mode"], asked);
    else
      EXPECT_FALSE(options.contains("cursor_mode"));
  }
}

// The descriptor travels inside a D-Bus reply, so the session has to hand out one that stays open
// after the reply is gone.
TEST_F(PortalTest, PipeWireRemoteFdOutlivesTheReply) {
  FakePortal portal(bus.address(), {});
  auto session = open();
  ASSERT_TRUE(session) << session.error().line;
  auto fd = (*session)->openPipeWireRemote();
  ASSERT_TRUE(fd) << fd.error();
  char buf[32] = {};
  // Reading at offset 0 ignores the descriptor's current position, which may stand at the end of
  // what was written. The text has 15 bytes and the buffer is zeroed, so it is still terminated
  // for the string comparison.
  ASSERT_EQ(::pread(fd->get(), buf, sizeof buf, 0), 15);
  EXPECT_STREQ(buf, "pipewire-remote");
  EXPECT_EQ(portal.calls("OpenPipeWireRemote").size(), 1u);
}

// One portal serves all five starts and numbers its tokens as it goes, so the steps depend on each
// other and on their order. A token is good for one start: the second start sends token-1 and must
// leave token-2 in the file.
TEST_F(PortalTest, RestoreTokenIsStoredPrivatelyAndReplacedAfterEveryStart) {
  FakePortal portal(bus.address(), {});
  struct Step {
    const char* name;
    // Runs just before the session is opened, to put something else in the token file.
    std::function<void()> before;
    const char* tokenSent;  // nullptr: none
    // Whether this start should show the dialog. It is false only where the token sent is one the
    // portal still knows.
    bool dialog;
    const char* stored;
  };
  // The first step creates the token file's directory, which the last one needs: a plain ofstream
  // makes no directories. Garbage counts as no token, so that step sends none and gets a dialog,
  // while the stale token is well formed and is sent.
  const std::vector<Step> steps = {
      {"first start asks", [] {}, nullptr, true, "token-1"},
      {"second start restores", [] {}, "token-1", false, "token-2"},
      {"third restores with the newest", [] {}, "token-2", false, "token-3"},
      // A token the portal no longer knows: it asks, and its new token replaces the stale one.
      {"stale token", [&] { ASSERT_TRUE(writeRestoreToken(tokenFile, "stale-1")); }, "stale-1", true, "token-4"},
      {"garbage in the file", [&] { std::ofstream(tokenFile) << "two words\n"; }, nullptr, true, "token-5"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.before();
    // The portal's log grows through all the steps, so the count is taken anew before each start.
    size_t before = portal.calls("SelectDevices").size();
    auto session = open();
    ASSERT_TRUE(session) << session.error().line;
    auto selects = portal.calls("SelectDevices");
    // Exactly one more: a token the portal does not know must not lead to a second handshake.
    ASSERT_EQ(selects.size(), before + 1);
    if (s.tokenSent)
      EXPECT_EQ(selects.back().options["restore_token"], s.tokenSent);
    else
      EXPECT_FALSE(selects.back().options.contains("restore_token"));
    EXPECT_EQ(portal.dialogs().back(), s.dialog);
    // The file holds the token and one line feed, nothing else.
    EXPECT_EQ(readFile(tokenFile), std::string(s.stored) + "\n");
    EXPECT_EQ(modeOf(tokenFile), 0600u);
    EXPECT_EQ(modeOf(std::filesystem::path(tokenFile).parent_path()), 0700u);
  }
}

// With version 1 the session must leave out both persistence options, and it has to connect all
// the same.
TEST_F(PortalTest, PortalWithoutPersistenceNeitherAsksNorStores) {
  // RemoteDesktop version 1 (GNOME 43, KDE 5.27) has no restore tokens.
  FakePortal portal(bus.address(), {.remoteDesktopVersion = 1, .issueTokens = false});
  // A token from some earlier start, stored so that the checks can tell a token that was held back
  // from one that never existed.
  ASSERT_TRUE(writeRestoreToken(tokenFile, "left-over"));
  auto session = open();
  ASSERT_TRUE(session) << session.error().line;
  auto select = portal.calls("SelectDevices").at(0);
  EXPECT_FALSE(select.options.contains("persist_mode"));
  EXPECT_FALSE(select.options.contains("restore_token"));
  // The token was not sent, so it was not spent, and a start that brings no new token must leave
  // the old one in place.
  EXPECT_EQ(readFile(tokenFile), "left-over\n");
}

// Walks through the ways a handshake can end badly. Each must give the right kind, a line that
// names the cause and says view-only, and a Close exactly when a session had been made.
TEST_F(PortalTest, FailuresGiveViewOnlyWithALine) {
  struct Case {
    const char* name;
    FakePortalConfig config;
    PortalFailure kind;
    const char* says;
    // False where the handshake ends at CreateSession or before it, since there is nothing to
    // close then.
    bool sessionCreated;
  };
  // Response 1 means the user cancelled and maps to refused; 2 means the request ended in some
  // other way and maps to failed. Device types 1 is the keyboard alone, without the pointer's bit
  // 2, and is turned down before a session is made. A Start that succeeds but grants 0 devices
  // still counts as refused.
  const std::vector<Case> cases = {
      {"refused in the dialog", {.responses = {{"Start", 1}}}, PortalFailure::refused, "refused", true},
      {"dialog failed", {.responses = {{"Start", 2}}}, PortalFailure::failed, "Start failed (response 2)", true},
      {"devices refused", {.responses = {{"SelectDevices", 1}}}, PortalFailure::refused, "refused", true},
      {"sources failed", {.responses = {{"SelectSources", 2}}}, PortalFailure::failed, "SelectSources failed", true},
      {"no session", {.responses = {{"CreateSession", 2}}}, PortalFailure::failed, "CreateSession failed", false},
      {"no RemoteDesktop (wlroots portal)", {.remoteDesktop = false}, PortalFailure::unavailable,
       "no remote desktop", false},
      {"keyboard only", {.deviceTypes = 1}, PortalFailure::unavailable, "no keyboard and pointer", false},
      {"nothing shared", {.startDevices = 0}, PortalFailure::refused, "no keyboard or pointer", true},
      // Another client's "yes" on our request path does not count.
      {"forged answers", {.responses = {{"Start", 1}}, .forgeAnswers = true}, PortalFailure::refused, "refused",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in each round, because a round with a failing Start removes the file. Without
    // it the check for the removed token would prove nothing.
    ASSERT_TRUE(writeRestoreToken(tokenFile, "token-0"));
    FakePortal portal(bus.address(), c.config);
    ASSERT_TRUE(portal.ok());
    auto session = open();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, c.kind);
    EXPECT_NE(session.error().line.find(c.says), std::string::npos) << session.error().line;
    EXPECT_NE(session.error().line.find("view-only"), std::string::npos) << session.error().line;
    // A session that was made is closed again, not left to the portal.
    EXPECT_EQ(portal.calls("Session.Close").size(), c.sessionCreated ? 1u : 0u);
    // A refused or failed Start spent the stored token.
    if (c.config.responses.contains("Start")) {
      EXPECT_FALSE(std::filesystem::exists(tokenFile));
    }
  }
}

// No FakePortal is made, so nobody answers for the portal on this bus. That must count as
// unavailable, the same kind as a portal without RemoteDesktop, not as a failure or a timeout.
TEST_F(PortalTest, NoPortalOnTheBus) {
  auto session = open();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind, PortalFailure::unavailable);
}

TEST_F(PortalTest, UnansweredDialogGivesUpWithinItsBound) {
  // The portal takes the Start call but sends no response for it, like a dialog nobody touches.
  FakePortal portal(bus.address(), {.unanswered = {"Start"}});
  auto started = std::chrono::steady_clock::now();
  auto session = open(300ms);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind, PortalFailure::timedOut);
  EXPECT_NE(session.error().line.find("not answered"), std::string::npos) << session.error().line;
  // The lower bound shows that the session waited for the whole limit and did not give up early.
  // The upper one is generous, so that a slow machine with its ordinary calls and two Close calls
  // still passes.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  // The dialog is withdrawn and the session closed.
  auto start = portal.calls("Start").at(0);
  auto withdrawn = portal.calls("Request.Close");
  ASSERT_EQ(withdrawn.size(), 1u);
  // Close has to go to the request of Start, so the path is rebuilt from that call's own sender
  // and token.
  EXPECT_EQ(withdrawn[0].path, requestPrefix + start.sender + "/" + start.options.at("handle_token"));
  EXPECT_EQ(portal.calls("Session.Close").size(), 1u);
}

// Runs each input method on one session and compares the exact calls. A point on the desktop goes
// to a stream in that stream's own coordinates: 1600,360 lies on stream 45, which starts at x
// 1280, and becomes 320,360. A point outside both displays is pulled to the nearest edge: x -5
// becomes 0, and y 900 on a display 720 high becomes 719, the last row.
TEST_F(PortalTest, InputCallsCarryExactArguments) {
  FakePortal portal(bus.address(), {.streams = {{44, 0, 0, 1280, 720}, {45, 1280, 0, 1920, 1080}}});
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().line;
  // The lambdas in the table capture this reference, so the session must outlive the table.
  PortalSession& s = **opened;
  struct Case {
    const char* name;
    std::function<void()> call;
    // Keys are sent as keysym numbers, each followed by 1 for a press or 0 for a release. Plain
    // letters use their character code, H is 72, and a line feed is typed as Return, 65293. A
    // shortcut presses its keys in order and releases them in reverse. It must look up all its
    // names before the first press, so that an unknown one does not leave ctrl held down.
    std::vector<std::string> sent;  // member and arguments of each call
    // With nullptr the method must write nothing at all to the console, which the loop checks as
    // well.
    const char* logged;             // part of a console line, or nullptr
  };
  // Buttons use the kernel's codes: 272 left, 273 right, 274 middle. The capitalised Right is not
  // recognised and clicks left. Axis 0 is vertical and counts down as positive, so scrolling up 3
  // is sent as -3; axis 1 is horizontal and keeps its sign. One call scrolls at most 100 steps,
  // and 0 steps send nothing.
  const std::vector<Case> cases = {
      {"move", [&] { s.move(3, -2); }, {"NotifyPointerMotion 3 -2"}, nullptr},
      {"click left", [&] { s.click("left", false); },
       {"NotifyPointerButton 272 1", "NotifyPointerButton 272 0"}, nullptr},
      {"click Right is left", [&] { s.click("Right", false); },
       {"NotifyPointerButton 272 1", "NotifyPointerButton 272 0"}, nullptr},
      {"click right", [&] { s.click("right", false); },
       {"NotifyPointerButton 273 1", "NotifyPointerButton 273 0"}, nullptr},
      {"double middle", [&] { s.click("middle", true); },
       {"NotifyPointerButton 274 1", "NotifyPointerButton 274 0", "NotifyPointerButton 274 1",
        "NotifyPointerButton 274 0"},
       nullptr},
      {"scroll up 3", [&] { s.scroll(3); }, {"NotifyPointerAxisDiscrete 0 -3"}, nullptr},
      {"scroll down 2", [&] { s.scroll(-2); }, {"NotifyPointerAxisDiscrete 0 2"}, nullptr},
      {"scroll 0", [&] { s.scroll(0); }, {}, nullptr},
      {"scroll capped", [&] { s.scroll(1'000'000); }, {"NotifyPointerAxisDiscrete 0 -100"}, nullptr},
      {"click at, second display", [&] { s.clickAt(1600, 360); },
       {"NotifyPointerMotionAbsolute 45 320 360", "NotifyPointerButton 272 1", "NotifyPointerButton 272 0"},
       nullptr},
      {"click at, left of everything", [&] { s.clickAt(-5, 10); },
       {"NotifyPointerMotionAbsolute 44 0 10", "NotifyPointerButton 272 1", "NotifyPointerButton 272 0"},
       nullptr},
      {"click at, below the first display", [&] { s.clickAt(100, 900); },
       {"NotifyPointerMotionAbsolute 44 100 719", "NotifyPointerButton 272 1", "NotifyPointerButton 272 0"},
       nullptr},
      {"key enter", [&] { s.key("enter"); },
       {"NotifyKeyboardKeysym 65293 1", "NotifyKeyboardKeysym 65293 0"}, nullptr},
      {"key volumeup", [&] { s.key("volumeup"); },
       {"NotifyKeyboardKeysym 269025043 1", "NotifyKeyboardKeysym 269025043 0"}, nullptr},
      {"button down", [&] { s.button("left", true); }, {"NotifyPointerButton 272 1"}, nullptr},
      {"button up", [&] { s.button("left", false); }, {"NotifyPointerButton 272 0"}, nullptr},
      {"button down right", [&] { s.button("right", true); }, {"NotifyPointerButton 273 1"}, nullptr},
      {"button up middle", [&] { s.button("middle", false); }, {"NotifyPointerButton 274 0"}, nullptr},
      {"move to, second display", [&] { s.moveTo(1600, 360); }, {"NotifyPointerMotionAbsolute 45 320 360"}, nullptr},
      {"move to, below the first display", [&] { s.moveTo(100, 900); },
       {"NotifyPointerMotionAbsolute 44 100 719"}, nullptr},
      {"sideways right 3", [&] { s.scrollSideways(3); }, {"NotifyPointerAxisDiscrete 1 3"}, nullptr},
      {"sideways left 2", [&] { s.scrollSideways(-2); }, {"NotifyPointerAxisDiscrete 1 -2"}, nullptr},
      {"sideways 0", [&] { s.scrollSideways(0); }, {}, nullptr},
      {"key super", [&] { s.key("super"); }, {"NotifyKeyboardKeysym 65515 1", "NotifyKeyboardKeysym 65515 0"}, nullptr},
      {"key delete", [&] { s.key("delete"); }, {"NotifyKeyboardKeysym 65535 1", "NotifyKeyboardKeysym 65535 0"}, nullptr},
      {"key f5", [&] { s.key("f5"); }, {"NotifyKeyboardKeysym 65474 1", "NotifyKeyboardKeysym 65474 0"}, nullptr},
      {"key f11", [&] { s.key("f11"); }, {"NotifyKeyboardKeysym 65480 1", "NotifyKeyboardKeysym 65480 0"}, nullptr},
      {"key lock", [&] { s.key("lock"); },
       {"NotifyKeyboardKeysym 269025069 1", "NotifyKeyboardKeysym 269025069 0"}, nullptr},
      {"hotkey alt tab", [&] { s.hotkey({"alt", "tab"}); },
       {"NotifyKeyboardKeysym 65513 1", "NotifyKeyboardKeysym 65289 1", "NotifyKeyboardKeysym 65289 0",
        "NotifyKeyboardKeysym 65513 0"},
       nullptr},
      {"hotkey paste", [&] { s.hotkey({"ctrl", "v"}); },
       {"NotifyKeyboardKeysym 65507 1", "NotifyKeyboardKeysym 118 1", "NotifyKeyboardKeysym 118 0",
        "NotifyKeyboardKeysym 65507 0"},
       nullptr},
      {"key unknown", [&] { s.key("NoSuchKey"); }, {}, "no key named \"NoSuchKey\""},
      {"hotkey ctrl w", [&] { s.hotkey({"ctrl", "w"}); },
       {"NotifyKeyboardKeysym 65507 1", "NotifyKeyboardKeysym 119 1", "NotifyKeyboardKeysym 119 0",
        "NotifyKeyboardKeysym 65507 0"},
       nullptr},
      {"hotkey with an unknown key presses nothing", [&] { s.hotkey({"ctrl", "nokey"}); }, {},
       "shortcut not pressed"},
      {"type", [&] { s.type("Hi z\n"); },
       {"NotifyKeyboardKeysym 72 1", "NotifyKeyboardKeysym 72 0", "NotifyKeyboardKeysym 105 1",
        "NotifyKeyboardKeysym 105 0", "NotifyKeyboardKeysym 32 1", "NotifyKeyboardKeysym 32 0",
        "NotifyKeyboardKeysym 122 1", "NotifyKeyboardKeysym 122 0", "NotifyKeyboardKeysym 65293 1",
        "NotifyKeyboardKeysym 65293 0"},
       nullptr},
      // é may be dropped by the desktop; it is sent and the console says so.
      {"type outside ASCII", [&] { s.type("é€"); },
       {"NotifyKeyboardKeysym 233 1", "NotifyKeyboardKeysym 233 0", "NotifyKeyboardKeysym 8364 1",
        "NotifyKeyboardKeysym 8364 0"},
       "lost if the laptop's keyboard layout has no key for them: é€"},
      {"type a control", [&] { s.type("a\x01"); },
       {"NotifyKeyboardKeysym 97 1", "NotifyKeyboardKeysym 97 0"}, "not typed, no key for: \\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls logged so far, from the handshake and the earlier cases; only those after this index
    // belong to this case.
    size_t before = portal.calls().size();
    test::CaptureFd err(2);
    c.call();
    // The capture ends before the checks, so that nothing they print is taken for a console line
    // of the session.
    err.restore();
    // The log is read at once, so this relies on a call having reached the portal by the time the
    // input method returns.
    auto calls = portal.calls();
    std::vector<std::string> sent;
    for (size_t i = before; i < calls.size(); ++i) {
      sent.push_back(calls[i].member + " " + calls[i].args);
      // Input must name the same session that Start was called on.
      EXPECT_EQ(calls[i].session, portal.calls("Start").at(0).session);
      EXPECT_TRUE(calls[i].options.empty());
    }
    EXPECT_EQ(sent, c.sent);
    if (c.logged)
      EXPECT_NE(err.text().find(c.logged), std::string::npos) << err.text();
    else
      EXPECT_EQ(err.text(), "");
  }
}

// For this wheel mode one step is 15 units: 2 steps up give 2 * 15 = 30 and one step down gives
// -15. Up is positive here, opposite to the discrete call. The arguments are the horizontal amount
// and then the vertical one, so sideways 2 is sent as 30 0.
TEST_F(PortalTest, WheelAsAnAxisGoesFifteenUnitsAStep) {
  FakePortal portal(bus.address(), {});
  auto opened = open(5s, true);
  ASSERT_TRUE(opened) << opened.error().line;
  (*opened)->scroll(2);
  (*opened)->scroll(-1);
  // Collected before the sideways call, so the first comparison sees the two vertical calls alone.
  std::vector<std::string> sent;
  for (const auto& c : portal.calls("NotifyPointerAxis")) sent.push_back(c.args);
  (*opened)->scrollSideways(2);
  EXPECT_EQ(sent, (std::vector<std::string>{"0 30", "0 -15"}));
  sent.clear();
  // Reads the whole log again with all three calls; only the last one is new.
  for (const auto& c : portal.calls("NotifyPointerAxis")) sent.push_back(c.args);
  EXPECT_EQ(sent.back(), "30 0");
  // If the discrete call went out as well, a desktop could scroll twice for one step.
  EXPECT_TRUE(portal.calls("NotifyPointerAxisDiscrete").empty());
}

// Without a size there is no far edge, so points are held back only at the origin 100,0. 5000,3000
// becomes 4900,3000, while 20,-4 would be -80,-4 and is raised to 0,0.
TEST_F(PortalTest, StreamWithoutSizeTakesAnyPointPastItsOrigin) {
  // Also a Start answer that does not name the devices: what was selected counts.
  FakePortal portal(bus.address(), {.streams = {{50, 100, 0, 0, 0}}, .startDevices = std::nullopt});
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().line;
  EXPECT_EQ((*opened)->devices(), 3u);
  (*opened)->clickAt(5000, 3000);
  (*opened)->clickAt(20, -4);
  auto moves = portal.calls("NotifyPointerMotionAbsolute");
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].args, "50 4900 3000");
  EXPECT_EQ(moves[1].args, "50 0 0");
}

// Four threads type over one session at the same time, and the portal's log must show each text in
// one piece.
TEST_F(PortalTest, ConcurrentTextStaysWhole) {
  FakePortal portal(bus.address(), {});
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().line;
  // Each text is two neighbouring letters and no letter is used twice, so the first letter is
  // enough to tell which one must follow.
  const std::vector<std::string> texts = {"ab", "cd", "ef", "gh"};
  std::vector<std::thread> threads;
  for (const auto& t : texts)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) (*opened)->type(t);
    });
  // All threads must be done before the log is read and before the session they use goes away.
  for (auto& t : threads) t.join();
  auto keys = portal.calls("NotifyKeyboardKeysym");
  // 4 texts, 10 rounds and 4 events each make 160: two letters, each pressed and released. Being
  // fatal, it also keeps the steps of four below inside the list.
  ASSERT_EQ(keys.size(), texts.size() * 10 * 4);
  // Each text arrives as one run of presses and releases, never mixed with another's.
  for (size_t i = 0; i < keys.size(); i += 4) {
    // The arguments look like "97 1"; stoi stops at the space and gives 97, the letter a.
    char first = static_cast<char>(std::stoi(keys[i].args));
    std::string run;
    for (size_t k = 0; k < 4; ++k) run += keys[i + k].args + ";";
    char second = static_cast<char>(first + 1);
    // to_string turns the char into its number, so the text ab must read "97 1;97 0;98 1;98 0;".
    EXPECT_EQ(run, std::to_string(first) + " 1;" + std::to_string(first) + " 0;" + std::to_string(second) + " 1;" +
                       std::to_string(second) + " 0;");
  }
}

TEST_F(PortalTest, SessionClosedByTheDesktopStopsInputWithOneLine) {
  FakePortal portal(bus.address(), {});
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().line;
  EXPECT_TRUE((*opened)->alive());
  portal.closeSession();
  // The Closed signal is read with the next call.
  test::CaptureFd err(2);
  // The signal may take a moment to arrive, so small moves are repeated until the console line
  // shows up, at most 50 times with 20 ms between them, about a second.
  for (int i = 0; i < 50 && err.text().empty(); ++i) {
    (*opened)->move(1, 1);
    std::this_thread::sleep_for(20ms);
  }
  // Moves made before the signal was read may have reached the portal, so the count starts here;
  // the click and the text that follow must add nothing.
  size_t after = portal.calls().size();
  (*opened)->click("left", false);
  (*opened)->type("abc");
  err.restore();
  EXPECT_EQ(portal.calls().size(), after);
  EXPECT_NE(err.text().find("ended the remote-control session"), std::string::npos) << err.text();
  EXPECT_FALSE((*opened)->alive());
  opened->reset();
  // The portal has already ended this session, so destroying the object must not send Close for
  // it.
  EXPECT_TRUE(portal.calls("Session.Close").empty());
}

// Here no input is sent: asking alive() again and again has to be enough to notice the loss.
TEST_F(PortalTest, SessionIsGoneWhenItsPortalLeavesTheBus) {
  // Held by pointer so that the portal can be destroyed while the session is still open.
  auto portal = std::make_unique<FakePortal>(bus.address(), FakePortalConfig{});
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().line;
  EXPECT_TRUE((*opened)->alive());
  // Starts before the portal goes, since the warning may come at any moment after that.
  test::CaptureFd err(2);
  portal.reset();
  bool gone = false;
  // At most 100 rounds of 20 ms, about 2 s, and it stops at the first round that finds the session
  // gone.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !(*opened)->alive();
    std::this_thread::sleep_for(20ms);
  }
  err.restore();
  EXPECT_TRUE(gone);
  EXPECT_NE(err.text().find("[warn] portal: the desktop portal went away"), std::string::npos) << err.text();
}

TEST(PortalToken, FileRules) {
  // An array and not a pointer to a literal, because mkdtemp writes the real name over the six
  // X's.
  char tmpl[] = "/tmp/kovi-token-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  std::string dir = tmpl;
  // Neither a nor b exists yet, so the write has to create both.
  std::string path = dir + "/a/b/portal-restore-token";
  ASSERT_TRUE(writeRestoreToken(path, "abc-123"));
  EXPECT_EQ(readRestoreToken(path), "abc-123");
  EXPECT_EQ(modeOf(dir + "/a"), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/a/b"), {}), 1);

  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> read;
  };
  // One line feed at the end is dropped and may be missing. Anything else that does not look like
  // a token reads as none, as if there were no file.
  const std::vector<Case> cases = {
      {"token", "t-1\n", "t-1"},
      {"no line feed", "t-2", "t-2"},
      {"empty", "", std::nullopt},
      {"space inside", "a b\n", std::nullopt},
      {"control inside", "a\x1b[2Jb\n", std::nullopt},
      {"too long", std::string(2000, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // file before it is read.
    std::ofstream(path, std::ios::trunc) << c.content;
    EXPECT_EQ(readRestoreToken(path), c.read) << c.name;
  }
  // Storing an empty token means removing the file.
  ASSERT_TRUE(writeRestoreToken(path, ""));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(writeRestoreToken(path, "")) << "removing a missing token is fine";
  EXPECT_FALSE(readRestoreToken(dir + "/missing"));
  std::filesystem::remove_all(dir);
}

// An absolute XDG_STATE_HOME wins. A relative one is ignored like an unset one, and the path then
// comes from HOME. With neither there is no path, and the result is empty.
TEST(PortalToken, PathFollowsTheStateDirectory) {
  struct Case {
    const char* state;
    const char* home;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"/x/state", "/home/p", "/x/state/kovi/portal-restore-token"},
      {nullptr, "/home/p", "/home/p/.local/state/kovi/portal-restore-token"},
      {"relative", "/home/p", "/home/p/.local/state/kovi/portal-restore-token"},
      {nullptr, nullptr, ""},
  };
  // Copied into strings because setenv may invalidate what getenv returned. The environment
  // belongs to the whole process, so later tests would see the changes if they were not undone
  // below.
  std::string oldState = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    c.state ? ::setenv("XDG_STATE_HOME", c.state, 1) : ::unsetenv("XDG_STATE_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(restoreTokenPath(), c.path);
  }
  // An empty saved value stands for a variable that was not set, so it is removed again.
  oldState.empty() ? ::unsetenv("XDG_STATE_HOME") : ::setenv("XDG_STATE_HOME", oldState.c_str(), 1);
  oldHome.empty() ? ::unsetenv("HOME") : ::setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
}  // namespace kovi
