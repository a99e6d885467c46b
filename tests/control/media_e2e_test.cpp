// The media card's records against the real program: a real MPRIS player
// (the tests' own, on a private session bus) and a private PipeWire whose
// default sink `wpctl` reads and sets.
#include <openssl/evp.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <turbojpeg.h>

#include "secure_page.hpp"
#include "support/mpris_player.hpp"
#include "support/pipewire.hpp"
#include "support/private_bus.hpp"
#include "wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The arguments are taken by value so that the tool's path can go in front. `XDG_RUNTIME_DIR`
// decides which PipeWire is addressed: the private one, not that of the machine running the tests.
std::string wpctl(const std::string& runtimeDir, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/wpctl");
  return runProgram(args, {{"XDG_RUNTIME_DIR", runtimeDir}}, 5s).out;
}

// The private PipeWire's default sink: a null sink, as a laptop's speakers.
bool addSink(const std::string& runtimeDir) {
  // `object.linger=true` keeps the node alive after `pw-cli` exits; without it the sink would
  // vanish with the client that made it.
  runProgram({"/usr/bin/pw-cli", "create-node", "adapter",
              "{ factory.name=support.null-audio-sink node.name=kovi-test-sink media.class=Audio/Sink "
              "object.linger=true audio.position=[FL FR] }"},
             {{"XDG_RUNTIME_DIR", runtimeDir}}, 5s);
  // The node and its choice as default come some time after the command returns, so the sink
  // counts as added once `wpctl` can read a volume from it.
  return waitFor([&] { return wpctl(runtimeDir, {"get-volume", "@DEFAULT_AUDIO_SINK@"}).starts_with("Volume:"); });
}

// Everything the suite shares, started in order of need: bus, sound, player, then the program that
// uses all three. The constructor stops at the first failure and puts the reason in `why`; an
// empty `why` means every member is ready. Members are destroyed in reverse, so the program goes
// before the player, the daemon and the bus it talks to.
struct Desktop {
  PrivateBus bus;
  PipeWireDaemon pipewire;
  std::unique_ptr<MprisPlayer> player;
  std::unique_ptr<KoviProcess> kovi;
  std::string token, why;

  Desktop() {
    if (!bus.ok()) {
      why = "no private bus";
      return;
    }
    if (!pipewire.ok() || !addSink(pipewire.dir())) {
      why = "PipeWire did not start: " + pipewire.log();
      return;
    }
    player = std::make_unique<MprisPlayer>(bus.address());
    if (!player->ok()) {
      why = "the test player did not take its name";
      return;
    }
    ProcessOptions opts;
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    // The same directory the tests hand to `wpctl`, so the program and the checks read one and the
    // same sink.
    opts.env["XDG_RUNTIME_DIR"] = pipewire.dir();
    opts.env["PATH"] = "/usr/bin:/bin";
    opts.env["KOVI_UPDATE_URL"] = "http://127.0.0.1:9/none";
    kovi = std::make_unique<KoviProcess>(opts);
    if (!kovi->waitReady()) {
      why = "the program did not start: " + kovi->err();
      return;
    }
    token = fetchPairingToken();
    if (token.empty()) why = "no pairing token";
  }
};

// The next record with `key` that `want` accepts, within `limit`; records
// before it are skipped (a change may come in several steps).
template <class Page, class Want>
std::optional<boost::json::object> recordWhere(Page& page, std::string_view key, Want want,
                                               std::chrono::milliseconds limit = 10s) {
  // One deadline covers the whole search, and each read gets only what is left of it, so a steady
  // flow of other records cannot stretch the wait.
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions of a millisecond, and the clock may pass the deadline after the
    // loop's check; the floor of 1 ms keeps the wait above zero.
    std::string json = page.next(std::max(left, 1ms));
    // Both page types return an empty string for a message that is not JSON, so empty means "keep
    // looking", not "the end".
    if (json.empty()) continue;
    boost::system::error_code ec;
    auto v = boost::json::parse(json, ec);
    EXPECT_FALSE(ec) << json.substr(0, 200);
    if (ec || !v.is_object()) continue;
    const auto* inner = v.as_object().if_contains(key);
    // `want` sees only objects, but a predicate that uses `at()` throws if its key is missing. The
    // object is returned as a copy because `v` dies with this pass of the loop.
    if (inner && inner->is_object() && want(inner->as_object())) return inner->as_object();
  }
  return std::nullopt;
}

// The next acknowledgement's action, within `limit`; pushed records before
// it are skipped.
template <class Page>
std::string nextAck(Page& page, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    std::string json = page.next(std::max(left, 1ms));
    boost::system::error_code ec;
    // An empty string is a parse error too, so a read that brought nothing simply goes round
    // again.
    auto v = boost::json::parse(json, ec);
    if (ec || !v.is_object()) continue;
    if (const auto* ack = v.as_object().if_contains("ack"); ack && ack->is_string()) return std::string(ack->as_string());
  }
  return {};
}

// A page on the sealed channel. Its `next` has the same shape as `PlainPage`'s, which is all that
// `recordWhere` and `nextAck` ask of a page.
struct SecurePage : Page {
  std::string next(std::chrono::milliseconds wait) {
    std::string plain = receive(wait);
    auto inner = secure::readInner(plain);
    return inner && inner->kind == secure::Kind::json ? std::string(inner->json) : std::string();
  }
};

struct PlainPage {
  Connection c;
  bool open(const std::string& token) {
    c.send(upgradeRequest(token));
    // A WebSocket accept value is computed from the request's key, so this fixed one matches only
    // while `upgradeRequest` sends the same key each time.
    std::string want = switchingReply("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    return c.read(want.size()) == want;
  }
  // 0x81 is a final frame with the text opcode: a whole message in one frame.
  void sendRecord(std::string_view json) { c.send(wsFrameBytes(0x81, json)); }
  std::string next(std::chrono::milliseconds wait) {
    ServerFrame f = readServerFrame(c, wait);
    return f.first == 0x81 ? f.payload : std::string();
  }
};

// A missing key and a value that is not a string both give an empty string, so comparing with ""
// does not tell them apart from an empty one.
std::string text(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

auto titled(std::string title) {
  return [title](const boost::json::object& m) { return text(m, "title") == title; };
}

// The cast comes first so that the product is computed as `size_t`; a side of 900 needs 900 * 900
// * 4 = 3,240,000 bytes. A row stride of 0 lets libpng work it out from the width. `path` must be
// absolute for the result to be a valid file address.
std::string pngFile(const std::string& path, int side) {
  std::vector<uint8_t> rgba(size_t(side) * side * 4, 0xC0);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = side;
  image.height = side;
  image.format = PNG_FORMAT_RGBA;
  png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr);
  return "file://" + path;
}

// One `Desktop` serves all the tests here, so the track, the volume and the list of calls carry
// over from one to the next. Each test therefore sets the track it looks for.
class MediaE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new Desktop; }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  // A fatal failure here keeps the test body from running, so `player()` is not reached when
  // start-up stopped before the player existed.
  void SetUp() override { ASSERT_TRUE(desktop_->why.empty()) << desktop_->why; }

  static MprisPlayer& player() { return *desktop_->player; }
  static const std::string& token() { return desktop_->token; }

  static bool called(const std::string& call) {
    return waitFor([&] {
      auto calls = player().calls();
      return std::find(calls.begin(), calls.end(), call) != calls.end();
    });
  }

  static Desktop* desktop_;
};
Desktop* MediaE2e::desktop_ = nullptr;

TEST_F(MediaE2e, TheCardShowsThePlayerAndDrivesIt) {
  player().setTrack({.title = "Blue Monday", .artist = "New Order", .album = "Power, Corruption & Lies"});
  player().setStatus("Playing");
  SecurePage page;
  ASSERT_TRUE(page.pair(token()));
  page.sendRecord(R"({"get":"media"})");
  auto m = recordWhere(page, "media", titled("Blue Monday"));
  ASSERT_TRUE(m);
  EXPECT_EQ(text(*m, "artist"), "New Order");
  EXPECT_EQ(text(*m, "player"), "kovitest");
  EXPECT_EQ(text(*m, "status"), "Playing");
  // The track above gives no length, so this is the test player's own default.
  EXPECT_EQ(m->at("length").as_double(), 180.0);
  EXPECT_TRUE(m->at("canSeek").as_bool());

  page.sendRecord(R"({"media":"play_pause"})");
  ASSERT_TRUE(recordWhere(page, "media", [](const auto& r) { return text(r, "status") == "Paused"; }))
      << "the player's own change comes back";
  EXPECT_EQ(player().status(), "Paused");
  page.sendRecord(R"({"media":"next"})");
  page.sendRecord(R"({"media":"previous"})");
  page.sendRecord(R"({"media":"seek","by":10})");
  page.sendRecord(R"({"media":"seek","by":-10})");
  page.sendRecord(R"({"media":"seek","to":42})");
  // The page speaks in seconds and MPRIS in microseconds, so 42 arrives as 42000000. This is the
  // last command sent; waiting for it gives the earlier ones time to be listed.
  ASSERT_TRUE(called("SetPosition /org/kovi/track/1 42000000"));
  std::vector<std::string> want = {"PlayPause", "Next", "Previous", "Seek 10000000", "Seek -10000000",
                                   "SetPosition /org/kovi/track/1 42000000"};
  auto calls = player().calls();
  ASSERT_GE(calls.size(), want.size());
  // Only the tail is compared, since the list may begin with older calls. Relative seeks keep
  // their sign, and the order must be the order sent.
  EXPECT_EQ(std::vector(calls.end() - want.size(), calls.end()), want);
  ASSERT_TRUE(recordWhere(page, "media", [](const auto& r) { return r.at("position").as_double() == 42.0; }))
      << "a seek is reported";
}

TEST_F(MediaE2e, AChangeOnThePlayerIsPushedWithinABound) {
  player().setTrack({.title = "Before"});
  PlainPage page;
  ASSERT_TRUE(page.open(token()));
  page.sendRecord(R"({"get":"media"})");
  ASSERT_TRUE(recordWhere(page, "media", titled("Before")));
  // The page has already received "Before", so the time measured is that of the push alone;
  // nothing more is asked after the change.
  auto start = Clock::now();
  player().setTrack({.title = "After", .artist = "Someone"});
  // The watcher waits on the bus in 250 ms slices; one change is a
  // signal, one GetAll and one frame.
  ASSERT_TRUE(recordWhere(page, "media", titled("After"), 3s));
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(MediaE2e, TheSliderSetsAndFollowsTheSink) {
  const std::string& dir = desktop_->pipewire.dir();
  SecurePage page;
  ASSERT_TRUE(page.pair(token()));
  page.sendRecord(R"({"get":"media"})");
  // `contains` rather than `at`, because a volume record can come without a percentage, as it does
  // where there is no sound tool.
  ASSERT_TRUE(recordWhere(page, "volume", [](const auto& v) { return v.contains("percent"); }));
  page.sendRecord(R"({"media":"volume","percent":35})");
  ASSERT_TRUE(recordWhere(page, "volume", [](const auto& v) { return v.at("percent").as_int64() == 35; }));
  // Read from the sink itself, so the record is not the only witness to the change.
  EXPECT_EQ(wpctl(dir, {"get-volume", "@DEFAULT_AUDIO_SINK@"}), "Volume: 0.35\n");
  page.sendRecord(R"({"media":"volume","percent":999})");
  // 999 is cut to 150, which `wpctl` shows as 1.50.
  ASSERT_TRUE(recordWhere(page, "volume", [](const auto& v) { return v.at("percent").as_int64() == 150; }));
  EXPECT_EQ(wpctl(dir, {"get-volume", "@DEFAULT_AUDIO_SINK@"}), "Volume: 1.50\n");
  page.sendRecord(R"({"media":"mute","muted":true})");
  ASSERT_TRUE(recordWhere(page, "volume", [](const auto& v) { return v.at("muted").as_bool(); }));
  EXPECT_EQ(wpctl(dir, {"get-volume", "@DEFAULT_AUDIO_SINK@"}), "Volume: 1.50 [MUTED]\n");

  // Set on the laptop: the page follows within a few of the slow reads.
  wpctl(dir, {"set-volume", "@DEFAULT_AUDIO_SINK@", "0.6"});
  wpctl(dir, {"set-mute", "@DEFAULT_AUDIO_SINK@", "0"});
  // Volume and mute were set by two commands, so a record between them may show 60 and still
  // muted; the predicate waits for both.
  EXPECT_TRUE(recordWhere(
      page, "volume", [](const auto& v) { return v.at("percent").as_int64() == 60 && !v.at("muted").as_bool(); }));
}

TEST_F(MediaE2e, HostileMetadataArrivesBoundedAndArtOnlyAsASmallJpeg) {
  char tmpl[] = "/tmp/kovi-art-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  {
    std::ofstream huge(dir + "/huge.png", std::ios::binary);
    huge << std::string(64 * 1024 * 1024, '\x89');
  }
  std::ofstream(dir + "/notes.png") << "not a picture";
  // Terminal control sequences come first; then each round adds four bytes, a letter, a two-byte é
  // and a control byte, until the title reaches 1 MiB.
  std::string title = "\x1B]0;owned\x07\x1B[2J";
  while (title.size() < 1024 * 1024) title += "t\xC3\xA9\x01";
  SecurePage page;
  ASSERT_TRUE(page.pair(token()));
  page.sendRecord(R"({"get":"media"})");

  player().setTrack({.title = title, .artist = "a\nb\x7F", .artUrl = "file://" + dir + "/huge.png"});
  // The newline becomes a space and the DEL byte is dropped, which turns "a\nb\x7F" into "a b".
  auto m = recordWhere(page, "media", [](const auto& r) { return text(r, "artist") == "a b"; });
  ASSERT_TRUE(m);
  std::string shown = text(*m, "title");
  EXPECT_LE(shown.size(), 515u);
  // Only the control bytes go; the printable rest of each sequence stays as harmless text.
  EXPECT_TRUE(shown.starts_with("]0;owned[2J"));
  EXPECT_EQ(shown.find_first_of(std::string("\x1B\x07\x01", 3)), std::string::npos);
  EXPECT_EQ(text(*m, "art"), "") << "a 64 MB file is not read";

  player().setTrack({.title = "Notes", .artUrl = "file://" + dir + "/notes.png"});
  m = recordWhere(page, "media", titled("Notes"));
  ASSERT_TRUE(m);
  EXPECT_EQ(text(*m, "art"), "");

  player().setTrack({.title = "Cover", .artUrl = pngFile(dir + "/cover.png", 900)});
  m = recordWhere(page, "media", titled("Cover"));
  ASSERT_TRUE(m);
  // The media record carries just an id for the picture; the page fetches the bytes with a request
  // of its own.
  std::string id = text(*m, "art");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(m->find("artUrl"), m->end()) << "the address stays on the laptop";
  page.sendRecord(R"({"get":"art","id":")" + id + R"("})");
  auto art = recordWhere(page, "art", [&](const auto& a) { return text(a, "id") == id; });
  ASSERT_TRUE(art);
  std::string b64 = text(*art, "jpeg");
  // Base64 turns four characters into three bytes. `EVP_DecodeBlock` counts padding as zero bytes,
  // so `n` may run up to two past the JPEG's end, which does not matter for reading its header.
  std::string jpeg(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(jpeg.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  ASSERT_GT(n, 0);
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  EXPECT_EQ(tjDecompressHeader3(tj, reinterpret_cast<unsigned char*>(jpeg.data()), n, &w, &h, &sub, &cs), 0);
  tjDestroy(tj);
  // The cover was written 900 pixels square, so 256 shows that it was scaled down.
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 256);
  // An id that names no picture is still answered, with an empty `jpeg`, so the page is not left
  // waiting.
  page.sendRecord(R"({"get":"art","id":"a999"})");
  art = recordWhere(page, "art", [](const auto& a) { return text(a, "id") == "a999"; });
  ASSERT_TRUE(art);
  EXPECT_EQ(text(*art, "jpeg"), "");
  std::filesystem::remove_all(dir);
}

TEST_F(MediaE2e, AHungPlayerHoldsASessionOnlyForTheCallLimit) {
  player().setTrack({.title = "Stuck"});
  player().setStatus("Playing");
  SecurePage page;
  ASSERT_TRUE(page.pair(token()));
  page.sendRecord(R"({"get":"media"})");
  ASSERT_TRUE(recordWhere(page, "media", titled("Stuck")));
  // The freeze outlasts the 5 s limit below, so an acknowledgement within it cannot be owed to the
  // player waking up.
  player().freeze(6s);
  auto start = Clock::now();
  page.sendRecord(R"({"media":"play_pause"})");
  page.sendRecord(R"({"action":"ping"})");
  EXPECT_EQ(nextAck(page, 5s), "ping");
  EXPECT_LT(Clock::now() - start, 5s) << "the call was given up, not waited out";
  // The player is shared, so the freeze must not reach into another test.
  player().freeze(0ms);
}

// A laptop with neither a session bus nor a sound tool.
TEST(MediaE2eBare, NoBusNoToolLeavesThePlainCard) {
  char tmpl[] = "/tmp/kovi-bare-XXXXXX";
  std::string empty = ::mkdtemp(tmpl);
  ProcessOptions opts;
  // The one empty directory stands in for everything: no socket at the bus address, no PipeWire in
  // the runtime directory and no program on the `PATH`.
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + empty + "/no-bus";
  opts.env["XDG_RUNTIME_DIR"] = empty;
  opts.env["PATH"] = empty;
  opts.env["KOVI_UPDATE_URL"] = "http://127.0.0.1:9/none";
  KoviProcess kovi(opts);
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  std::string token = fetchPairingToken();
  SecurePage page;
  ASSERT_TRUE(page.pair(token));
  page.sendRecord(R"({"get":"media"})");
  EXPECT_TRUE(recordWhere(page, "media", [](const auto& m) { return !m.at("bus").as_bool(); }));
  // Read directly, not through `recordWhere`: the volume record must be the very next one and
  // match to the byte.
  EXPECT_EQ(page.next(5s), R"({"volume":{"tool":"","why":"none"}})");
  page.sendRecord(R"({"media":"next"})");
  page.sendRecord(R"({"action":"ping"})");
  EXPECT_EQ(nextAck(page, 5s), "ping") << "commands without a player do nothing, and no harm";
  std::filesystem::remove_all(empty);
}

}  // namespace
}  // namespace kovi::test
