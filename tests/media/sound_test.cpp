/*
 * Covers the two command line sound tools, wpctl and pactl. The parsers are tested alone on sample
 * output first. The fixture then puts stub programs in a temporary directory for the search to
 * find, and passes a recording runner to the tool objects, so the tests compare argument lists and
 * supply canned answers without touching the machine's real volume.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "media/sound.hpp"
#include "support/recording_runner.hpp"

namespace kovi::media {
namespace {

// wpctl prints a fraction, so 0.40 is 40 percent; 2.70 is held at 150 and 0.005, half a percent,
// rounds up to 1. A negative value or an unknown mark after the number makes the whole answer
// invalid rather than partly used.
TEST(SoundParsers, ReadWhatTheToolsPrint) {
  struct Case {
    std::string out;
    std::optional<SinkVolume> volume;
  } wpctl[] = {
      {"Volume: 0.40\n", SinkVolume{40, false}},
      {"Volume: 1.00 [MUTED]\n", SinkVolume{100, true}},
      {"Volume: 1.50", SinkVolume{150, false}},
      {"Volume: 2.70\n", SinkVolume{150, false}},
      {"Volume: 0.005\n", SinkVolume{1, false}},
      {"Volume: -0.4\n", std::nullopt},
      {"Volume: 0.40 [LOUD]\n", std::nullopt},
      {"Translate ID error: '-1' is not a valid ID\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : wpctl) EXPECT_EQ(parseWpctlVolume(c.out), c.volume) << c.out;

  EXPECT_EQ(parsePactlVolume("Volume: front-left: 26214 /  40% / -23.88 dB,   front-right: 26214 /  40% / "
                             "-23.88 dB\n        balance 0.00\n"),
            40);
  EXPECT_EQ(parsePactlVolume("Volume: mono: 98304 / 150% / 10.57 dB\n"), 150);
  // The raw level of 2 is tiny while the percent is 900, so a result of 150 shows that the percent
  // field is read and then capped.
  EXPECT_EQ(parsePactlVolume("Volume: front-left: 2 / 900% / x\n"), 150);
  EXPECT_EQ(parsePactlVolume("Connection failure\n"), std::nullopt);
  EXPECT_EQ(parsePactlMute("Mute: yes\n"), true);
  EXPECT_EQ(parsePactlMute("Mute: no\n"), false);
  EXPECT_EQ(parsePactlMute("Mute: maybe\n"), std::nullopt);
}

class SoundToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kovi-sound-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes an executable stub into a subdirectory, so that the search finds it there by name.
  void tool(const std::string& sub, const std::string& name) {
    std::filesystem::create_directories(dir_ + "/" + sub);
    std::string path = dir_ + "/" + sub + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
  }
  std::string dir_;
  test::RecordingRunner runner_;
};

TEST_F(SoundToolTest, WpctlBeforePactlWithFixedArguments) {
  // Neither directory exists yet; the search must pass over them and return null.
  EXPECT_EQ(findSoundTool(dir_ + "/a:" + dir_ + "/b", runner_), nullptr);
  tool("b", "pactl");
  auto pactl = findSoundTool(dir_ + "/a:" + dir_ + "/b", runner_);
  ASSERT_TRUE(pactl);
  EXPECT_EQ(pactl->name(), "pactl");
  // Both tools now sit in the same directory, so the preference for wpctl does not come from the
  // order of the path.
  tool("b", "wpctl");
  auto wpctl = findSoundTool(dir_ + "/a:" + dir_ + "/b", runner_);
  ASSERT_TRUE(wpctl);
  EXPECT_EQ(wpctl->name(), "wpctl");

  wpctl->setPercent(40);
  // Out of range values are clamped before the command is built: 999 gives "1.50" and -3 gives
  // "0.00". For pactl, 200 gives "150%".
  wpctl->setPercent(999);
  wpctl->setPercent(-3);
  wpctl->setMuted(true);
  pactl->setPercent(200);
  pactl->setMuted(false);
  using Args = std::vector<std::string>;
  EXPECT_EQ(runner_.runs(), (std::vector<Args>{
                                {"set-volume", "@DEFAULT_AUDIO_SINK@", "0.40"},
                                {"set-volume", "@DEFAULT_AUDIO_SINK@", "1.50"},
                                {"set-volume", "@DEFAULT_AUDIO_SINK@", "0.00"},
                                {"set-mute", "@DEFAULT_AUDIO_SINK@", "1"},
                                {"set-sink-volume", "@DEFAULT_SINK@", "150%"},
                                {"set-sink-mute", "@DEFAULT_SINK@", "0"},
                            }));

  // Canned answers are keyed by the subcommand, the first argument of the run.
  runner_.outputs["get-volume"] = "Volume: 0.25 [MUTED]\n";
  EXPECT_EQ(wpctl->read(), (SinkVolume{25, true}));
  runner_.outputs["get-sink-volume"] = "Volume: front-left: 26214 /  40% / -23.88 dB\n";
  // pactl needs two commands for one reading, volume and mute; without a valid mute answer there
  // is no reading at all, rather than a guessed "not muted".
  EXPECT_EQ(pactl->read(), std::nullopt) << "no mute answer";
  runner_.outputs["get-sink-mute"] = "Mute: no\n";
  EXPECT_EQ(pactl->read(), (SinkVolume{40, false}));
}

}  // namespace
}  // namespace kovi::media
