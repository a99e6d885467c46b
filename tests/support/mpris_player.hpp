#pragma once
// A media player of the tests' own on a given D-Bus bus: it owns
// "org.mpris.MediaPlayer2.<name>", answers the MPRIS Player interface from
// what the test sets, signals each change as a player does, and keeps the
// calls it got.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kovi::test {

struct MprisTrack {
  std::string title, artist, album, artUrl;
  std::string trackId = "/org/kovi/track/1";
  int64_t lengthUs = 180'000'000;
};

class MprisPlayer {
 public:
  MprisPlayer(const std::string& busAddress, const std::string& name = "kovitest");
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;
  bool ok() const;  // its name is owned on the bus

  // Each sends PropertiesChanged (Metadata, PlaybackStatus).
  void setTrack(const MprisTrack& track);
  void setStatus(const std::string& status);  // "Playing", "Paused", "Stopped"
  // Answers nothing at all for `d`, as a hung player.
  void freeze(std::chrono::milliseconds d);

  // "PlayPause", "Next", "Previous", "Seek <us>", "SetPosition <track> <us>", in order.
  std::vector<std::string> calls() const;
  std::string status() const;
  int64_t positionUs() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovi::test
