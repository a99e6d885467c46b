// The shared clipboard against the real program on a real X server: a text
// from the page is what `xclip -o` reads, a text set with xclip is what the
// page gets, and what is not text, too long or not sealed is refused.
#include <signal.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "clip_records_on.hpp"
#include "control_env.hpp"
#include "support/child_process.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> xclipOut(const std::string& display) {
  RunResult r = runProgram({"/usr/bin/xclip", "-selection", "clipboard", "-out"}, {{"DISPLAY", display}}, 5s);
  if (r.status != 0) return std::nullopt;
  return r.out;
}

// xclip stays behind serving the text: in a session of its own, which the
// run's end does not kill, and with streams that do not hold the run.
bool xclipIn(const std::string& display, const std::string& file) {
  return runProgram({"/bin/sh", "-c", "setsid /usr/bin/xclip -selection clipboard -in < \"$1\" >/dev/null 2>&1", "sh", file},
                    {{"DISPLAY", display}}, 5s)
             .status == 0;
}

std::string writeTemp(const std::string& bytes) {
  char tmpl[] = "/tmp/kovi-clip-XXXXXX";
  ::close(::mkstemp(tmpl));
  std::ofstream(tmpl, std::ios::binary) << bytes;
  return tmpl;
}

class ClipX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { env_ = new ControlEnv(); }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(env_->ready()) << env_->why(); }
  static inline ControlEnv* env_ = nullptr;
};

TEST_F(ClipX11, TextGoesBothWays) {
  Page page;
  ASSERT_TRUE(page.pair(env_->token()));
  // Longer than one record and than X's own request: it crosses in parts,
  // and xclip serves it incrementally.
  std::string text;
  while (text.size() < 300'000) text += "Grüße, 世界 🎉 line " + std::to_string(text.size()) + "\n";
  sendClipText(page, text);
  auto done = clipAnswer(page);
  ASSERT_TRUE(done);
  EXPECT_EQ(boost::json::serialize(*done), R"({"set":)" + std::to_string(text.size()) + "}");
  EXPECT_EQ(xclipOut(env_->display()), text);

  const std::string laptops = "copied on the laptop: \"ünïcödé\"\ttab\n";
  std::string file = writeTemp(laptops);
  ASSERT_TRUE(xclipIn(env_->display(), file));
  ::unlink(file.c_str());
  ASSERT_TRUE(waitFor([&] { return xclipOut(env_->display()) == laptops; }));
  page.sendRecord(R"({"clip":"get","t":2})");
  auto got = clipAnswer(page);
  ASSERT_TRUE(got);
  EXPECT_EQ(clipField(*got, "text"), laptops);
}

TEST_F(ClipX11, WhatIsNotTextOrTooLongIsRefusedAndLeavesTheClipboard) {
  Page page;
  ASSERT_TRUE(page.pair(env_->token()));
  const std::string kept = "kept as it was";
  sendClipText(page, kept);
  ASSERT_TRUE(clipAnswer(page));
  ASSERT_EQ(xclipOut(env_->display()), kept);

  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  for (const Case& c : {Case{"not UTF-8", std::string("Latin-1 caf\xE9"), "not_text"},
                        Case{"over 1 MiB", std::string((1 << 20) + 1, 'x'), "too_large"}}) {
    sendClipText(page, c.text);
    auto answer = clipAnswer(page);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(clipField(*answer, "error"), c.error) << c.what;
    EXPECT_EQ(clipField(*answer, "of"), "set") << c.what;
    EXPECT_EQ(xclipOut(env_->display()), kept) << c.what;
  }

  // The laptop's side the same: bytes that are not UTF-8, and more than the bound.
  for (const Case& c : {Case{"not UTF-8", std::string("\xFF\xFE on the laptop"), "not_text"},
                        Case{"over 1 MiB", std::string((1 << 20) + 4096, 'y'), "too_large"}}) {
    std::string file = writeTemp(c.text);
    ASSERT_TRUE(xclipIn(env_->display(), file)) << c.what;
    ::unlink(file.c_str());
    ASSERT_TRUE(waitFor([&] { return xclipOut(env_->display()) == c.text; })) << c.what;
    page.sendRecord(R"({"clip":"get","t":3})");
    auto answer = clipAnswer(page);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(clipField(*answer, "error"), c.error) << c.what;
    EXPECT_FALSE(answer->contains("text")) << c.what;
  }
  // The session goes on.
  page.sendRecord(R"({"action":"ping","t":4})");
  EXPECT_EQ(page.receiveJson(), R"({"ack":"ping"})");
}

// An owner of the selection that never answers (stopped) holds up the
// clipboard's tool, not the session: a ping sent after the get is answered
// first, and the get is answered as failed once the tool's limit is out.
TEST_F(ClipX11, AStuckOwnerHoldsUpOnlyTheClipboard) {
  std::string file = writeTemp("owned by a stuck client");
  // In the foreground (-quiet), so that the child is the owner itself.
  ChildProcess owner({.argv = {"/bin/sh", "-c", "exec /usr/bin/xclip -quiet -selection clipboard -in < \"$1\"", "sh", file},
                      .env = std::vector<std::string>{"DISPLAY=" + env_->display(), "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(owner.started());
  ASSERT_TRUE(waitFor([&] { return xclipOut(env_->display()) == "owned by a stuck client"; }));
  ::unlink(file.c_str());
  ::kill(owner.pid(), SIGSTOP);
  Page page;
  ASSERT_TRUE(page.pair(env_->token()));
  page.sendRecord(R"({"clip":"get","t":1})");
  page.sendRecord(R"({"action":"ping","t":2})");
  EXPECT_EQ(page.receiveJson(), R"({"ack":"ping"})");
  auto got = clipAnswer(page);
  owner.kill();
  ASSERT_TRUE(got);
  EXPECT_EQ(boost::json::serialize(*got), R"({"error":"failed","of":"get"})");
}

TEST_F(ClipX11, ThePlainSocketIsRefused) {
  const std::string before = "before the plain socket";
  {
    Page page;
    ASSERT_TRUE(page.pair(env_->token()));
    sendClipText(page, before);
    ASSERT_TRUE(clipAnswer(page));
  }
  Connection c;
  c.send(upgradeRequest(env_->token()));
  std::string want = switchingReply("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  ASSERT_EQ(c.read(want.size()), want);
  c.send(wsFrameBytes(0x81, R"({"clip":"begin","size":5})"));
  c.send(wsFrameBytes(0x81, R"({"clip":"part","data":"cGxhaW4="})"));
  c.send(wsFrameBytes(0x81, R"({"clip":"set"})"));
  c.send(wsFrameBytes(0x81, R"({"clip":"get"})"));
  const std::string refused = R"({"clip":{"error":"secure_only","of":"clip"}})";
  for (int i = 0; i < 4; ++i) {
    ServerFrame f = readServerFrame(c);
    EXPECT_EQ(f.first, 0x81);
    EXPECT_EQ(f.payload, refused) << i;
  }
  EXPECT_EQ(xclipOut(env_->display()), before);
}

}  // namespace
}  // namespace kovi::test
