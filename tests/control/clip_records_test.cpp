// The shared clipboard's records: a text in parts, what breaks it, and the
// answers of a clipboard that fails.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/json/parse.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "control/clip_records.hpp"
#include "support/recording_clipboard.hpp"

namespace kovi {
namespace {

std::string b64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string begin(size_t size) { return R"({"clip":"begin","size":)" + std::to_string(size) + R"(,"t":5})"; }
std::string part(std::string_view bytes) { return R"({"clip":"part","data":")" + b64(bytes) + R"(","t":6})"; }
const std::string set = R"({"clip":"set","t":7})";

// Every record's replies, in order: each one's clipboard call ends before
// the next record, as the page waits for a set's answer before its paste.
std::vector<std::string> feed(ClipFeed& clip, const std::vector<std::string>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    for (auto& reply : clip.take(r, [&](std::string later) { out.push_back(std::move(later)); })) out.push_back(std::move(reply));
    clip.settle();
  }
  return out;
}

TEST(ClipRecords, PartsMakeOneTextWhateverTheirCuts) {
  test::RecordingClipboard board;
  ClipFeed clip;
  // Cut inside a character: the parts are bytes, the whole is checked.
  const std::string text = "caf\xC3\xA9 \xF0\x9F\x8E\x89\nline two\t\"quoted\"";
  EXPECT_EQ(feed(clip, {begin(text.size()), part(text.substr(0, 4)), part(text.substr(4, 5)), part(text.substr(9)), set}),
            std::vector<std::string>{R"({"clip":{"set":)" + std::to_string(text.size()) + "}}"});
  ASSERT_EQ(board.sets(), std::vector<std::string>{text});
  // The same feed takes the next text afresh, and answers a get with the
  // clipboard's text escaped as JSON.
  EXPECT_EQ(feed(clip, {begin(2), part("ok"), set, R"({"clip":"get","t":8})"}),
            (std::vector<std::string>{R"({"clip":{"set":2}})", R"({"clip":{"text":"ok"}})"}));
  board.answer(text);
  auto got = feed(clip, {R"({"clip":"get"})"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(boost::json::parse(got[0]).at("clip").at("text").as_string(), text);
}

TEST(ClipRecords, FaultsAreToldOnceAndSetNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::string reply;
  };
  const std::string bad = R"({"clip":{"error":"bad","of":"set"}})";
  const std::vector<Case> cases = {
      {"not UTF-8", {begin(3), part("a\xFF" "b"), set}, R"({"clip":{"error":"not_text","of":"set"}})"},
      {"a lone surrogate's bytes", {begin(3), part("\xED\xA0\x80"), set}, R"({"clip":{"error":"not_text","of":"set"}})"},
      {"over the bound", {begin(maxClipBytes + 1), part("x"), set}, R"({"clip":{"error":"too_large","of":"set"}})"},
      {"more than announced", {begin(2), part("abc"), part("d"), set}, bad},
      {"less than announced", {begin(5), part("abc"), set}, bad},
      {"no begin", {part("abc"), set}, bad},
      {"not base64", {begin(3), R"({"clip":"part","data":"a$c="})", set}, bad},
      {"a size that is no count", {R"({"clip":"begin","size":-1})", part("a"), set}, bad},
      {"empty", {begin(0), set}, R"({"clip":{"error":"empty","of":"set"}})"},
  };
  for (const auto& c : cases) {
    test::RecordingClipboard board;
    ClipFeed clip;
    EXPECT_EQ(feed(clip, c.records), std::vector<std::string>{c.reply}) << c.what;
    EXPECT_TRUE(board.sets().empty()) << c.what;
    // A fault leaves nothing behind: the next text goes through.
    EXPECT_EQ(feed(clip, {begin(1), part("z"), set}), std::vector<std::string>{R"({"clip":{"set":1}})"}) << c.what;
  }
}

TEST(ClipRecords, TheDesktopsRefusalsReachThePage) {
  test::RecordingClipboard board;
  ClipFeed clip;
  for (auto [error, name] : {std::pair{ClipError::unsupported, "unsupported"}, {ClipError::missingTool, "missing_tool"},
                             {ClipError::empty, "empty"}, {ClipError::notText, "not_text"},
                             {ClipError::tooLarge, "too_large"}, {ClipError::failed, "failed"}}) {
    board.answer(std::unexpected(error));
    EXPECT_EQ(feed(clip, {R"({"clip":"get"})"}),
              std::vector<std::string>{std::string(R"({"clip":{"error":")") + name + R"(","of":"get"}})"});
    board.failSets(error);
    EXPECT_EQ(feed(clip, {begin(1), part("a"), set}),
              std::vector<std::string>{std::string(R"({"clip":{"error":")") + name + R"(","of":"set"}})"});
  }
  // One call at a time: while a get waits for the desktop, the next is told so.
  {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    board.answer(std::string("slow"));
    std::vector<std::string> later;
    board.onGet([&] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
    });
    EXPECT_TRUE(clip.take(R"({"clip":"get"})", [&](std::string r) { later.push_back(std::move(r)); }).empty());
    EXPECT_EQ(clip.take(R"({"clip":"get"})", [&](std::string r) { later.push_back(std::move(r)); }),
              std::vector<std::string>{R"({"clip":{"error":"busy","of":"get"}})"});
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    clip.settle();
    board.onGet({});
    EXPECT_EQ(later, std::vector<std::string>{R"({"clip":{"text":"slow"}})"});
  }
  // Nothing installed: the desktop has no clipboard for this program.
  setClipboard(nullptr);
  EXPECT_EQ(feed(clip, {R"({"clip":"get"})"}), std::vector<std::string>{R"({"clip":{"error":"unsupported","of":"get"}})"});
}

}  // namespace
}  // namespace kovi
