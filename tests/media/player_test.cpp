/*
 * Checks the pure functions behind the media card: cleaning text from a player, choosing the
 * active player and writing the JSON record. No bus or hub is involved; each case passes values in
 * and compares the result. The last test feeds hostile values through the record writer as a whole
 * and parses the output again, so cleaning, escaping and the number limits are tested together.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "media/player.hpp"

namespace kovi::media {
namespace {

// Control characters vanish, but what follows them stays as text: an escape byte goes and "[31m"
// remains. Newline, tab and carriage return each become a space. Every invalid byte gives one
// replacement character, so a character cut after two bytes gives two.
TEST(CleanText, KeepsTextAndDropsWhatCouldDriveTheScreen) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Blue Monday", "Blue Monday"},
      {"Sigur R\xC3\xB3s \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC", "Sigur R\xC3\xB3s \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC"},
      {std::string("a\0b", 3), "ab"},
      {"a\x1B[31mred", "a[31mred"},
      {"line\none\ttab\r", "line one tab "},
      {"del\x7F and c1 \xC2\x9B", "del and c1 "},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanText(c.in), c.out) << c.in;
}

TEST(CleanText, BoundsAMegabyteTitleOnACharacter) {
  std::string huge;
  while (huge.size() < 1024 * 1024) huge += "\xC3\xA9";  // é, two bytes each
  std::string out = cleanText(huge);
  // The 3 extra bytes are the ellipsis in UTF-8, added after the text has been cut to the limit.
  EXPECT_LE(out.size(), maxTextBytes + 3);
  EXPECT_TRUE(out.ends_with("\u2026"));
  std::string body = out.substr(0, out.size() - 3);
  // Every input character has two bytes, so an odd length would mean a split one.
  EXPECT_EQ(body.size() % 2, 0u) << "no character cut in half";
  EXPECT_EQ(cleanText("short", 5), "short");
  EXPECT_EQ(cleanText("longer", 5), "longe\u2026");
}

// Status matters only for "Playing"; among equals the higher changed count wins. In the fourth
// case b (3) beats a (2) while the paused c (9) is passed over, and in the last a stopped player
// beats a paused one, 4 to 3.
TEST(ActivePlayer, PlayingFirstElseTheLastChanged) {
  auto p = [](std::string name, std::string status, uint64_t changed) {
    PlayerInfo i;
    i.name = std::move(name);
    i.status = std::move(status);
    i.changed = changed;
    return i;
  };
  struct Case {
    std::vector<PlayerInfo> players;
    std::string active;
  } cases[] = {
      {{}, ""},
      {{p("a", "Paused", 1)}, "a"},
      {{p("a", "Paused", 5), p("b", "Playing", 1)}, "b"},
      {{p("a", "Playing", 2), p("b", "Playing", 3), p("c", "Paused", 9)}, "b"},
      {{p("a", "Stopped", 4), p("b", "Paused", 3)}, "a"},
  };
  for (const auto& c : cases) {
    const PlayerInfo* a = activePlayer(c.players);
    EXPECT_EQ(a ? a->name : "", c.active);
  }
}

TEST(MediaRecord, HostileMetadataStaysValidBoundedJson) {
  PlayerInfo p;
  // The quote tests the escaping; the bus prefix and the ".instance7" suffix must both be gone
  // from the record's player name.
  p.name = "org.mpris.MediaPlayer2.evil\"player.instance7";
  p.title = std::string(1024 * 1024, 'x') + "\"}";
  p.artist = "</script><script>alert(1)</script>\x01";
  p.album = "\xFF\xFE";
  // An unknown status falls back to "Stopped", a negative position to 0 and an absurd rate to 1.
  // The length is written in seconds, so 61'500'000 microseconds gives 61.5.
  p.status = "Rocking";
  p.lengthUs = 61'500'000;
  p.positionUs = -5;
  p.rate = 1e300;
  p.canSeek = true;
  std::string json = mediaRecord(true, &p, 1, "a1");
  EXPECT_LT(json.size(), 4096u);
  boost::system::error_code ec;
  auto v = boost::json::parse(json, ec);
  ASSERT_FALSE(ec) << json;
  const auto& m = v.at("media").as_object();
  EXPECT_EQ(m.at("player").as_string(), "evil\"player");
  EXPECT_EQ(m.at("artist").as_string(), "</script><script>alert(1)</script>");
  EXPECT_EQ(m.at("status").as_string(), "Stopped");
  EXPECT_EQ(m.at("length").as_double(), 61.5);
  EXPECT_EQ(m.at("position").as_double(), 0.0);
  EXPECT_EQ(m.at("rate").as_double(), 1.0);
  EXPECT_TRUE(m.at("canSeek").as_bool());
  EXPECT_EQ(m.at("art").as_string(), "a1");

  EXPECT_EQ(mediaRecord(false, nullptr, 0, ""), R"({"media":{"bus":false,"players":0}})");
}

}  // namespace
}  // namespace kovi::media
