/*
 * Stands in for the session bus and the sound tool in the hub tests. State lives in plain structs
 * owned by the test, while the fake objects hold only a reference to them, so the hub can create
 * and destroy its connections and the test still sees the counts and recorded calls. The state
 * must therefore outlive every fake made on it. Each struct has one mutex, since the hub and the
 * test may touch it from different threads, and a condition variable wakes a connection waiting
 * for player changes.
 */
#pragma once
// Recording fakes of the media card's two outside dependencies.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "media/bus.hpp"
#include "media/sound.hpp"

namespace kovi::media::test {

// A session bus whose players the test sets, shared by every connection
// the hub opens on it.
struct FakeBusState {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, PlayerInfo> players;
  // Names touched since the last changes() call; one queue for all connections, so whoever asks
  // first takes everything in it.
  std::vector<std::string> changed;
  std::vector<std::pair<std::string, PlayerCall>> calls;
  int opened = 0;    // connections opened
  int watching = 0;  // watching connections still open

  void set(PlayerInfo p) {
    std::lock_guard lock(mu);
    changed.push_back(p.name);
    // std::move is only a cast here: the key is looked up through p.name before the assignment
    // moves the contents out.
    players[p.name] = std::move(p);
    cv.notify_all();
  }
  void remove(const std::string& name) {
    std::lock_guard lock(mu);
    players.erase(name);
    changed.push_back(name);
    cv.notify_all();
  }
  int watchingNow() {
    std::lock_guard lock(mu);
    return watching;
  }
};

class FakeBus final : public MediaBus {
 public:
  FakeBus(FakeBusState& s, bool watching) : s_(s), watching_(watching) {
    std::lock_guard lock(s_.mu);
    ++s_.opened;
    if (watching_) ++s_.watching;
  }
  ~FakeBus() override {
    // Counting down here lets a test see through watchingNow() that the hub has dropped its
    // watching connection.
    std::lock_guard lock(s_.mu);
    if (watching_) --s_.watching;
  }
  std::vector<std::string> players() override {
    std::lock_guard lock(s_.mu);
    std::vector<std::string> names;
    for (const auto& [name, _] : s_.players) names.push_back(name);
    return names;
  }
  std::optional<PlayerInfo> read(const std::string& name) override {
    std::lock_guard lock(s_.mu);
    auto it = s_.players.find(name);
    if (it == s_.players.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> changes(std::chrono::milliseconds limit, bool& everything) override {
    everything = false;
    std::unique_lock lock(s_.mu);
    // A change queued before the wait returns at once, so none is lost between two calls. When the
    // limit passes without one, the result is an empty list.
    s_.cv.wait_for(lock, limit, [&] { return !s_.changed.empty(); });
    return std::exchange(s_.changed, {});
  }
  bool call(const std::string& name, const PlayerCall& c) override {
    std::lock_guard lock(s_.mu);
    // Recorded even when the player is unknown, in which case the call then returns false.
    s_.calls.emplace_back(name, c);
    return s_.players.contains(name);
  }

 private:
  FakeBusState& s_;
  bool watching_;
};

// A sound tool whose sink the test reads and sets.
struct FakeSoundState {
  std::mutex mu;
  std::optional<SinkVolume> sink = SinkVolume{30, false};
  std::vector<std::string> calls;
  int reads = 0;
};

class FakeSound final : public SoundTool {
 public:
  explicit FakeSound(FakeSoundState& s) : s_(s) {}
  std::string name() const override { return "wpctl"; }
  std::optional<SinkVolume> read() override {
    std::lock_guard lock(s_.mu);
    ++s_.reads;
    return s_.sink;
  }
  bool setPercent(int percent) override {
    std::lock_guard lock(s_.mu);
    // Notes the percent as it was passed in, before clamping, so a test can tell whether the
    // caller had already clamped it.
    s_.calls.push_back("volume " + std::to_string(percent));
    if (s_.sink) s_.sink->percent = clampPercent(percent);
    return true;
  }
  bool setMuted(bool muted) override {
    std::lock_guard lock(s_.mu);
    s_.calls.push_back(muted ? "mute" : "unmute");
    if (s_.sink) s_.sink->muted = muted;
    return true;
  }

 private:
  FakeSoundState& s_;
};

}  // namespace kovi::media::test
