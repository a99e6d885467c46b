// Frames, the stand-by picture and "/frame" against a scripted screen.
#include "screen/frame.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "core/state.hpp"
#include "decode.hpp"
#include "fake_screen_source.hpp"
#include "screen/jpeg.hpp"
#include "screen/standby.hpp"

namespace kovi {
namespace {

using test::decodeJPEG;
using test::FakeScreenSource;
using test::Picture;
using test::ScopedScreenSource;

constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
constexpr int64_t i64min = std::numeric_limits<int64_t>::min();
// Decoded colours are compared with this within a tolerance, because JPEG does not keep exact
// values.
const Picture::Color background{20, 20, 28};
const Picture::Color ink{221, 221, 238};

// Eight threads ask at once and the addresses are compared, not just the contents: callers must
// share one string instead of getting a copy built for them.
TEST(Standby, SameBytesForConcurrentFirstUse) {
  std::vector<std::future<const std::string*>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [] { return &placeholderJPEG(); }));
  const std::string* first = calls[0].get();
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
  EXPECT_EQ(placeholderJPEG(), *first);
  EXPECT_FALSE(first->empty());
}

TEST(Standby, BackgroundAndTextOnTheBaseline) {
  auto pic = decodeJPEG(placeholderJPEG());
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 960);
  EXPECT_EQ(pic->height, 540);
  // The four corners and a point above and below the line of text must show plain background.
  for (auto [x, y] : {std::pair{0, 0}, {959, 0}, {0, 539}, {959, 539}, {480, 100}, {480, 400}})
    EXPECT_TRUE(pic->near(x, y, background, 3)) << x << "," << y;
  // Ink lies only in the text's cells: x 40.. for 46 glyphs, rows 239..251.
  int inkInside = 0, inkOutside = 0;
  // The 46 glyphs are 7 pixels wide and end at 40 + 322 = 362. The bounds allow 2 more pixels on
  // the sides because JPEG spreads edges a little. A green value of 150 lies well between the
  // background's 20 and the ink's 221.
  for (int y = 0; y < 540; ++y)
    for (int x = 0; x < 960; ++x) {
      bool bright = pic->at(x, y).g > 150;
      bool inCells = x >= 38 && x < 40 + 46 * 7 + 2 && y >= 237 && y <= 253;
      (inCells ? inkInside : inkOutside) += bright;
    }
  EXPECT_GT(inkInside, 300);
  EXPECT_EQ(inkOutside, 0);
  // Somewhere in the first glyph ("K") the colour is the text colour.
  bool found = false;
  // The tolerance is as wide as 40 because compression dulls strokes that are only a pixel or so
  // thick. One matching pixel is enough.
  for (int y = 239; y <= 250 && !found; ++y)
    for (int x = 40; x < 47 && !found; ++x) found = pic->near(x, y, ink, 40);
  EXPECT_TRUE(found);
}

// The painted cells of one line of text, as strings of '#' and '.'.
std::vector<std::string> render(std::string_view text, int cells) {
  int w = cells * 7, h = 13;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
  drawText(px.data(), w * 4, w, h, 0, 11, text, 255, 255, 255);
  std::vector<std::string> out(static_cast<size_t>(cells), std::string());
  for (int c = 0; c < cells; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 7; ++x) out[c] += px[(static_cast<size_t>(y) * w + c * 7 + x) * 4] ? '#' : '.';
  return out;
}

TEST(Text, OneReplacementGlyphPerCharacter) {
  // A control character has no glyph of its own, so what it draws serves as the replacement sample
  // for the comparisons below.
  std::string replacement = render("\x01", 1)[0];
  std::string a = render("A", 1)[0];
  std::string g = render("g", 1)[0];
  EXPECT_NE(replacement, a);
  EXPECT_NE(a, std::string(91, '.'));
  // The descender of "g" reaches the rows below the baseline.
  EXPECT_NE(g.substr(7 * 11), std::string(14, '.'));
  EXPECT_EQ(render(" ", 1)[0], std::string(91, '.'));
  // A three-byte dash, a two-byte letter, a four-byte emoji, a stray
  // continuation byte and a truncated sequence: one glyph each.
  auto cells = render("A\xe2\x80\x94" "A\xc3\xa9" "A\xf0\x9f\x98\x80" "A\x80" "A\xe2\x80", 10);
  for (int i : {0, 2, 4, 6, 8}) EXPECT_EQ(cells[i], a) << i;
  for (int i : {1, 3, 5, 7, 9}) EXPECT_EQ(cells[i], replacement) << i;
}

struct Size {
  int w, h;
  bool operator==(const Size&) const = default;
};
// An undecodable picture gives -1 by -1, which equals no expected size, so a bad JPEG fails the
// comparison instead of crashing the test.
Size sizeOf(const std::string& jpeg) {
  auto pic = decodeJPEG(jpeg);
  return pic ? Size{pic->width, pic->height} : Size{-1, -1};
}

TEST(CaptureFrame, WorkedSizes) {
  // The fake is declared before the object that installs it, and is therefore destroyed after it.
  FakeScreenSource fake;
  ScopedScreenSource use(fake);
  struct Case {
    std::vector<std::optional<Rect>> displays;
    const char* selector;
    int64_t width;
    Size want;
  };
  // The width is raised to at least 320 and then limited to the source's own, so a 200-pixel
  // display stays at 200 and 1920 asked of a 1280-pixel one gives 1280. The height is scaled and
  // rounded down: 768 * 960 / 1366 = 539.7 gives 539, and 3 * 500 / 1000 = 1.5 gives 1. The
  // extreme widths show that clamping comes before arithmetic that could overflow.
  const Case cases[] = {
      {{Rect{0, 0, 1920, 1080}}, "", 960, {960, 540}},
      {{Rect{0, 0, 1366, 768}}, "", 960, {960, 539}},
      {{Rect{0, 0, 1280, 1024}}, "", 1920, {1280, 1024}},
      {{Rect{0, 0, 1920, 1080}, Rect{1920, 0, 3840, 1080}}, "all", 960, {960, 270}},
      {{Rect{0, 0, 1920, 1080}, Rect{1920, 0, 3840, 1080}}, "2", 960, {960, 540}},
      {{Rect{0, 0, 1920, 1080}}, "", 1, {320, 180}},
      {{Rect{0, 0, 1920, 1080}}, "", 100, {320, 180}},
      {{Rect{0, 0, 1920, 1080}}, "", -5, {320, 180}},
      {{Rect{0, 0, 1920, 1080}}, "", i64min, {320, 180}},
      {{Rect{0, 0, 1920, 1080}}, "", 99999, {1920, 1080}},
      {{Rect{0, 0, 1920, 1080}}, "", i64max, {1920, 1080}},
      {{Rect{0, 0, 200, 100}}, "", 1, {200, 100}},  // narrower than the floor
      {{Rect{0, 0, 1000, 3}}, "", 500, {500, 1}},
  };
  for (const Case& c : cases) {
    // The fake is already installed, so replacing its list is enough to change the screen for the
    // next capture.
    fake.displays = c.displays;
    EXPECT_EQ(sizeOf(captureFrame(c.selector, c.width, 52)), c.want)
        << c.selector << " w=" << c.width << " on " << c.displays[0]->maxX;
  }
}

TEST(CaptureFrame, QualityIsClamped) {
  FakeScreenSource fake;
  fake.displays = {Rect{0, 0, 640, 360}};
  ScopedScreenSource use(fake);
  // These two are the ends of the quality range; values beyond them must give the very same bytes.
  // The size comparisons at the end show that quality does have an effect inside the range,
  // without which the equalities would prove nothing.
  std::string q30 = captureFrame("", 640, 30), q90 = captureFrame("", 640, 90);
  EXPECT_EQ(captureFrame("", 640, 1), q30);
  EXPECT_EQ(captureFrame("", 640, -9), q30);
  EXPECT_EQ(captureFrame("", 640, i64min), q30);
  EXPECT_EQ(captureFrame("", 640, 100), q90);
  EXPECT_EQ(captureFrame("", 640, i64max), q90);
  EXPECT_LT(q30.size(), captureFrame("", 640, 52).size());
  EXPECT_LT(captureFrame("", 640, 52).size(), q90.size());
}

TEST(CaptureFrame, CapturesInRootCoordinates) {
  FakeScreenSource fake;
  // The first display the server lists lies right of the root origin.
  fake.displays = {Rect{1280, 0, 3200, 1080}, Rect{0, 0, 1280, 1024}};
  ScopedScreenSource use(fake);
  captureFrame("1", 960, 52);
  captureFrame("2", 960, 52);
  captureFrame("all", 960, 52);
  // Display 1 is captured at its root position of 1280, not at the 0 it has in the display list.
  // The union reaches from root x 0 to 3200 and down to 1080, the taller of the two.
  EXPECT_EQ(fake.captures(), (std::vector<Rect>{{1280, 0, 3200, 1080}, {0, 0, 1280, 1024}, {0, 0, 3200, 1080}}));

  // The picture is that of display 2's own pixels: the fake paints blue =
  // root x (low byte), green = root y.
  auto pic = decodeJPEG(captureFrame("2", 1280, 90));
  ASSERT_TRUE(pic);
  ASSERT_EQ(pic->width, 1280);
  // Display 2 starts at the root origin and is not scaled, so picture and root coordinates agree.
  // Blue holds just the low byte of x: 1100 gives 1100 - 1024 = 76. The points keep clear of
  // multiples of 256, where blue jumps from 255 to 0.
  for (auto [x, y] : {std::pair{20, 30}, {100, 200}, {1100, 60}})
    EXPECT_TRUE(pic->near(x, y, {0x80, y & 255, x & 255}, 12)) << x << "," << y;
}

TEST(CaptureFrame, StandbyOnEveryFailure) {
  FakeScreenSource fake;
  ScopedScreenSource use(fake);
  fake.displays = {Rect{0, 0, 1920, 1080}};
  // With a working display list and a failing capture, the result must be the stand-by picture for
  // a single display and for the union alike.
  fake.captureFails = true;
  EXPECT_EQ(captureFrame("", 960, 52), placeholderJPEG());
  EXPECT_EQ(captureFrame("all", 320, 90), placeholderJPEG());
  fake.captureFails = false;

  // Display 1's bounds query failed: a zero-size capture.
  fake.displays = {std::nullopt, Rect{0, 0, 1920, 1080}};
  EXPECT_EQ(captureFrame("1", 960, 52), placeholderJPEG());
  // Too flat to have a height at the target width.
  fake.displays = {Rect{0, 0, 4000, 1}};
  EXPECT_EQ(captureFrame("", 960, 52), placeholderJPEG());
  // Wider than JPEG allows.
  fake.displays = {Rect{0, 0, 70000, 2}};
  EXPECT_EQ(captureFrame("", 99999, 52), placeholderJPEG());
}

TEST(CaptureFrame, ConcurrentRequestsNeverCaptureTogether) {
  FakeScreenSource fake;
  fake.displays = {Rect{0, 0, 800, 600}};
  // Slowing captures to 20 ms makes the six requests overlap, so a missing lock would show up as a
  // concurrent count above 1. Six captures are expected because this fake sets no stamp, and
  // without one no frame is reused.
  fake.captureDelay = std::chrono::milliseconds(20);
  ScopedScreenSource use(fake);
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 6; ++i)
    calls.push_back(std::async(std::launch::async, [] { return captureFrame("", 400, 52); }));
  // The parentheses around the Size keep the macro from splitting its argument at the comma.
  for (auto& c : calls) EXPECT_EQ(sizeOf(c.get()), (Size{400, 300}));
  EXPECT_EQ(fake.captures().size(), 6u);
  EXPECT_EQ(fake.maxConcurrentCaptures(), 1);
}

// Calls the handler directly, with no socket or server. The query is given both inside the request
// target and on its own, as the Exchange takes path and query separately. An empty ifNoneMatch
// sends no such header.
std::optional<Response> callFrame(const std::string& query, const std::string& ifNoneMatch = "") {
  Request req{http::verb::get, "/frame?" + query, 11};
  if (!ifNoneMatch.empty()) req.set(http::field::if_none_match, ifNoneMatch);
  Exchange ex(req, "/frame", query, boost::asio::ip::make_address("192.168.1.5"), false);
  return handleFrame(ex);
}

TEST(HandleFrame, RefusesWithoutTokenAndCapturesNothing) {
  pairingToken = "Tok_en-123";
  FakeScreenSource fake;
  fake.displays = {Rect{0, 0, 640, 480}};
  ScopedScreenSource use(fake);
  // The third value differs from the token in case alone and the fourth lacks its last character,
  // so the comparison must be exact and over the full length.
  for (const char* bad : {"", "w=960", "token=TOK_EN-123", "token=Tok_en-12"}) {
    auto res = callFrame(bad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result(), http::status::forbidden);
    EXPECT_EQ(res->body(), "forbidden\n");
  }
  // The token has to be checked before the screen is touched; a refused request must cost no
  // capture.
  EXPECT_TRUE(fake.captures().empty());
}

TEST(HandleFrame, ReadsWidthQualityAndDisplay) {
  pairingToken = "Tok_en-123";
  FakeScreenSource fake;
  fake.displays = {Rect{0, 0, 1600, 900}, Rect{1600, 0, 2400, 600}};
  ScopedScreenSource use(fake);
  struct Case {
    std::string query;
    std::string mon;
    int64_t w, q;
  };
  // Zero, empty and unreadable numbers fall back to 960 and 52, while negative and huge ones are
  // passed on for captureFrame to clamp. That is why "w=0" gives the default width but "w=-5"
  // gives the smallest one. Of repeated parameters the first counts, and numbers too large for 64
  // bits saturate.
  const Case cases[] = {
      {"", "", 960, 52},
      {"w=0&q=0", "", 960, 52},
      {"w=abc&q=abc", "", 960, 52},
      {"w=&q=", "", 960, 52},
      {"w=%20640&q=60%20", "", 960, 52},  // spaces are not numbers
      {"w=640&q=60", "", 640, 60},
      {"w=%2B640&q=+60", "", 640, 52},    // "+" in a query is a space
      {"w=640&w=320&q=70&q=80", "", 640, 70},
      {"w=100", "", 100, 52},
      {"w=-5&q=-5", "", -5, -5},
      {"w=99999999999999999999&q=-99999999999999999999", "", i64max, i64min},
      {"q=1", "", 960, 1},
      {"q=100&w=1600", "", 1600, 100},
      {"mon=2&mon=1&w=500", "2", 500, 52},
      {"mon=all&t=12345", "all", 960, 52},
      {"mon=", "", 960, 52},
  };
  for (const Case& c : cases) {
    auto res = callFrame("token=Tok_en-123&" + c.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result(), http::status::ok) << c.query;
    EXPECT_EQ((*res)[http::field::content_type], "image/jpeg");
    EXPECT_EQ((*res)[http::field::cache_control], "no-store");
    EXPECT_EQ((*res)[http::field::content_length], std::to_string(res->body().size()));
    // The handler's reading of the query is checked through its effect: the body must match, byte
    // for byte, a direct call with the expected values. This relies on equal pixels and settings
    // encoding to equal bytes.
    EXPECT_TRUE(res->body() == captureFrame(c.mon, c.w, c.q)) << c.query;
  }
}

TEST(HandleFrame, StandbyWhateverWidthAndQuality) {
  pairingToken = "Tok_en-123";
  FakeScreenSource fake;
  fake.displays = {Rect{0, 0, 1920, 1080}};
  fake.captureFails = true;
  ScopedScreenSource use(fake);
  for (const char* q : {"", "w=320&q=30", "w=1920&q=90", "w=abc&mon=all"}) {
    auto res = callFrame(std::string("token=Tok_en-123&") + q);
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->body() == placeholderJPEG()) << q;
  }
  // Even after requests for widths of 320 and 1920 the stand-by picture has its own fixed size.
  EXPECT_EQ(sizeOf(placeholderJPEG()), (Size{960, 540}));
}

// Stamps are process-wide in real sources; these tests take numbers of
// their own far from theirs.
TEST(KeptFrames, ServedWithoutCapturingWhileTheStampHolds) {
  FakeScreenSource fake;
  fake.displays = {Rect{0, 0, 1280, 720}, Rect{1280, 0, 2560, 720}};
  fake.stamp = 1'000'001;
  ScopedScreenSource use(fake);
  Frame first = frameFor("1", 640, 52);
  Frame again = frameFor("1", 640, 52);
  EXPECT_EQ(fake.captures().size(), 1u);
  // Comparing pointers shows that the kept picture itself is handed out, not an equal copy or a
  // second encoding.
  EXPECT_EQ(again.jpeg.get(), first.jpeg.get());
  EXPECT_EQ(again.etag, first.etag);

  // Another display, width or quality is a frame of its own.
  Frame other = frameFor("2", 640, 52);
  Frame wider = frameFor("1", 960, 52);
  Frame finer = frameFor("1", 640, 80);
  // One capture for the first frame and one for each of the three variants makes 4. The display,
  // width and quality all belong to what identifies a kept frame.
  EXPECT_EQ(fake.captures().size(), 4u);
  for (const Frame* f : {&other, &wider, &finer}) EXPECT_NE(f->etag, first.etag);
  EXPECT_EQ(frameFor("1", 640, 52).jpeg.get(), first.jpeg.get());  // still kept beside them
  EXPECT_EQ(fake.captures().size(), 4u);

  // A new stamp captures again; the same bytes keep their tag.
  fake.stamp = 1'000'002;
  Frame after = frameFor("1", 640, 52);
  EXPECT_EQ(fake.captures().size(), 5u);
  EXPECT_EQ(after.etag, first.etag);
  EXPECT_TRUE(*after.jpeg == *first.jpeg);
}

TEST(KeptFrames, EverySourceThatCannotTellIsCapturedEachTime) {
  FakeScreenSource fake;
  fake.displays = {Rect{0, 0, 1280, 720}};
  ScopedScreenSource use(fake);
  Frame a = frameFor("", 640, 52);
  Frame b = frameFor("", 640, 52);
  // The stamp is left unset here, so the source can't say whether the screen changed, and a second
  // capture is needed even though nothing did.
  EXPECT_EQ(fake.captures().size(), 2u);
  EXPECT_EQ(a.etag, b.etag);  // same pixels, same bytes, same tag

  // Different bytes, a different tag; the stand-by picture has one of its own.
  fake.displays = {Rect{0, 0, 1282, 720}};
  Frame c = frameFor("", 640, 52);
  EXPECT_NE(c.etag, a.etag);
  fake.captureFails = true;
  Frame standby = frameFor("", 640, 52);
  EXPECT_TRUE(*standby.jpeg == placeholderJPEG());
  EXPECT_NE(standby.etag, c.etag);
  // The stand-by tag follows the picture and not the request, so a client that changes width or
  // quality during an outage need not load it again.
  EXPECT_EQ(frameFor("", 960, 90).etag, standby.etag);
}

TEST(KeptFrames, EtagMatching) {
  const std::string tag = "\"abc-7\"";
  struct Case {
    const char* header;
    bool match;
  };
  // The quotes are part of the tag, so an unquoted or half-quoted value doesn't match. List
  // entries are compared whole, with surrounding spaces and a weak "W/" mark ignored, and "abc-70"
  // must not match merely because it begins alike.
  const Case cases[] = {
      {"\"abc-7\"", true},        {"W/\"abc-7\"", true},  {"\"x\", \"abc-7\"", true},
      {"\"x\",\"abc-7\"", true},   {"*", true},              {" \"abc-7\" ", true},
      {"\"abc-8\"", false},       {"abc-7", false},         {"\"abc-7", false},
      {"\"abc-70\"", false},      {"", false},              {"\"x\", abc-7", false},
  };
  for (const Case& c : cases) EXPECT_EQ(etagMatches(c.header, tag), c.match) << c.header;
}

TEST(HandleFrame, UnchangedFrameIsNotModified) {
  pairingToken = "Tok_en-123";
  FakeScreenSource fake;
  fake.displays = {Rect{0, 0, 1280, 720}};
  fake.stamp = 1'000'101;
  ScopedScreenSource use(fake);
  auto first = callFrame("token=Tok_en-123&w=640");
  ASSERT_TRUE(first);
  // Copied into a string of its own, because the header lookup gives a view into the response.
  std::string tag((*first)[http::field::etag]);
  ASSERT_FALSE(tag.empty());

  auto same = callFrame("token=Tok_en-123&w=640", tag);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->result(), http::status::not_modified);
  EXPECT_TRUE(same->body().empty());
  EXPECT_EQ((*same)[http::field::etag], tag);
  EXPECT_EQ((*same)[http::field::cache_control], "no-store");
  // The second request was answered from the kept frame: with the stamp unchanged, even the
  // comparison of tags needs no new capture.
  EXPECT_EQ(fake.captures().size(), 1u);

  // A changed screen, another display's tag, or a wrong token: no 304.
  fake.stamp = 1'000'102;
  fake.displays = {Rect{0, 0, 1280, 720}, Rect{1280, 0, 2560, 720}};
  auto other = callFrame("token=Tok_en-123&w=640&mon=2", tag);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->result(), http::status::ok);
  EXPECT_NE((*other)[http::field::etag], tag);
  // The tag is one the server really gave out, yet the reply is 403 and not 304, so the token is
  // checked before the tag.
  auto refused = callFrame("token=nope&w=640", tag);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result(), http::status::forbidden);
}

TEST(Crop, ParsesOnlyFourPlainDecimals) {
  struct Case {
    const char* text;
    std::optional<Crop> want;
  };
  const Case cases[] = {
      {"0,0,1920,1080", Crop{0, 0, 1920, 1080}},
      {"576,324,768,432", Crop{576, 324, 768, 432}},
      {"007,0,1,1", Crop{7, 0, 1, 1}},
      {"999999,0,1,1", Crop{999999, 0, 1, 1}},
      {"1000000,0,1,1", std::nullopt},  // more digits than any display
      {"0,0,0,10", std::nullopt},
      {"0,0,10,0", std::nullopt},
      {"-1,0,10,10", std::nullopt},
      {"0,0,10", std::nullopt},
      {"0,0,10,10,", std::nullopt},
      {"0,0,10,10,5", std::nullopt},
      {"0,,10,10", std::nullopt},
      {" 0,0,10,10", std::nullopt},
      {"0,0,1e3,10", std::nullopt},
      {"0x1,0,10,10", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCrop(c.text), c.want) << c.text;
}

// The region a picture names in its JPEG comment; "" without one.
std::string commentOf(const std::string& jpeg) {
  for (std::size_t i = 2; i + 4 <= jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[i]) != 0xFF) return "";
    auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    std::size_t len = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
    if (marker == 0xFE) return jpeg.substr(i + 4, len - 2);
    if (marker == 0xDA) return "";
    i += 2 + len;
  }
  return "";
}

TEST(CaptureFrame, CropsHeldInsideTheDisplayAtMostAtItsOwnPixels) {
  FakeScreenSource fake;
  // Display 2 lies right of display 1 on the root.
  fake.displays = {Rect{0, 0, 1920, 1080}, Rect{1920, 0, 3200, 1024}};
  ScopedScreenSource use(fake);
  struct Case {
    const char* selector;
    Crop crop;
    int64_t width;
    Rect captured;
    Size size;
    const char* comment;
  };
  const Case cases[] = {
      // A 2.5x zoom's view at the display's own resolution, and asked larger.
      {"1", {576, 324, 768, 432}, 768, {576, 324, 1344, 756}, {768, 432}, "576,324,768,432/1920,1080"},
      {"1", {576, 324, 768, 432}, 4000, {576, 324, 1344, 756}, {768, 432}, "576,324,768,432/1920,1080"},
      {"1", {576, 324, 768, 432}, 384, {576, 324, 1344, 756}, {384, 216}, "576,324,768,432/1920,1080"},
      // Past the corner: held to what is inside.
      {"1", {1800, 1000, 400, 400}, 400, {1800, 1000, 1920, 1080}, {120, 80}, "1800,1000,120,80/1920,1080"},
      // Narrower than the floor: its own width.
      {"1", {10, 10, 100, 50}, 1, {10, 10, 110, 60}, {100, 50}, "10,10,100,50/1920,1080"},
      // Wholly outside: the whole display.
      {"1", {5000, 0, 10, 10}, 960, {0, 0, 1920, 1080}, {960, 540}, "0,0,1920,1080/1920,1080"},
      // A crop of display 2 is captured in root coordinates.
      {"2", {100, 200, 640, 400}, 640, {2020, 200, 2660, 600}, {640, 400}, "100,200,640,400/1280,1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(regionComment(c.crop, 0, 0) + " w=" + std::to_string(c.width));
    std::string jpeg = *frameFor(c.selector, c.width, 80, c.crop).jpeg;
    EXPECT_EQ(fake.captures().back(), c.captured);
    EXPECT_EQ(sizeOf(jpeg), c.size);
    EXPECT_EQ(commentOf(jpeg), c.comment);
  }
  // The picture holds the crop's own pixels (blue = root x, green = root y).
  auto pic = decodeJPEG(*frameFor("2", 640, 90, Crop{100, 200, 640, 400}).jpeg);
  ASSERT_TRUE(pic);
  for (auto [x, y] : {std::pair{20, 30}, {300, 200}, {600, 380}})
    EXPECT_TRUE(pic->near(x, y, {0x80, (200 + y) & 255, (2020 + x) & 255}, 12)) << x << "," << y;
  // The whole display's picture names it too; the stand-by picture names nothing.
  EXPECT_EQ(commentOf(captureFrame("2", 960, 52)), "0,0,1280,1024/1280,1024");
  fake.captureFails = true;
  EXPECT_EQ(commentOf(captureFrame("1", 960, 52)), "");
}

TEST(KeptFrames, KeyedByTheCropAsked) {
  FakeScreenSource fake;
  fake.displays = {Rect{0, 0, 1920, 1080}};
  fake.stamp = 1'000'201;
  ScopedScreenSource use(fake);
  Frame a = frameFor("1", 768, 80, Crop{576, 324, 768, 432});
  EXPECT_EQ(frameFor("1", 768, 80, Crop{576, 324, 768, 432}).jpeg.get(), a.jpeg.get());
  EXPECT_EQ(fake.captures().size(), 1u);
  // The same pixels held inside from a crop asked past the edge: the same ask.
  Frame edge = frameFor("1", 120, 80, Crop{1800, 1000, 400, 400});
  EXPECT_EQ(frameFor("1", 120, 80, Crop{1800, 1000, 120, 80}).jpeg.get(), edge.jpeg.get());
  EXPECT_EQ(fake.captures().size(), 2u);
  // Another region of the same size is a picture of its own.
  Frame b = frameFor("1", 768, 80, Crop{0, 0, 768, 432});
  EXPECT_EQ(fake.captures().size(), 3u);
  EXPECT_NE(b.etag, a.etag);
}

TEST(HandleFrame, ReadsTheCropAndRefusesAMalformedOne) {
  pairingToken = "Tok_en-123";
  FakeScreenSource fake;
  fake.displays = {Rect{0, 0, 1920, 1080}};
  ScopedScreenSource use(fake);
  auto res = callFrame("token=Tok_en-123&mon=1&w=768&q=80&crop=576%2C324%2C768%2C432");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result(), http::status::ok);
  EXPECT_EQ(sizeOf(res->body()), (Size{768, 432}));
  EXPECT_EQ(commentOf(res->body()), "576,324,768,432/1920,1080");
  EXPECT_EQ(fake.captures().back(), (Rect{576, 324, 1344, 756}));
  const std::size_t captures = fake.captures().size();
  for (const char* bad : {"crop=1,2,3", "crop=0,0,0,5", "crop=-1,0,5,5", "crop=a,b,c,d", "crop=1,2,3,4,5"}) {
    auto refused = callFrame(std::string("token=Tok_en-123&") + bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result(), http::status::bad_request) << bad;
    EXPECT_EQ(refused->body(), "bad crop\n");
  }
  EXPECT_EQ(fake.captures().size(), captures);
  auto empty = callFrame("token=Tok_en-123&crop=&w=640");
  ASSERT_TRUE(empty);
  EXPECT_EQ(sizeOf(empty->body()), (Size{640, 360}));
}

}  // namespace
}  // namespace kovi
