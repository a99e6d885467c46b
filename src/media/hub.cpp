#include "media/hub.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>

namespace kovi::media {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the watcher waits on the bus at a time: also how soon it notices
// that the last page went.
constexpr auto busWaitSlice = 250ms;

std::atomic<MediaHub*> installed{nullptr};

bool sameExceptCounter(const PlayerInfo& a, const PlayerInfo& b) {
  PlayerInfo x = a;
  x.changed = b.changed;
  return x == b;
}

}  // namespace

MediaHub* mediaHub() { return installed.load(); }
void installMediaHub(MediaHub* hub) { installed.store(hub); }

MediaHub::Watch::Watch(MediaHub& hub) : hub_(hub), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
MediaHub::Watch::~Watch() { hub_.unwatch(this); }
void MediaHub::Watch::drain() {
  uint64_t n = 0;
  [[maybe_unused]] ssize_t r = ::read(fd_.get(), &n, sizeof n);
}
void MediaHub::Watch::poke() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(fd_.get(), &one, sizeof one);
}

MediaHub::MediaHub(HubParts parts) : parts_(std::move(parts)) {}

MediaHub::~MediaHub() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  std::lock_guard t(threadMu_);
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<MediaHub::Watch> MediaHub::watch() {
  std::unique_ptr<Watch> w(new Watch(*this));
  if (!w->fd_) return nullptr;
  std::lock_guard t(threadMu_);
  {
    std::lock_guard lock(mu_);
    watchers_.push_back(w.get());
    stop_ = false;
    if (running_) {
      w->poke();
      return w;
    }
    running_ = true;
  }
  if (thread_.joinable()) thread_.join();  // a loop that has already seen its end
  thread_ = std::thread([this] { run(); });
  return w;
}

void MediaHub::unwatch(Watch* w) {
  {
    std::lock_guard lock(mu_);
    std::erase(watchers_, w);
    if (watchers_.empty()) stop_ = true;
  }
  wake_.notify_all();
}

void MediaHub::notify() {
  std::lock_guard lock(mu_);
  for (Watch* w : watchers_) w->poke();
}

void MediaHub::run() {
  std::unique_ptr<MediaBus> bus = parts_.openBus ? parts_.openBus(true) : nullptr;
  {
    std::lock_guard lock(mu_);
    busUp_ = bus != nullptr;
    players_.clear();
  }
  if (bus) refreshAll(*bus);
  else notify();
  auto nextVolume = Clock::now();
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (stop_) {
        running_ = false;
        return;
      }
    }
    if (parts_.sound && Clock::now() >= nextVolume) {
      readVolume();
      nextVolume = Clock::now() + parts_.volumePoll;
    }
    if (bus) {
      bool everything = false;
      auto names = bus->changes(busWaitSlice, everything);
      if (everything) {
        refreshAll(*bus);
      } else {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const auto& name : names) refresh(*bus, name);
      }
    } else {
      std::unique_lock lock(mu_);
      wake_.wait_for(lock, busWaitSlice, [&] { return stop_; });
    }
  }
}

void MediaHub::refreshAll(MediaBus& bus) {
  auto names = bus.players();
  {
    std::lock_guard lock(mu_);
    std::erase_if(players_, [&](const PlayerInfo& p) {
      return std::find(names.begin(), names.end(), p.name) == names.end();
    });
  }
  for (const auto& name : names) refresh(bus, name);
  updateArt();
  notify();
}

void MediaHub::refresh(MediaBus& bus, const std::string& name) {
  auto info = bus.read(name);
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(players_.begin(), players_.end(), [&](const PlayerInfo& p) { return p.name == name; });
    if (!info) {
      if (it != players_.end()) players_.erase(it);
    } else if (it == players_.end()) {
      info->changed = ++counter_;
      players_.push_back(std::move(*info));
    } else if (!sameExceptCounter(*info, *it)) {
      info->changed = ++counter_;
      *it = std::move(*info);
    }
  }
  updateArt();
  notify();
}

void MediaHub::updateArt() {
  std::string url;
  {
    std::lock_guard lock(mu_);
    const PlayerInfo* active = activePlayer(players_);
    url = active ? active->artUrl : std::string();
    if (url == artUrl_) return;
  }
  // Read and decoded outside the lock: a page's records do not wait for it.
  std::optional<std::string> jpeg = url.empty() ? std::nullopt : loadArt(url, parts_.fetch);
  std::lock_guard lock(mu_);
  artUrl_ = url;
  artJpeg_ = std::move(jpeg);
  artId_ = artJpeg_ ? "a" + std::to_string(++counter_) : std::string();
}

void MediaHub::readVolume() {
  std::optional<SinkVolume> v;
  {
    std::lock_guard call(callMu_);
    v = parts_.sound->read();
  }
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = v != volume_;
    volume_ = v;
  }
  if (changed) notify();
}

std::string MediaHub::mediaJson() const {
  std::lock_guard lock(mu_);
  return mediaRecord(busUp_, activePlayer(players_), players_.size(), artId_);
}

std::string MediaHub::volumeJson() const {
  boost::json::object v;
  std::lock_guard lock(mu_);
  v["tool"] = parts_.sound ? parts_.sound->name() : std::string();
  if (!parts_.sound) {
    v["why"] = "none";
  } else if (!volume_) {
    v["why"] = "failed";
  } else {
    v["percent"] = volume_->percent;
    v["muted"] = volume_->muted;
  }
  boost::json::object record;
  record["volume"] = std::move(v);
  return boost::json::serialize(record);
}

std::optional<std::string> MediaHub::art(std::string_view id) const {
  std::lock_guard lock(mu_);
  if (id.empty() || id != artId_) return std::nullopt;
  return artJpeg_;
}

bool MediaHub::command(MediaCommand what, double seconds) {
  if (!std::isfinite(seconds) || std::abs(seconds) > 1e7) return false;
  PlayerCall call;
  std::string name;
  {
    std::lock_guard lock(mu_);
    const PlayerInfo* active = activePlayer(players_);
    if (!active) return false;
    name = active->name;
    auto us = static_cast<int64_t>(seconds * 1e6);
    switch (what) {
      case MediaCommand::playPause: call.kind = PlayerCall::Kind::playPause; break;
      case MediaCommand::next: call.kind = PlayerCall::Kind::next; break;
      case MediaCommand::previous: call.kind = PlayerCall::Kind::previous; break;
      case MediaCommand::seekBy:
        call.kind = PlayerCall::Kind::seek;
        call.us = us;
        break;
      case MediaCommand::seekTo:
        call.kind = PlayerCall::Kind::setPosition;
        call.us = std::clamp<int64_t>(us, 0, std::max<int64_t>(active->lengthUs, 0));
        call.trackId = active->trackId;
        break;
    }
  }
  std::lock_guard c(callMu_);
  if (!callBus_ && parts_.openBus) callBus_ = parts_.openBus(false);
  if (!callBus_) return false;
  return callBus_->call(name, call);
}

bool MediaHub::setVolume(int64_t percent) {
  if (!parts_.sound) return false;
  bool ok;
  {
    std::lock_guard c(callMu_);
    ok = parts_.sound->setPercent(clampPercent(percent));
  }
  readVolume();
  return ok;
}

bool MediaHub::setMuted(bool muted) {
  if (!parts_.sound) return false;
  bool ok;
  {
    std::lock_guard c(callMu_);
    ok = parts_.sound->setMuted(muted);
  }
  readVolume();
  return ok;
}

}  // namespace kovi::media
