#include <memory>
#include <unordered_map>
#include <variant>

#include "dbus/handles.hpp"
#include "media/bus.hpp"

namespace kovi::media {
namespace {

constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
constexpr std::string_view namePrefix = "org.mpris.MediaPlayer2.";

using dbus::Bus;
using dbus::Message;
using dbus::Slot;

// The value inside a variant, for the types MPRIS properties use; anything
// else is skipped and reads as std::monostate.
using Value = std::variant<std::monostate, std::string, int64_t, double, bool, std::vector<std::string>>;

Value readVariant(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) < 0 || type != 'v' || !contents) return {};
  std::string sig = contents;
  if (sd_bus_message_enter_container(m, 'v', sig.c_str()) < 0) return {};
  Value out;
  auto basic = [&](char t, auto& v) { return sd_bus_message_read_basic(m, t, &v) >= 0; };
  if (sig == "s" || sig == "o") {
    const char* s = nullptr;
    if (basic(sig[0], s) && s) out = std::string(s);
  } else if (sig == "x") {
    int64_t v = 0;
    if (basic('x', v)) out = v;
  } else if (sig == "t") {
    uint64_t v = 0;
    if (basic('t', v)) out = static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX));
  } else if (sig == "i") {
    int32_t v = 0;
    if (basic('i', v)) out = static_cast<int64_t>(v);
  } else if (sig == "u") {
    uint32_t v = 0;
    if (basic('u', v)) out = static_cast<int64_t>(v);
  } else if (sig == "d") {
    double v = 0;
    if (basic('d', v)) out = v;
  } else if (sig == "b") {
    int v = 0;
    if (basic('b', v)) out = v != 0;
  } else if (sig == "as") {
    std::vector<std::string> list;
    if (sd_bus_message_enter_container(m, 'a', "s") >= 0) {
      const char* s = nullptr;
      while (sd_bus_message_read_basic(m, 's', &s) > 0 && list.size() < 16) list.emplace_back(s ? s : "");
      sd_bus_message_exit_container(m);
    }
    out = std::move(list);
  } else {
    sd_bus_message_skip(m, sig.c_str());
  }
  // Skips what the reads above left (the rest of a long list included).
  sd_bus_message_exit_container(m);
  return out;
}

std::string textOf(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* list = std::get_if<std::vector<std::string>>(&v)) {
    std::string joined;
    for (const auto& s : *list) {
      if (!joined.empty()) joined += ", ";
      joined += s;
      if (joined.size() > 4096) break;
    }
    return joined;
  }
  return {};
}
int64_t numberOf(const Value& v) {
  if (const auto* n = std::get_if<int64_t>(&v)) return *n;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  return 0;
}
bool flagOf(const Value& v) {
  const auto* b = std::get_if<bool>(&v);
  return b && *b;
}

// Reads an a{sv}, handing each key and its value to `each`.
template <class Each>
bool readDict(sd_bus_message* m, Each each) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(m, 's', &key) < 0 || !key) return false;
    std::string k = key;
    each(k, m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return true;
}

class SessionBus final : public MediaBus {
 public:
  static std::unique_ptr<SessionBus> open(bool watching) {
    // A laptop without libsystemd has no players for the card: its keys stay.
    if (!libraryTable<dbus::Sdbus>().ok()) return nullptr;
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0) return nullptr;
    auto bus = std::unique_ptr<SessionBus>(new SessionBus(Bus(raw)));
    if (watching && !bus->subscribe()) return nullptr;
    return bus;
  }

  std::vector<std::string> players() override {
    std::vector<std::string> names;
    dbus::Error err;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", err.get(), &raw, "") < 0)
      return names;
    Message reply(raw);
    if (sd_bus_message_enter_container(raw, 'a', "s") < 0) return names;
    const char* s = nullptr;
    while (sd_bus_message_read_basic(raw, 's', &s) > 0)
      if (s && std::string_view(s).starts_with(namePrefix) && names.size() < 32) names.emplace_back(s);
    owners_.clear();
    for (const auto& name : names) noteOwner(name);
    return names;
  }

  std::optional<PlayerInfo> read(const std::string& name) override {
    dbus::Error err;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus_.get(), name.c_str(), objectPath, "org.freedesktop.DBus.Properties", "GetAll",
                           err.get(), &raw, "s", playerInterface) < 0)
      return std::nullopt;
    Message reply(raw);
    PlayerInfo p;
    p.name = name;
    bool ok = readDict(raw, [&](const std::string& key, sd_bus_message* m) {
      if (key == "Metadata") return readMetadata(m, p);
      Value v = readVariant(m);
      if (key == "PlaybackStatus") p.status = textOf(v);
      else if (key == "Position") p.positionUs = numberOf(v);
      else if (key == "Rate") p.rate = std::holds_alternative<double>(v) ? std::get<double>(v) : 1.0;
      else if (key == "CanGoNext") p.canNext = flagOf(v);
      else if (key == "CanGoPrevious") p.canPrevious = flagOf(v);
      else if (key == "CanSeek") p.canSeek = flagOf(v);
      else if (key == "CanPlay") p.canPlay = flagOf(v);
    });
    if (!ok) return std::nullopt;
    return p;
  }

  std::vector<std::string> changes(std::chrono::milliseconds limit, bool& everything) override {
    pending_.clear();
    everything_ = false;
    drain();
    if (pending_.empty() && !everything_) {
      sd_bus_wait(bus_.get(), static_cast<uint64_t>(limit.count()) * 1000);
      drain();
    }
    everything = everything_;
    return std::move(pending_);
  }

  bool call(const std::string& name, const PlayerCall& c) override {
    dbus::Error err;
    sd_bus_message* raw = nullptr;
    int r = -1;
    switch (c.kind) {
      case PlayerCall::Kind::playPause:
      case PlayerCall::Kind::next:
      case PlayerCall::Kind::previous: {
        const char* method = c.kind == PlayerCall::Kind::playPause ? "PlayPause"
                             : c.kind == PlayerCall::Kind::next    ? "Next"
                                                                   : "Previous";
        r = sd_bus_call_method(bus_.get(), name.c_str(), objectPath, playerInterface, method, err.get(), &raw, "");
        break;
      }
      case PlayerCall::Kind::seek:
        r = sd_bus_call_method(bus_.get(), name.c_str(), objectPath, playerInterface, "Seek", err.get(), &raw, "x",
                               c.us);
        break;
      case PlayerCall::Kind::setPosition:
        if (sd_bus_object_path_is_valid(c.trackId.c_str()) <= 0) return false;
        r = sd_bus_call_method(bus_.get(), name.c_str(), objectPath, playerInterface, "SetPosition", err.get(),
                               &raw, "ox", c.trackId.c_str(), c.us);
        break;
    }
    Message reply(raw);
    return r >= 0;
  }

 private:
  explicit SessionBus(Bus bus) : bus_(std::move(bus)) {
    sd_bus_set_method_call_timeout(bus_.get(), static_cast<uint64_t>(busCallLimit.count()) * 1000);
  }

  static void readMetadata(sd_bus_message* m, PlayerInfo& p) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) < 0 || type != 'v' || !contents ||
        std::string_view(contents) != "a{sv}") {
      sd_bus_message_skip(m, "v");
      return;
    }
    sd_bus_message_enter_container(m, 'v', "a{sv}");
    readDict(m, [&](const std::string& key, sd_bus_message* inner) {
      Value v = readVariant(inner);
      if (key == "xesam:title") p.title = textOf(v);
      else if (key == "xesam:artist") p.artist = textOf(v);
      else if (key == "xesam:album") p.album = textOf(v);
      else if (key == "mpris:artUrl") p.artUrl = textOf(v);
      else if (key == "mpris:trackid") p.trackId = textOf(v);
      else if (key == "mpris:length") p.lengthUs = numberOf(v);
    });
    sd_bus_message_exit_container(m);
  }

  bool subscribe() {
    auto add = [&](const char* rule) {
      sd_bus_slot* slot = nullptr;
      if (sd_bus_add_match(bus_.get(), &slot, rule, &SessionBus::onSignal, this) < 0) return false;
      slots_.emplace_back(slot);
      return true;
    };
    return add("type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
               "path='/org/mpris/MediaPlayer2'") &&
           add("type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked',"
               "path='/org/mpris/MediaPlayer2'") &&
           add("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
               "member='NameOwnerChanged',arg0namespace='org.mpris.MediaPlayer2'");
  }

  static int onSignal(sd_bus_message* m, void* self, sd_bus_error*) {
    static_cast<SessionBus*>(self)->signal(m);
    return 0;
  }

  void signal(sd_bus_message* m) {
    std::string_view member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    if (member == "NameOwnerChanged") {
      const char *name = nullptr, *before = nullptr, *after = nullptr;
      if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name) return;
      if (after && *after) owners_[after] = name;
      pending_.emplace_back(name);
      everything_ = true;
      return;
    }
    const char* sender = sd_bus_message_get_sender(m);
    auto it = sender ? owners_.find(sender) : owners_.end();
    if (it == owners_.end()) {
      everything_ = true;
      return;
    }
    pending_.push_back(it->second);
  }

  void noteOwner(const std::string& name) {
    dbus::Error err;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", err.get(), &raw, "s", name.c_str()) < 0)
      return;
    Message reply(raw);
    const char* owner = nullptr;
    if (sd_bus_message_read(raw, "s", &owner) >= 0 && owner) owners_[owner] = name;
  }

  void drain() {
    for (int i = 0; i < 256; ++i)
      if (sd_bus_process(bus_.get(), nullptr) <= 0) return;
  }

  Bus bus_;
  std::vector<Slot> slots_;  // before bus_ goes: declared after it
  std::unordered_map<std::string, std::string> owners_;  // unique name to player name
  std::vector<std::string> pending_;
  bool everything_ = false;
};

}  // namespace

std::unique_ptr<MediaBus> openSessionBus(bool watching) { return SessionBus::open(watching); }

}  // namespace kovi::media
