#pragma once
// The media card's laptop side: the players on the session bus and the
// output volume, watched only while some page has asked for them, and
// told to every such page as each changes.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.hpp"
#include "media/art.hpp"
#include "media/bus.hpp"
#include "media/player.hpp"
#include "media/sound.hpp"

namespace kovi::media {

struct HubParts {
  // Opens a bus connection (`watching` for the one that follows signals);
  // nothing when there is no bus. Unset: no bus at all.
  std::function<std::unique_ptr<MediaBus>(bool watching)> openBus;
  std::unique_ptr<SoundTool> sound;  // none: the slider is hidden
  ArtFetch fetch;                    // none: only local art
  // The sound tools offer no change events of the sink's level that a
  // fixed-argument run can follow, so it is read this often while watched.
  std::chrono::milliseconds volumePoll{2000};
};

// What the page asks of the player.
enum class MediaCommand { playPause, next, previous, seekBy, seekTo };

class MediaHub {
 public:
  explicit MediaHub(HubParts parts);
  ~MediaHub();
  MediaHub(const MediaHub&) = delete;
  MediaHub& operator=(const MediaHub&) = delete;

  // A page's interest. While one exists the bus is followed and the volume
  // read; its fd becomes readable whenever the records may have changed.
  class Watch {
   public:
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    int fd() const { return fd_.get(); }
    // Empties the fd's count.
    void drain();

   private:
    friend class MediaHub;
    explicit Watch(MediaHub& hub);
    void poke();
    MediaHub& hub_;
    UniqueFd fd_;
  };
  std::unique_ptr<Watch> watch();

  // {"media":{...}} (media/player.hpp) and {"volume":{...}}: "tool" names
  // the sound tool ("" when there is none), "percent" and "muted" are the
  // sink's as last read; without them "why" is "none" (no tool) or
  // "failed" (the tool could not read the sink).
  std::string mediaJson() const;
  std::string volumeJson() const;
  // The JPEG of the art the last media record named by `id`.
  std::optional<std::string> art(std::string_view id) const;

  // To the active player; `seconds` for seekBy (either way) and seekTo.
  // False when there is none or it refused.
  bool command(MediaCommand what, double seconds = 0);
  // Through the sound tool; the level read back is then reported.
  bool setVolume(int64_t percent);
  bool setMuted(bool muted);

 private:
  void run();
  void refreshAll(MediaBus& bus);
  void refresh(MediaBus& bus, const std::string& name);
  void updateArt();
  void readVolume();
  void notify();
  void unwatch(Watch* w);

  HubParts parts_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Watch*> watchers_;
  bool running_ = false, stop_ = false;
  bool busUp_ = false;
  std::vector<PlayerInfo> players_;
  uint64_t counter_ = 0;
  std::string artUrl_, artId_;
  std::optional<std::string> artJpeg_;
  std::optional<SinkVolume> volume_;
  std::mutex threadMu_;  // starting and ending the watcher thread
  std::thread thread_;
  std::mutex callMu_;  // the bus for calls and the sound tool, one call at a time
  std::unique_ptr<MediaBus> callBus_;
};

// The hub the page's records go to; nothing until the service installs one
// (then the page keeps its plain media keys).
MediaHub* mediaHub();
void installMediaHub(MediaHub* hub);

}  // namespace kovi::media
