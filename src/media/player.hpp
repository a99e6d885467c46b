#pragma once
// What the phone is told of the laptop's media players (MPRIS on the session
// bus), read as outside input: a player is any program of the session and
// may send anything it likes in its metadata.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovi::media {

// One player as its "org.mpris.MediaPlayer2.Player" properties give it.
// Texts are as the player sent them; clean them before they leave.
struct PlayerInfo {
  std::string name;  // the bus name, "org.mpris.MediaPlayer2.<player>"
  std::string title, artist, album, artUrl, trackId;
  int64_t lengthUs = 0;
  int64_t positionUs = 0;
  double rate = 1.0;
  std::string status;  // "Playing", "Paused", "Stopped" (anything else reads as stopped)
  bool canNext = false, canPrevious = false, canSeek = false, canPlay = false;
  // Raised by the watcher each time the player was read anew.
  uint64_t changed = 0;
  bool operator==(const PlayerInfo&) const = default;
};

// The player the card shows: the one playing (the most recently changed of
// several), else the one that changed last; none when `players` is empty.
const PlayerInfo* activePlayer(const std::vector<PlayerInfo>& players);

// Text a player sent, made fit for the page: valid UTF-8 (bad bytes become
// U+FFFD), no C0 or C1 control and no DEL (a tab or line break becomes a
// space), and at most `maxBytes`, cut on a character with "…" appended.
// JSON escaping is the writer's.
inline constexpr size_t maxTextBytes = 512;
std::string cleanText(std::string_view text, size_t maxBytes = maxTextBytes);

// The short name of a player's bus name: "vlc" of "org.mpris.MediaPlayer2.vlc",
// "chromium" of "org.mpris.MediaPlayer2.chromium.instance42".
std::string playerShortName(std::string_view busName);

// The card's record: {"media":{...}}. `bus` false when there is no session
// bus (the page keeps its plain media keys); `artId` names the art the page
// may ask for ("" when there is none).
std::string mediaRecord(bool bus, const PlayerInfo* active, size_t players, std::string_view artId);

}  // namespace kovi::media
