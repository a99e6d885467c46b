// The X11 clipboard's tools: which one is chosen, what it is asked, and
// what its answers become.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "backends/x11/clipboard.hpp"
#include "support/recording_runner.hpp"

namespace kovi {
namespace {

class X11Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/kovi-clip-tools-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void tool(const std::string& name) {
    std::ofstream(dir_ + "/" + name) << "#!/bin/sh\n";
    ::chmod((dir_ + "/" + name).c_str(), 0755);
  }
  std::string dir_;
  test::RecordingRunner runner;
};

TEST_F(X11Clipboard, XclipFirstThenXselElseTheToolIsMissing) {
  // With no tool in the directory a clipboard object is still made, and the error comes from get.
  EXPECT_EQ(x11Clipboard(dir_)->get(), std::unexpected(ClipError::missingTool));
  tool("xsel");
  runner.exchanges["--clipboard --input"] = "";
  runner.exchanges["--clipboard --output"] = "héllo";
  auto xsel = x11Clipboard(dir_);
  ASSERT_TRUE(xsel->set("héllo"));
  // One set makes two calls, the write and then the read that confirms it.
  auto calls = runner.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, dir_ + "/xsel");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--clipboard", "--input"}));
  EXPECT_EQ(calls[0].input, "héllo");
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"--clipboard", "--output"}));

  tool("xclip");
  // Without this, call 0 below would still be the one to xsel.
  runner.clear();
  runner.exchanges["-selection clipboard -out -target UTF8_STRING"] = "from xclip";
  EXPECT_EQ(x11Clipboard(dir_)->get(), "from xclip");
  EXPECT_EQ(runner.calls().at(0).program, dir_ + "/xclip");
}

TEST_F(X11Clipboard, TheToolsAnswersBecomeOutcomes) {
  tool("xclip");
  auto board = x11Clipboard(dir_);
  const std::string get = "-selection clipboard -out -target UTF8_STRING";
  struct Case {
    std::expected<std::string, std::string> answer;
    std::expected<std::string, ClipError> want;
  };
  // A failed run is told apart by its error text: an exit status counts as empty, too much output
  // as tooLarge, a kill as failed. The byte E9 with no continuation bytes after it is not valid
  // UTF-8, hence notText.
  for (const auto& c : std::vector<Case>{{"", std::unexpected(ClipError::empty)},
                                         {std::unexpected("exit status 1"), std::unexpected(ClipError::empty)},
                                         {std::unexpected("more than 1048576 bytes of output"), std::unexpected(ClipError::tooLarge)},
                                         {std::unexpected("killed after 2000 ms"), std::unexpected(ClipError::failed)},
                                         {"caf\xE9", std::unexpected(ClipError::notText)},
                                         {"ok ✓", "ok ✓"}}) {
    runner.exchanges[get] = c.answer;
    EXPECT_EQ(board->get(), c.want) << (c.answer ? *c.answer : c.answer.error());
  }
  // A set counts only once the clipboard reads it back.
  runner.exchanges["-selection clipboard -in"] = "";
  // The write itself succeeds here, but the text read back differs from "mine".
  runner.exchanges[get] = "someone else's";
  EXPECT_EQ(board->set("mine"), std::unexpected(ClipError::failed));
  runner.exchanges.erase("-selection clipboard -in");
  EXPECT_EQ(board->set("mine"), std::unexpected(ClipError::failed));
}

}  // namespace
}  // namespace kovi
