/*
 * Drives a MediaHub against the fake bus and the fake sound tool. Holding the object returned by
 * watch() is what makes the hub open a watching connection and read the volume; the tests then
 * change the fake state and wait until the hub's JSON shows it. Because the hub catches up in the
 * background, state is polled with waitFor rather than compared at once, except after the hub's
 * own volume setters. Shared fake state is locked where a test reads recorded calls or changes the
 * sink.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <boost/json/parse.hpp>

#include "fake_media.hpp"
#include "media/hub.hpp"
#include "support/wait.hpp"

namespace kovi::media {
namespace {

using namespace std::chrono_literals;
using kovi::test::waitFor;

// Builds a player with the full bus name, a track id and a length of 100 seconds in microseconds;
// the seek expectations below depend on these values.
PlayerInfo player(std::string name, std::string status, std::string title) {
  PlayerInfo p;
  p.name = "org.mpris.MediaPlayer2." + std::move(name);
  p.status = std::move(status);
  p.title = std::move(title);
  p.trackId = "/t/1";
  p.lengthUs = 100'000'000;
  p.canSeek = true;
  return p;
}

// Only looks: poll takes nothing from the descriptor, so it stays readable until the watch is
// drained.
bool readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// at() throws on a missing key, so callers wait with contains() first when a key such as the title
// may not be there yet.
boost::json::object mediaOf(const MediaHub& hub) {
  return boost::json::parse(hub.mediaJson()).at("media").as_object();
}
boost::json::object volumeOf(const MediaHub& hub) {
  return boost::json::parse(hub.volumeJson()).at("volume").as_object();
}

class HubTest : public ::testing::Test {
 protected:
  HubParts parts(bool withSound = true) {
    HubParts p;
    // The lambda keeps a pointer to the fixture. That holds because each hub is a local of the
    // test body and is gone before the fixture's members are.
    p.openBus = [this](bool watching) { return std::make_unique<test::FakeBus>(bus_, watching); };
    if (withSound) p.sound = std::make_unique<test::FakeSound>(sound_);
    // Short, so that a volume changed behind the hub's back is noticed well within a waitFor.
    p.volumePoll = 100ms;
    return p;
  }
  test::FakeBusState bus_;
  test::FakeSoundState sound_;
};

TEST_F(HubTest, FollowsTheBusOnlyWhileWatched) {
  bus_.set(player("vlc", "Paused", "Intro"));
  MediaHub hub(parts());
  // Creating the hub must cost nothing: no connection and no volume read until someone watches.
  EXPECT_EQ(bus_.opened, 0);
  EXPECT_EQ(sound_.reads, 0);
  {
    // Both watches live in this block, so leaving it releases them together and the watching count
    // must fall to 0.
    auto w = hub.watch();
    ASSERT_TRUE(w);
    ASSERT_TRUE(waitFor([&] { return bus_.watchingNow() == 1; }));
    ASSERT_TRUE(waitFor([&] { return mediaOf(hub).contains("title"); }));
    EXPECT_EQ(mediaOf(hub).at("title").as_string(), "Intro");
    // A second page shares the one watcher.
    auto w2 = hub.watch();
    EXPECT_EQ(bus_.watchingNow(), 1);
  }
  ASSERT_TRUE(waitFor([&] { return bus_.watchingNow() == 0; })) << "the last page went";
  auto again = hub.watch();
  ASSERT_TRUE(waitFor([&] { return bus_.watchingNow() == 1; })) << "and a new one starts it again";
}

TEST_F(HubTest, ChangesWakeTheWatchAndPickThePlayingOne) {
  MediaHub hub(parts());
  auto w = hub.watch();
  ASSERT_TRUE(waitFor([&] { return mediaOf(hub).at("bus").as_bool(); }));
  // Clears wakes left from the start-up, so that the readable descriptor below is due to the
  // player set after this.
  w->drain();
  bus_.set(player("vlc", "Playing", "One"));
  ASSERT_TRUE(readable(w->fd(), 5000ms));
  ASSERT_TRUE(waitFor([&] { return mediaOf(hub).contains("title"); }));
  EXPECT_EQ(mediaOf(hub).at("status").as_string(), "Playing");

  bus_.set(player("spotify", "Paused", "Two"));
  ASSERT_TRUE(waitFor([&] { return mediaOf(hub).at("players").as_int64() == 2; }));
  EXPECT_EQ(mediaOf(hub).at("title").as_string(), "One") << "the playing one stays";
  // With both paused, the choice falls to the one that changed last, which is now vlc although
  // spotify was added later.
  bus_.set(player("vlc", "Paused", "One"));
  ASSERT_TRUE(waitFor([&] { return mediaOf(hub).at("title").as_string() == "One" &&
                                   mediaOf(hub).at("status").as_string() == "Paused"; }));
  bus_.set(player("spotify", "Playing", "Two"));
  ASSERT_TRUE(waitFor([&] { return mediaOf(hub).at("title").as_string() == "Two"; }));
  // Once the playing one leaves the bus, the paused vlc is chosen again.
  bus_.remove("org.mpris.MediaPlayer2.spotify");
  ASSERT_TRUE(waitFor([&] { return mediaOf(hub).at("title").as_string() == "One"; }));
}

TEST_F(HubTest, CommandsGoToTheActivePlayer) {
  MediaHub hub(parts());
  EXPECT_FALSE(hub.command(MediaCommand::playPause)) << "no player";
  auto w = hub.watch();
  bus_.set(player("vlc", "Paused", "A"));
  bus_.set(player("mpv", "Playing", "B"));
  ASSERT_TRUE(waitFor([&] { return mediaOf(hub).at("players").as_int64() == 2; }));
  EXPECT_TRUE(hub.command(MediaCommand::playPause));
  EXPECT_TRUE(hub.command(MediaCommand::next));
  EXPECT_TRUE(hub.command(MediaCommand::previous));
  // Commands take seconds and the bus takes microseconds: -10 becomes -10'000'000 and 42.5 becomes
  // 42'500'000. A target of 1e6 seconds is past the end and is cut to the track's 100'000'000.
  EXPECT_TRUE(hub.command(MediaCommand::seekBy, -10));
  EXPECT_TRUE(hub.command(MediaCommand::seekTo, 42.5));
  EXPECT_TRUE(hub.command(MediaCommand::seekTo, 1e6));
  // Not a number is refused before it reaches the bus, which is why the list below ends after six
  // calls.
  EXPECT_FALSE(hub.command(MediaCommand::seekBy, std::nan("")));
  using K = PlayerCall::Kind;
  std::string mpv = "org.mpris.MediaPlayer2.mpv";
  std::lock_guard lock(bus_.mu);
  EXPECT_EQ(bus_.calls, (std::vector<std::pair<std::string, PlayerCall>>{
                            {mpv, {K::playPause, 0, ""}},
                            {mpv, {K::next, 0, ""}},
                            {mpv, {K::previous, 0, ""}},
                            {mpv, {K::seek, -10'000'000, ""}},
                            {mpv, {K::setPosition, 42'500'000, "/t/1"}},
                            {mpv, {K::setPosition, 100'000'000, "/t/1"}},
                        }));
}

TEST_F(HubTest, VolumeIsSetClampedAndReadBack) {
  MediaHub hub(parts());
  auto w = hub.watch();
  ASSERT_TRUE(waitFor([&] { return volumeOf(hub).contains("percent"); }));
  EXPECT_EQ(volumeOf(hub).at("percent").as_int64(), 30);
  EXPECT_EQ(volumeOf(hub).at("tool").as_string(), "wpctl");
  // The fake notes the raw argument, so "volume 150" in the list below shows that the hub itself
  // clamps 400 before calling the tool.
  EXPECT_TRUE(hub.setVolume(400));
  EXPECT_EQ(volumeOf(hub).at("percent").as_int64(), 150) << "read back at once";
  EXPECT_TRUE(hub.setMuted(true));
  EXPECT_TRUE(volumeOf(hub).at("muted").as_bool());
  {
    std::lock_guard lock(sound_.mu);
    EXPECT_EQ(sound_.calls, (std::vector<std::string>{"volume 150", "mute"}));
    sound_.sink = SinkVolume{12, false};  // changed on the laptop
  }
  // Nothing announces this change; the hub finds it at its next volume poll.
  ASSERT_TRUE(waitFor([&] { return volumeOf(hub).at("percent").as_int64() == 12; }));
  {
    std::lock_guard lock(sound_.mu);
    // From here the tool's read returns nothing, which must show as a reason in the record instead
    // of a stale percent.
    sound_.sink.reset();
  }
  ASSERT_TRUE(waitFor([&] { return volumeOf(hub).contains("why"); }));
  EXPECT_EQ(volumeOf(hub).at("why").as_string(), "failed");
}

TEST_F(HubTest, WithoutBusOrToolTheCardStaysPlain) {
  HubParts p = parts(false);
  // A null connection is how the factory reports that there is no bus; parts(false) likewise
  // leaves the sound tool null.
  p.openBus = [](bool) { return std::unique_ptr<MediaBus>(); };
  MediaHub hub(std::move(p));
  auto w = hub.watch();
  // The watch must wake even with nothing to follow, so that a waiting page gets its first record.
  ASSERT_TRUE(readable(w->fd(), 5000ms));
  EXPECT_EQ(hub.mediaJson(), R"({"media":{"bus":false,"players":0}})");
  EXPECT_EQ(hub.volumeJson(), R"({"volume":{"tool":"","why":"none"}})");
  EXPECT_FALSE(hub.setVolume(50));
  EXPECT_FALSE(hub.command(MediaCommand::next));
}

}  // namespace
}  // namespace kovi::media
