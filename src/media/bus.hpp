#pragma once
// The media players' one outside dependency: the session bus, where MPRIS
// players own names "org.mpris.MediaPlayer2.*".
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/player.hpp"

namespace kovi::media {

// What the card asks a player to do.
struct PlayerCall {
  enum class Kind { playPause, next, previous, seek, setPosition };
  Kind kind = Kind::playPause;
  int64_t us = 0;       // seek: the offset; setPosition: the place
  std::string trackId;  // setPosition: the track it is meant for
  bool operator==(const PlayerCall&) const = default;
};

class MediaBus {
 public:
  virtual ~MediaBus() = default;
  // The players' bus names now on the bus.
  virtual std::vector<std::string> players() = 0;
  // One player's properties; nothing when it is gone or did not answer in
  // time.
  virtual std::optional<PlayerInfo> read(const std::string& name) = 0;
  // Waits at most `limit` for the bus's signals; the bus names whose
  // player changed, appeared, went or seeked meanwhile (in any order, maybe
  // twice). `everything` is set when the list itself should be read again.
  virtual std::vector<std::string> changes(std::chrono::milliseconds limit, bool& everything) = 0;
  virtual bool call(const std::string& name, const PlayerCall& call) = 0;
};

// A player that does not answer within this is taken as gone for that
// call: one hung player must not hold the card or a session's thread.
inline constexpr std::chrono::milliseconds busCallLimit{1000};

// A connection to the user's session bus (DBUS_SESSION_BUS_ADDRESS);
// nothing when there is none. Only a `watching` one listens for signals,
// so that one kept for calls queues none up.
std::unique_ptr<MediaBus> openSessionBus(bool watching);

}  // namespace kovi::media
