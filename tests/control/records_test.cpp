// How a socket's records are read and how those that wait fold.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "control/action.hpp"
#include "control/input_lane.hpp"
#include "control/picture_ask.hpp"
#include "desktop/input_bounds.hpp"

namespace kovi {
namespace {

// Checks how input records that wait for their turn fold together, and how the text of a socket
// message becomes a question, an action or both. The folding tests build records here, stamp them
// with arrival times and pass them to foldArrived, which changes the waiting queue in place and
// reports whether everything found room. The decoding tests hold decodeSocketRecord against a
// second reading through a Boost.JSON value and against decodeActionMsg, so most expectations are
// computed, not written out. The last test carries a decoded question on into pictureAsked. The
// tests share only constants, so they can run in any order.
actionMsg record(std::string action, double dx = 0, double dy = 0, std::string text = {}) {
  actionMsg m;
  m.Action = std::move(action);
  m.Dx = dx;
  m.Dy = dy;
  m.Text = std::move(text);
  return m;
}

// What one entry of the queue should look like after folding. The count of records grows when
// typed texts or scrolls join, but stays 1 for folded moves, so the move cases leave it at its
// default.
struct Waiting {
  std::string action;
  double dx = 0;
  double dy = 0;
  std::string text;
  std::size_t records = 1;
};

// A fixed time instead of a reading of the clock, so that arrival times can be compared exactly.
const InputClock::time_point t0{};

// Gives each record its own arrival, 1 ms apart and later than t0, so a test can tell which
// record's time was kept. The count starts again at 1 ms with every call.
std::vector<WaitingRecord> arriving(const std::vector<actionMsg>& records) {
  std::vector<WaitingRecord> out;
  for (std::size_t i = 0; i < records.size(); ++i) out.push_back({records[i], 1, t0 + std::chrono::milliseconds(i + 1)});
  return out;
}

TEST(FoldArrived, Table) {
  // One byte short of the most a typed record may hold: "y" still fits and fills it, so "z" has to
  // start a new record.
  const std::string longText(maxTypedBytes - 1, 'x');
  struct Case {
    const char* name;
    std::vector<actionMsg> waiting;  // already in the lane, as they folded
    std::vector<actionMsg> arrived;
    std::vector<Waiting> want;
  };
  // Truncation is toward zero and comes before the sum: scrolls of 3.8 and 2.2 give 3 + 2 = 5,
  // where adding first would give 6. Sideways steps of 0.6 and -0.4 both become 0, which lets
  // those scrolls fold as purely vertical ones. A run may reach 100 exactly, as 60 + 40 does, and
  // the next step opens another entry.
  const Case cases[] = {
      {"moves fold, each truncated first", {},
       {record("move", 1.7, -1.2), record("move", 2.9, 0.5), record("move", -0.9, -3.99)},
       {{"move", 3, -4}}},
      {"a move folds into the move waiting last", {record("move", 5, 5)}, {record("move", 1, -2)}, {{"move", 6, 3}}},
      {"a click between moves keeps them apart", {},
       {record("move", 1, 1), record("click"), record("move", 2, 2)},
       {{"move", 1, 1}, {"click"}, {"move", 2, 2}}},
      {"absolute moves keep the last place", {}, {record("move_at", 0.1, 0.2), record("move_at", 0.7, 0.3)},
       {{"move_at", 0.7, 0.3}}},
      {"absolute moves are not truncated", {}, {record("move_at", 0.5, 0.5)}, {{"move_at", 0.5, 0.5}}},
      {"typed texts join", {}, {record("type", 0, 0, "ab"), record("type", 0, 0, "c")},
       {{"type", 0, 0, "abc", 2}}},
      {"typed texts join up to one record's most", {record("type", 0, 0, longText)},
       {record("type", 0, 0, "y"), record("type", 0, 0, "z")},
       {{"type", 0, 0, longText + "y", 2}, {"type", 0, 0, "z"}}},
      {"same-way scrolls join, truncated", {}, {record("scroll", 0, 3.8), record("scroll", 0, 2.2)},
       {{"scroll", 0, 5, "", 2}}},
      {"a scroll the other way starts a run", {}, {record("scroll", 0, 3), record("scroll", 0, -2)},
       {{"scroll", 0, 3}, {"scroll", 0, -2}}},
      {"a run stops at its most steps", {}, {record("scroll", 0, 60), record("scroll", 0, 40), record("scroll", 0, 1)},
       {{"scroll", 0, 100, "", 2}, {"scroll", 0, 1}}},
      {"sideways scrolls do not fold", {}, {record("scroll", 1, 0), record("scroll", 1, 0)},
       {{"scroll", 1, 0}, {"scroll", 1, 0}}},
      {"a fraction of a sideways step is none", {}, {record("scroll", 0.6, 2), record("scroll", -0.4, 3)},
       {{"scroll", 0, 5, "", 2}}},
      {"clicks never fold", {}, {record("click"), record("click")}, {{"click"}, {"click"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<WaitingRecord> waiting;
    // These entries go in without passing through foldArrived, so a case must write them as they
    // would already stand, with moves in whole numbers.
    for (const auto& r : c.waiting) waiting.push_back({r, 1, t0});
    ASSERT_TRUE(foldArrived(waiting, arriving(c.arrived), InputLane::maxWaiting));
    // The sizes must agree before the loop below indexes both lists by the same i.
    ASSERT_EQ(waiting.size(), c.want.size());
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      SCOPED_TRACE(i);
      const WaitingRecord& got = waiting[i];
      EXPECT_EQ(got.record.Action, c.want[i].action);
      EXPECT_EQ(got.record.Dx, c.want[i].dx);
      EXPECT_EQ(got.record.Dy, c.want[i].dy);
      EXPECT_EQ(got.record.Text, c.want[i].text);
      EXPECT_EQ(got.records, c.want[i].records);
    }
  }
}

// A folded record keeps its first arrival, so that a swipe through a frozen
// desktop goes stale as a whole.
TEST(FoldArrived, FoldedKeepsFirstArrival) {
  std::deque<WaitingRecord> waiting;
  ASSERT_TRUE(foldArrived(waiting, arriving({record("move", 1, 1), record("move", 1, 1)}), 10));
  // Folding reaches across calls too: this move joins the entry left by the call before.
  ASSERT_TRUE(foldArrived(waiting, arriving({record("move", 1, 1)}), 10));
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].arrived, t0 + std::chrono::milliseconds(1));
}

// A record that arrived already stale is dropped alone: nothing folds into
// it, and it folds into nothing.
TEST(FoldArrived, LateRecordsFoldWithNone) {
  std::deque<WaitingRecord> waiting;
  std::vector<WaitingRecord> arrived = arriving({record("move", 1, 0), record("move", 2, 0), record("move", 4, 0)});
  // Without this mark the three moves would become one of 1 + 2 + 4 = 7; with it the last keeps
  // its own 4.
  arrived[1].late = true;
  ASSERT_TRUE(foldArrived(waiting, std::move(arrived), 10));
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_TRUE(waiting[1].late);
  EXPECT_EQ(waiting[2].record.Dx, 4);
}

// With room for two, the click and the move fill the lane. A further move still succeeds because
// it needs no new entry, and brings Dx to 1 + 2 = 3.
TEST(FoldArrived, FullLaneTakesOnlyWhatFolds) {
  std::deque<WaitingRecord> waiting;
  ASSERT_TRUE(foldArrived(waiting, arriving({record("click"), record("move", 1, 0)}), 2));
  EXPECT_TRUE(foldArrived(waiting, arriving({record("move", 2, 0)}), 2));
  // A refused batch is not undone: its move folds first, making Dx 4, and only then does the click
  // find no room. The caller gets false although part of the batch was taken.
  EXPECT_FALSE(foldArrived(waiting, arriving({record("move", 1, 0), record("click"), record("key")}), 2));
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[1].record.Dx, 4);
}

// What the secure session read with a JSON value before it read each record
// once: whether it is an object, and the question's fields.
struct ValueReading {
  bool object = false;
  // Set by the mere presence of a "get" key, even one holding null or a number.
  bool asks = false;
  bool media = false;
  std::string action;
  recordQuestion q;
};

// The reference for the decoder. Text that fails to parse, or parses to something other than an
// object, leaves every field at its default. Boost.JSON keeps the last of duplicate keys, so the
// decoder has to do the same.
ValueReading readAsValue(std::string_view bytes) {
  ValueReading out;
  boost::json::error_code ec;
  boost::json::value v = boost::json::parse(bytes, ec);
  if (ec || !v.is_object()) return out;
  out.object = true;
  const auto& o = v.as_object();
  out.media = o.contains("media");
  // An action that is not a string reads as empty, so "new_pairing_code" followed by a second
  // action of 3 leaves nothing.
  if (const auto* a = o.if_contains("action"); a && a->is_string()) out.action = a->as_string();
  const auto* get = o.if_contains("get");
  if (!get) return out;
  out.asks = true;
  auto text = [&](std::string_view key) {
    const auto* x = o.if_contains(key);
    return x && x->is_string() ? std::string(x->as_string()) : std::string();
  };
  // Doubles lose their fraction toward zero: 640.9 gives 640 and -3.5 gives -3. An integer that
  // fits only uint64 is neither kind tested here and gives 0, as do booleans and strings.
  auto number = [&](std::string_view key) -> int64_t {
    const auto* x = o.if_contains(key);
    if (!x) return 0;
    if (x->is_int64()) return x->as_int64();
    if (x->is_double()) return static_cast<int64_t>(x->as_double());
    return 0;
  };
  out.q.get = get->is_string() ? std::string(get->as_string()) : std::string();
  out.q.mon = text("mon");
  out.q.have = text("have");
  out.q.crop = text("crop");
  out.q.w = number("w");
  out.q.q = number("q");
  return out;
}

TEST(DecodeSocketRecord, ReadsAsValueAndRecordDid) {
  // Covers duplicate keys, keys nested or in another case, values of the wrong type, and broken
  // JSON. Keep doubles here within int64, since readAsValue casts them directly.
  const char* inputs[] = {
      R"({"get":"frame","mon":"1","w":640,"q":70,"have":"\"e1\""})",
      R"({"get":"frame","w":640.9,"q":-3.5})",
      R"({"get":"watch","mon":"1","w":768,"q":80,"crop":"576,324,768,432","crop":"1,2,3,4"})",
      R"({"get":"watch","crop":[1,2,3,4],"x":{"crop":"5,6,7,8"}})",
      R"({"get":"frame","w":18446744073709551615,"q":true,"mon":2,"have":null})",
      R"({"get":"frame","w":5,"w":"x","mon":"a","mon":"b","have":"a","have":{}})",
      R"({"get":"devices","get":"monitors"})",
      R"({"get":1,"action":"click"})",
      R"({"get":null})",
      R"({"GET":"devices","action":"click"})",
      R"({"action":"click","get":{"get":"devices"}})",
      R"({"x":{"get":"devices","w":3},"action":"key","key":"a"})",
      R"({"get":"frame","dx":"wrong type for a record"})",
      R"({"get":"update","mon":"\u00e9\ud83d\ude00"})",
      R"({"action":"move","dx":3,"dy":-2})",
      R"({"media":"seek","by":-5})",
      R"({"action":"disconnect_others","ACTION":"click"})",
      R"({"Action":"new_pairing_code"})",
      R"({"action":"new_pairing_code","action":3})",
      R"({"media":null,"get":"art","id":"a"})",
      R"({"x":{"media":"next"},"Media":"next"})",
      R"({"action":"type","text":"hi"})",
      R"({"dx":"3"})",
      R"([{"get":"devices"}])",
      R"("get")",
      "null",
      R"({"get":"devices")",
      R"({"get":"devices"} x)",
      "{\"get\":\"\xFF\"}",
      "",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    socketRecord got = decodeSocketRecord(input);
    ValueReading want = readAsValue(input);
    EXPECT_EQ(got.object, want.object);
    if (got.object) {
      EXPECT_EQ(got.media, want.media);
      EXPECT_EQ(got.actionText, want.action);
    }
    // A question counts even where another field has the wrong type for an action, as with the
    // text in "dx".
    ASSERT_EQ(got.question.has_value(), want.asks);
    if (got.question) {
      EXPECT_EQ(got.question->get, want.q.get);
      EXPECT_EQ(got.question->mon, want.q.mon);
      EXPECT_EQ(got.question->have, want.q.have);
      EXPECT_EQ(got.question->crop, want.q.crop);
      EXPECT_EQ(got.question->w, want.q.w);
      EXPECT_EQ(got.question->q, want.q.q);
    }
    // Whether a text makes an action at all is left to decodeActionMsg; the combined decoder only
    // has to agree with it, refusals included.
    auto action = decodeActionMsg(input);
    ASSERT_EQ(got.action.has_value(), action.has_value());
    if (action) {
      EXPECT_EQ(got.action->Action, action->Action);
      EXPECT_EQ(got.action->Dx, action->Dx);
      EXPECT_EQ(got.action->Text, action->Text);
    }
  }
}

// Beyond int64, where a cast is undefined, a question's number is held to
// its range.
TEST(DecodeSocketRecord, NumbersBeyondInt64AreHeldToIt) {
  auto got = decodeSocketRecord(R"({"get":"frame","w":1e300,"q":-4.5e61})");
  ASSERT_TRUE(got.question);
  EXPECT_EQ(got.question->w, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(got.question->q, std::numeric_limits<int64_t>::min());
}

TEST(PictureAsked, TheCropOrARefusal) {
  // Dereferences the question unchecked, so each text passed in must be an object with a "get"
  // key.
  auto asked = [](std::string_view json) { return pictureAsked(*decodeSocketRecord(json).question); };
  auto w = asked(R"({"get":"watch","mon":"1","w":768,"q":85,"crop":"576,320,768,440","have":"\"t-1\""})");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->mon, "1");
  EXPECT_EQ(w->width, 768);
  EXPECT_EQ(w->quality, 85);
  EXPECT_EQ(w->have, "\"t-1\"");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(w->crop, (Crop{576, 320, 768, 440}));
  // No crop, or an empty one: the whole display, at the defaults when unsaid.
  for (const char* whole : {R"({"get":"watch"})", R"({"get":"frame","crop":""})", R"({"get":"frame","crop":7})"}) {
    // A crop of 7 is not a string, so the question carries it as empty text, the same as a crop
    // left out.
    auto a = asked(whole);
    ASSERT_TRUE(a) << whole;
    EXPECT_EQ(a->crop, std::nullopt) << whole;
    // An unsaid width or quality arrives in the question as 0, and pictureAsked puts the default
    // in its place.
    EXPECT_EQ(a->width, defaultFrameWidth);
    EXPECT_EQ(a->quality, defaultFrameQuality);
  }
  // A refusal is an empty result, distinct from a result whose crop is empty, which means the
  // whole display. Refused here are a crop of three numbers, one whose third number is 0, and one
  // that starts below 0.
  for (const char* bad : {R"({"get":"watch","crop":"1,2,3"})", R"({"get":"watch","crop":"0,0,0,9"})",
                          R"({"get":"frame","crop":"-5,0,10,10"})"})
    EXPECT_FALSE(asked(bad)) << bad;
}

}  // namespace
}  // namespace kovi
