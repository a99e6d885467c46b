/*
 * Plays a media player on D-Bus from one background thread. Test threads change the fields of Impl
 * under its mutex and raise flags; the loop turns the flags into signals, then lets sd-bus
 * dispatch incoming calls to static handlers that lock the same mutex. The constructor sets up the
 * connection before the thread starts and the destructor closes it after the join, so the bus is
 * never used from two threads at once.
 */
#include "mpris_player.hpp"

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace kovi::test {

namespace {
constexpr const char* path = "/org/mpris/MediaPlayer2";
constexpr const char* iface = "org.mpris.MediaPlayer2.Player";
}  // namespace

// mu guards the plain state from track to frozenUntil, which test threads and the loop share.
struct MprisPlayer::Impl {
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  std::string name;
  std::atomic<bool> owned{false}, stop{false};
  mutable std::mutex mu;
  MprisTrack track;
  std::string status = "Stopped";
  int64_t position = 0;
  std::vector<std::string> calls;
  // Flags, not counters: two setTrack() calls before the loop's next pass give one signal, with
  // the later track. Seeks are queued instead, so each position is signalled.
  bool emitMeta = false, emitStatus = false;
  std::vector<int64_t> seeked;
  std::chrono::steady_clock::time_point frozenUntil{};
  std::thread loop;

  // sd-bus hands back the pointer given with the vtable. The property entries use offset 0, so
  // getters receive the Impl itself, as methods do.
  static Impl* of(void* p) { return static_cast<Impl*>(p); }

  static int getStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* p,
                       sd_bus_error*) {
    std::lock_guard lock(of(p)->mu);
    return sd_bus_message_append(reply, "s", of(p)->status.c_str());
  }
  static int getPosition(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* p,
                         sd_bus_error*) {
    std::lock_guard lock(of(p)->mu);
    // The last position set or sought to; it does not advance while the status is "Playing".
    return sd_bus_message_append(reply, "x", of(p)->position);
  }
  static int getTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
  }
  static int getRate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "d", 1.0);
  }
  static int getMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* p,
                         sd_bus_error*) {
    std::lock_guard lock(of(p)->mu);
    const MprisTrack& t = of(p)->track;
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    // r keeps the first error and later steps are skipped, so a half-built message is not appended
    // to.
    auto entry = [&](const char* key, const char* sig, auto... values) {
      if (r < 0) return;
      r = sd_bus_message_append(m, "{sv}", key, sig, values...);
    };
    entry("mpris:trackid", "o", t.trackId.c_str());
    entry("mpris:length", "x", t.lengthUs);
    entry("xesam:title", "s", t.title.c_str());
    entry("xesam:album", "s", t.album.c_str());
    if (!t.artUrl.empty()) entry("mpris:artUrl", "s", t.artUrl.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", "xesam:artist");
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
    // An array takes its element count before its elements: one artist, even when the string is
    // empty. The three closes below end the variant, the dict entry and the outer array, in that
    // order.
    if (r >= 0) r = sd_bus_message_append(m, "as", 1, t.artist.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // Locks mu itself, and the mutex is not recursive, so handlers call it before taking their own
  // lock.
  void note(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  static int playPause(sd_bus_message* m, void* p, sd_bus_error*) {
    Impl* self = of(p);
    self->note("PlayPause");
    {
      std::lock_guard lock(self->mu);
      // "Stopped" and "Paused" both become "Playing". The signal leaves on the loop's next pass,
      // after the reply.
      self->status = self->status == "Playing" ? "Paused" : "Playing";
      self->emitStatus = true;
    }
    return sd_bus_reply_method_return(m, "");
  }
  static int next(sd_bus_message* m, void* p, sd_bus_error*) {
    of(p)->note("Next");
    return sd_bus_reply_method_return(m, "");
  }
  static int previous(sd_bus_message* m, void* p, sd_bus_error*) {
    of(p)->note("Previous");
    return sd_bus_reply_method_return(m, "");
  }
  static int seek(sd_bus_message* m, void* p, sd_bus_error*) {
    int64_t us = 0;
    int r = sd_bus_message_read(m, "x", &us);
    if (r < 0) return r;
    Impl* self = of(p);
    self->note("Seek " + std::to_string(us));
    {
      std::lock_guard lock(self->mu);
      // The offset is relative and stops at the start: from 3'000'000, a seek of -5'000'000 gives
      // 0. The log keeps the offset as it was asked for.
      self->position = std::max<int64_t>(0, self->position + us);
      self->seeked.push_back(self->position);
    }
    return sd_bus_reply_method_return(m, "");
  }
  static int setPosition(sd_bus_message* m, void* p, sd_bus_error*) {
    const char* track = nullptr;
    int64_t us = 0;
    int r = sd_bus_message_read(m, "ox", &track, &us);
    if (r < 0) return r;
    Impl* self = of(p);
    // track points into the message, so it is copied into the log string while the message is
    // still held.
    self->note("SetPosition " + std::string(track) + " " + std::to_string(us));
    {
      std::lock_guard lock(self->mu);
      self->position = us;
      self->seeked.push_back(us);
    }
    return sd_bus_reply_method_return(m, "");
  }

  // sd_bus_emit_properties_changed() needs this flag on a property. Position goes without it, and
  // its jumps are announced by Seeked.
  static constexpr uint64_t change = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
  // sd-bus keeps a pointer to this table, so it must outlive every slot made from it.
  static inline const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("PlaybackStatus", "s", getStatus, 0, change),
      SD_BUS_PROPERTY("Metadata", "a{sv}", getMetadata, 0, change),
      SD_BUS_PROPERTY("Position", "x", getPosition, 0, 0),
      SD_BUS_PROPERTY("Rate", "d", getRate, 0, change),
      SD_BUS_PROPERTY("CanGoNext", "b", getTrue, 0, change),
      SD_BUS_PROPERTY("CanGoPrevious", "b", getTrue, 0, change),
      SD_BUS_PROPERTY("CanSeek", "b", getTrue, 0, change),
      SD_BUS_PROPERTY("CanPlay", "b", getTrue, 0, change),
      SD_BUS_METHOD("PlayPause", "", "", playPause, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Next", "", "", next, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Previous", "", "", previous, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Seek", "x", "", seek, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SetPosition", "ox", "", setPosition, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("Seeked", "x", 0),
      SD_BUS_VTABLE_END,
  };

  // All bus work is on this thread: sd-bus connections are not shared.
  void run() {
    while (!stop) {
      std::chrono::steady_clock::time_point until;
      {
        std::lock_guard lock(mu);
        until = frozenUntil;
      }
      if (std::chrono::steady_clock::now() < until) {
        // While frozen, nothing is read from the bus, so requests wait unanswered until the time
        // is over. Short sleeps let the destructor's stop be noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      bool meta, st;
      std::vector<int64_t> seeks;
      {
        // Take the pending work and let go of mu before emitting: sd-bus calls getMetadata and
        // getStatus from inside the emit calls, and they lock mu too.
        std::lock_guard lock(mu);
        meta = std::exchange(emitMeta, false);
        st = std::exchange(emitStatus, false);
        seeks.swap(seeked);
      }
      if (meta) sd_bus_emit_properties_changed(bus, path, iface, "Metadata", nullptr);
      if (st) sd_bus_emit_properties_changed(bus, path, iface, "PlaybackStatus", nullptr);
      for (int64_t us : seeks) sd_bus_emit_signal(bus, path, iface, "Seeked", "x", us);
      int r = sd_bus_process(bus, nullptr);
      if (r < 0) return;
      // With r above 0 more messages may be waiting, so the loop goes round at once. Setters do
      // not wake this wait; its limit of 10'000 us bounds how late their signals go out.
      if (r == 0) sd_bus_wait(bus, 10'000);
    }
  }
};

// A failed step returns early with owned still false and no thread. The object is added before the
// name is requested, so a client that sees the name finds the interface there.
MprisPlayer::MprisPlayer(const std::string& busAddress, const std::string& name) : impl_(new Impl) {
  Impl& i = *impl_;
  i.name = "org.mpris.MediaPlayer2." + name;
  if (sd_bus_new(&i.bus) < 0) return;
  if (sd_bus_set_address(i.bus, busAddress.c_str()) < 0 || sd_bus_set_bus_client(i.bus, 1) < 0 ||
      sd_bus_start(i.bus) < 0)
    return;
  if (sd_bus_add_object_vtable(i.bus, &i.slot, path, iface, Impl::vtable, &i) < 0) return;
  // Without flags the request fails if another connection holds the name, rather than queueing for
  // it.
  if (sd_bus_request_name(i.bus, i.name.c_str(), 0) < 0) return;
  i.owned = true;
  i.loop = std::thread([&i] { i.run(); });
}

MprisPlayer::~MprisPlayer() {
  impl_->stop = true;
  // Not joinable when the constructor gave up early. The slot and the bus may be released only
  // once the loop has ended.
  if (impl_->loop.joinable()) impl_->loop.join();
  sd_bus_slot_unref(impl_->slot);
  if (impl_->bus) sd_bus_flush_close_unref(impl_->bus);
}

bool MprisPlayer::ok() const { return impl_->owned; }

void MprisPlayer::setTrack(const MprisTrack& track) {
  std::lock_guard lock(impl_->mu);
  impl_->track = track;
  // The return to 0 sends no Seeked; clients hear of the new track through Metadata.
  impl_->position = 0;
  impl_->emitMeta = true;
}

void MprisPlayer::setStatus(const std::string& status) {
  std::lock_guard lock(impl_->mu);
  impl_->status = status;
  impl_->emitStatus = true;
}

void MprisPlayer::freeze(std::chrono::milliseconds d) {
  std::lock_guard lock(impl_->mu);
  // Replaces an earlier freeze, even with a sooner end.
  impl_->frozenUntil = std::chrono::steady_clock::now() + d;
}

std::vector<std::string> MprisPlayer::calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

std::string MprisPlayer::status() const {
  std::lock_guard lock(impl_->mu);
  return impl_->status;
}

int64_t MprisPlayer::positionUs() const {
  std::lock_guard lock(impl_->mu);
  return impl_->position;
}

}  // namespace kovi::test
