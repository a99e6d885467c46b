#include "backends/portal/portal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <type_traits>
#include <variant>

#include "core/log.hpp"
#include "core/text.hpp"
#include "desktop/keysym.hpp"

namespace kovi {

struct PortalOption {
  const char* key;
  std::variant<uint32_t, bool, std::string> value;
};

namespace {

constexpr char portalName[] = "org.freedesktop.portal.Desktop";
constexpr char portalPath[] = "/org/freedesktop/portal/desktop";
constexpr char remoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char screenCast[] = "org.freedesktop.portal.ScreenCast";

// Device and source bits of the portal.
constexpr uint32_t keyboardBit = 1, pointerBit = 2;
constexpr uint32_t monitorSource = 1;
constexpr uint32_t cursorEmbedded = 2;
constexpr uint32_t cursorMetadata = 4;
constexpr uint32_t persistUntilRevoked = 2;

// Linux input event codes of the buttons (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE).
constexpr int32_t btnLeft = 0x110, btnRight = 0x111, btnMiddle = 0x112;

uint64_t usec(std::chrono::milliseconds d) {
  return static_cast<uint64_t>(std::max<int64_t>(1, d.count())) * 1000;
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

void appendOptions(sd_bus_message* m, const std::vector<PortalOption>& options) {
  sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& o : options) {
    sd_bus_message_open_container(m, 'e', "sv");
    sd_bus_message_append_basic(m, 's', o.key);
    if (auto* u = std::get_if<uint32_t>(&o.value)) {
      sd_bus_message_append(m, "v", "u", *u);
    } else if (auto* b = std::get_if<bool>(&o.value)) {
      sd_bus_message_append(m, "v", "b", static_cast<int>(*b));
    } else {
      sd_bus_message_append(m, "v", "s", std::get<std::string>(o.value).c_str());
    }
    sd_bus_message_close_container(m);
  }
  sd_bus_message_close_container(m);
}

// Walks an a{sv} at the read position, calling `f(key, m)` with `m` at the
// variant; `f` returns true when it read the variant, else it is skipped.
template <typename F>
bool readDict(sd_bus_message* m, F&& f) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(m, 's', &key) < 0) return false;
    if (!f(std::string_view(key), m) && sd_bus_message_skip(m, "v") < 0) return false;
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return sd_bus_message_exit_container(m) >= 0;
}

// A variant holding `sig`, read by `read` while inside it.
template <typename F>
bool readVariant(sd_bus_message* m, const char* sig, F&& read) {
  char type;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents ||
      std::string_view(contents) != sig)
    return false;
  if (sd_bus_message_enter_container(m, 'v', sig) <= 0) return false;
  bool ok = read();
  return sd_bus_message_exit_container(m) >= 0 && ok;
}

std::optional<uint32_t> readU32Variant(sd_bus_message* m) {
  uint32_t v = 0;
  if (!readVariant(m, "u", [&] { return sd_bus_message_read_basic(m, 'u', &v) >= 0; })) return std::nullopt;
  return v;
}

std::optional<std::string> readStringVariant(sd_bus_message* m) {
  const char* s = nullptr;
  // Session handles come as "s" from some portal versions, "o" from others.
  for (const char* sig : {"s", "o"})
    if (readVariant(m, sig, [&] { return sd_bus_message_read_basic(m, sig[0], &s) >= 0; })) return s;
  return std::nullopt;
}

// Each stream's place from its position and size; a size left out (or not
// positive) is empty, the stream's own once it is known.
std::vector<ScreenStream> readStreams(sd_bus_message* m) {
  std::vector<ScreenStream> out;
  readVariant(m, "a(ua{sv})", [&] {
    if (sd_bus_message_enter_container(m, 'a', "(ua{sv})") <= 0) return false;
    while (sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
      ScreenStream s;
      int32_t x = 0, y = 0, width = 0, height = 0;
      if (sd_bus_message_read_basic(m, 'u', &s.node) < 0) return false;
      readDict(m, [&](std::string_view key, sd_bus_message* mm) {
        int32_t* a = key == "position" ? &x : key == "size" ? &width : nullptr;
        int32_t* b = key == "position" ? &y : key == "size" ? &height : nullptr;
        if (!a) return false;
        return readVariant(mm, "(ii)", [&] { return sd_bus_message_read(mm, "(ii)", a, b) >= 0; });
      });
      sd_bus_message_exit_container(m);
      s.place = {x, y, int64_t{x} + std::max(width, 0), int64_t{y} + std::max(height, 0)};
      out.push_back(s);
    }
    return sd_bus_message_exit_container(m) >= 0;
  });
  return out;
}

std::string failureLine(std::string_view what) {
  return "[warn] portal: " + std::string(what) + "; remote control is off (view-only)";
}

}  // namespace

// ---- restore token ------------------------------------------------------

std::string restoreTokenPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string dir;
  if (state && state[0] == '/') {
    dir = state;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    dir = std::string(home) + "/.local/state";
  }
  return dir + "/kovi/portal-restore-token";
}

std::optional<std::string> readRestoreToken(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  UniqueFd owned(fd);
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0 || n == sizeof buf) return std::nullopt;
  std::string token(buf, static_cast<size_t>(n));
  while (!token.empty() && token.back() == '\n') token.pop_back();
  if (token.empty()) return std::nullopt;
  for (char c : token)
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  return token;
}

bool writeRestoreToken(const std::string& path, const std::string& token) {
  if (path.empty()) return false;
  if (token.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  // Missing directories are made private: the token grants control of the desktop.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  UniqueFd owned(fd);
  std::string line = token + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  owned.reset();
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// ---- the session ----------------------------------------------------------

struct PortalSession::Response {
  uint32_t code = 2;
  dbus::Message results;  // positioned at the a{sv}
};

namespace {

struct Pending {
  bool done = false;
  uint32_t code = 2;
  dbus::Message msg;
};

int onResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* p = static_cast<Pending*>(userdata);
  if (p->done) return 0;
  if (sd_bus_message_read_basic(m, 'u', &p->code) < 0) p->code = 2;
  p->msg.reset(sd_bus_message_ref(m));
  p->done = true;
  return 0;
}

int onClosed(sd_bus_message*, void* userdata, sd_bus_error*) {
  auto* closed = static_cast<bool*>(userdata);
  if (!*closed) logLine("[warn] portal: the desktop ended the remote-control session");
  *closed = true;
  return 0;
}

}  // namespace

// The session lives in the portal's process: a new owner of its name (the
// portal restarted) or none means it is gone.
struct PortalOwnerWatch {
  bool* closed;
  const std::string* owner;
};

namespace {

int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* w = static_cast<PortalOwnerWatch*>(userdata);
  const char *name = nullptr, *from = nullptr, *to = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &from, &to) < 0 || std::string_view(name) != portalName) return 0;
  if (to && *w->owner == to) return 0;
  if (!*w->closed) logLine("[warn] portal: the desktop portal went away, and the remote-control session with it");
  *w->closed = true;
  return 0;
}

// A property of the portal; also starts a portal that is activated on demand.
std::expected<uint32_t, std::string> getU32(sd_bus* bus, const char* interface, const char* property,
                                             std::chrono::milliseconds limit) {
  dbus::Message call, reply;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, portalName, portalPath, "org.freedesktop.DBus.Properties", "Get");
  if (r < 0) return std::unexpected("error " + std::to_string(-r));
  call.reset(raw);
  sd_bus_message_append(raw, "ss", interface, property);
  dbus::Error err;
  sd_bus_message* rep = nullptr;
  r = sd_bus_call(bus, raw, usec(limit), err.get(), &rep);
  if (r < 0) return std::unexpected(err.text(r));
  reply.reset(rep);
  auto v = readU32Variant(rep);
  if (!v) return std::unexpected(std::string("not a number"));
  return *v;
}

}  // namespace

std::expected<std::unique_ptr<PortalSession>, PortalError> PortalSession::open(const PortalOptions& options) {
  std::unique_ptr<PortalSession> s(new PortalSession);
  s->callLimit_ = options.callLimit;
  s->wheelAsAxis_ = options.wheelAsAxis;
  auto unavailable = [](std::string why) {
    return std::unexpected(PortalError{PortalFailure::unavailable, failureLine(why)});
  };

  sd_bus* raw = nullptr;
  int r = 0;
  if (options.busAddress.empty()) {
    r = sd_bus_open_user(&raw);
    s->bus_.reset(raw);
  } else {
    r = sd_bus_new(&raw);
    s->bus_.reset(raw);
    if (r >= 0) r = sd_bus_set_address(raw, options.busAddress.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
    if (r >= 0) r = sd_bus_negotiate_fds(raw, 1);
    if (r >= 0) r = sd_bus_start(raw);
  }
  if (r < 0) return unavailable("no session bus (error " + std::to_string(-r) + ")");
  sd_bus* bus = s->bus_.get();
  // Also bounds the calls sd-bus makes itself (Hello, AddMatch).
  sd_bus_set_method_call_timeout(bus, usec(options.callLimit));

  auto rdVersion = getU32(bus, remoteDesktop, "version", options.callLimit);
  if (!rdVersion) return unavailable("the desktop portal offers no remote desktop here (" + rdVersion.error() + ")");
  auto types = getU32(bus, remoteDesktop, "AvailableDeviceTypes", options.callLimit);
  if (!types || (*types & (keyboardBit | pointerBit)) != (keyboardBit | pointerBit))
    return unavailable("the desktop portal offers no keyboard and pointer");
  auto scVersion = getU32(bus, screenCast, "version", options.callLimit);
  auto sources = getU32(bus, screenCast, "AvailableSourceTypes", options.callLimit);
  bool monitors = scVersion && sources && (*sources & monitorSource);
  auto cursors = getU32(bus, screenCast, "AvailableCursorModes", options.callLimit);

  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique || unique[0] != ':')
    return unavailable("no name on the session bus");
  s->sender_ = unique + 1;
  std::replace(s->sender_.begin(), s->sender_.end(), '.', '_');
  // Answers count only from the portal itself, not from any client of the
  // bus that emits a Response on our path. The property reads above started
  // it if it is activated on demand, so it has an owner now.
  {
    dbus::Error err;
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", err.get(), &reply, "s", portalName);
    dbus::Message owned(reply);
    if (r < 0 || sd_bus_message_read_basic(reply, 's', &owner) <= 0)
      return unavailable("the desktop portal left the bus (" + err.text(r) + ")");
    s->portalOwner_ = owner;
  }
  s->ownerWatch_ = std::make_unique<PortalOwnerWatch>(PortalOwnerWatch{&s->closed_, &s->portalOwner_});
  {
    sd_bus_slot* slot = nullptr;
    std::string match = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                     "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                        portalName + "'";
    if (sd_bus_add_match(bus, &slot, match.c_str(), onOwnerChanged, s->ownerWatch_.get()) >= 0)
      s->ownerSlot_.reset(slot);
  }

  auto created = s->request(remoteDesktop, "CreateSession", options.callLimit,
                            {{"session_handle_token", std::string("kovi")}}, false);
  if (!created) return std::unexpected(created.error());
  std::optional<std::string> handle;
  readDict(created->results.get(), [&](std::string_view key, sd_bus_message* m) {
    if (key != "session_handle") return false;
    handle = readStringVariant(m);
    return handle.has_value();
  });
  if (!handle) return std::unexpected(PortalError{PortalFailure::failed, failureLine("CreateSession gave no session")});
  s->sessionPath_ = *handle;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(bus, &slot, s->portalOwner_.c_str(), s->sessionPath_.c_str(),
                          "org.freedesktop.portal.Session", "Closed",
                          onClosed, &s->closed_) >= 0)
    s->closedSlot_.reset(slot);

  // Persistence belongs to SelectDevices from RemoteDesktop version 2 on;
  // version 1 (GNOME 43, KDE 5.27) asks at every start.
  std::string tokenFile = options.tokenFile.empty() ? restoreTokenPath() : options.tokenFile;
  bool persist = *rdVersion >= 2;
  std::vector<PortalOption> deviceOptions{{"types", keyboardBit | pointerBit}};
  std::optional<std::string> stored;
  if (persist) {
    deviceOptions.push_back({"persist_mode", persistUntilRevoked});
    stored = readRestoreToken(tokenFile);
    if (stored) deviceOptions.push_back({"restore_token", *stored});
  }
  auto selected = s->request(remoteDesktop, "SelectDevices", options.callLimit, deviceOptions, false);
  if (!selected) return std::unexpected(selected.error());

  // Absolute motion (tap-to-click) needs a stream of the same session.
  if (monitors) {
    std::vector<PortalOption> sourceOptions{{"types", monitorSource}, {"multiple", true}};
    // Beside the frames, a pointer's move costs no new picture; drawn into
    // them, headless mutter 43 sent one frame in 5 s while it moved.
    if (cursors && (*cursors & cursorMetadata)) sourceOptions.push_back({"cursor_mode", cursorMetadata});
    else if (cursors && (*cursors & cursorEmbedded)) sourceOptions.push_back({"cursor_mode", cursorEmbedded});
    auto chosen = s->request(screenCast, "SelectSources", options.callLimit, sourceOptions, false);
    if (!chosen) return std::unexpected(chosen.error());
  } else {
    logLine("[warn] portal: no screen cast of monitors; tapping the picture cannot click");
  }

  auto started = s->request(remoteDesktop, "Start", options.dialogLimit, {}, true);
  // A token is single-use: whatever Start did, the stored one is spent, and
  // only the one Start returned (if any) can restore next time.
  std::string fresh;
  bool devicesNamed = false;
  if (started) {
    readDict(started->results.get(), [&](std::string_view key, sd_bus_message* m) {
      if (key == "devices") {
        if (auto v = readU32Variant(m)) s->devices_ = *v;
        devicesNamed = true;
        return true;
      }
      if (key == "streams") {
        s->streams_ = readStreams(m);
        return true;
      }
      if (key == "restore_token") {
        if (auto v = readStringVariant(m)) fresh = *v;
        return true;
      }
      return false;
    });
  }
  if ((persist || !fresh.empty()) && !writeRestoreToken(tokenFile, fresh))
    logLine("[warn] portal: could not store the permission in " + escapeControls(tokenFile) +
            "; the laptop will ask again at the next start");
  if (!started) return std::unexpected(started.error());
  // A portal that does not name the devices granted what was selected.
  if (!devicesNamed) s->devices_ = keyboardBit | pointerBit;
  if ((s->devices_ & (keyboardBit | pointerBit)) == 0)
    return std::unexpected(PortalError{PortalFailure::refused, failureLine("no keyboard or pointer was shared")});
  return s;
}

PortalSession::~PortalSession() {
  if (!bus_ || sessionPath_.empty()) return;
  std::lock_guard lock(mu_);
  if (closed_) return;
  dbus::Error err;
  sd_bus_message* reply = nullptr;
  sd_bus_call_method(bus_.get(), portalName, sessionPath_.c_str(), "org.freedesktop.portal.Session", "Close",
                     err.get(), &reply, "");
  sd_bus_message_unref(reply);
}

std::expected<PortalSession::Response, PortalError> PortalSession::request(
    const char* interface, const char* member, std::chrono::milliseconds answerLimit,
    const std::vector<PortalOption>& options, bool withParentWindow) {
  sd_bus* bus = bus_.get();
  std::string name = std::string(member);
  auto fail = [&](PortalFailure kind, std::string why) {
    return std::unexpected(PortalError{kind, failureLine(why)});
  };
  std::string token = "kovi" + std::to_string(++requests_);
  std::string path = "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;

  // Subscribed before the call: a portal may answer before the call returns.
  Pending pending;
  sd_bus_slot* rawSlot = nullptr;
  int r = sd_bus_match_signal(bus, &rawSlot, portalOwner_.c_str(), path.c_str(), "org.freedesktop.portal.Request",
                              "Response", onResponse, &pending);
  if (r < 0) return fail(PortalFailure::failed, name + ": cannot subscribe (error " + std::to_string(-r) + ")");
  dbus::Slot slot(rawSlot);

  sd_bus_message* rawCall = nullptr;
  r = sd_bus_message_new_method_call(bus, &rawCall, portalName, portalPath, interface, member);
  if (r < 0) return fail(PortalFailure::failed, name + ": error " + std::to_string(-r));
  dbus::Message call(rawCall);
  if (!sessionPath_.empty()) sd_bus_message_append_basic(rawCall, 'o', sessionPath_.c_str());
  if (withParentWindow) sd_bus_message_append_basic(rawCall, 's', "");
  std::vector<PortalOption> all = options;
  all.push_back({"handle_token", token});
  appendOptions(rawCall, all);

  dbus::Error err;
  sd_bus_message* rawReply = nullptr;
  r = sd_bus_call(bus, rawCall, usec(callLimit_), err.get(), &rawReply);
  dbus::Message reply(rawReply);
  if (r < 0) return fail(PortalFailure::failed, name + ": " + err.text(r));
  const char* returned = nullptr;
  dbus::Slot oldSlot;
  if (sd_bus_message_read_basic(rawReply, 'o', &returned) > 0 && returned != path) {
    // Portals before 0.9 chose the path themselves; their answer comes later.
    sd_bus_slot* s2 = nullptr;
    if (sd_bus_match_signal(bus, &s2, portalOwner_.c_str(), returned, "org.freedesktop.portal.Request", "Response",
                            onResponse, &pending) >= 0)
      oldSlot.reset(s2);
  }

  auto deadline = std::chrono::steady_clock::now() + answerLimit;
  while (!pending.done) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return fail(PortalFailure::failed, name + ": the bus connection failed");
    if (r > 0) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    sd_bus_wait(bus, usec(left));
  }
  if (!pending.done) {
    // Withdraw the dialog nobody answered.
    sd_bus_message* closeReply = nullptr;
    dbus::Error closeErr;
    sd_bus_call_method(bus, portalName, (returned ? returned : path.c_str()), "org.freedesktop.portal.Request",
                       "Close", closeErr.get(), &closeReply, "");
    sd_bus_message_unref(closeReply);
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.1f s", static_cast<double>(answerLimit.count()) / 1000.0);
    return fail(PortalFailure::timedOut, "no answer to " + name + " within " + limit +
                                             (withParentWindow ? " (the dialog on the laptop was not answered)" : ""));
  }
  if (pending.code == 1)
    return fail(PortalFailure::refused,
                "the request to control this laptop was refused on its screen (start KOVI again to be asked again)");
  if (pending.code != 0)
    return fail(PortalFailure::failed, name + " failed (response " + std::to_string(pending.code) + ")");
  return Response{pending.code, std::move(pending.msg)};
}

std::expected<UniqueFd, std::string> PortalSession::openPipeWireRemote() {
  std::lock_guard lock(mu_);
  dbus::Error err;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(bus_.get(), portalName, portalPath, screenCast, "OpenPipeWireRemote", err.get(), &raw,
                             "oa{sv}", sessionPath_.c_str(), 0);
  dbus::Message reply(raw);
  if (r < 0) return std::unexpected(err.text(r));
  int fd = -1;
  if (sd_bus_message_read_basic(raw, 'h', &fd) < 0 || fd < 0) return std::unexpected(std::string("no fd"));
  // The message owns its fd; ours is a copy that outlives it.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return std::unexpected(std::string("dup failed"));
  return UniqueFd(own);
}

bool PortalSession::alive() {
  // A call in progress reads the bus itself; a move must not wait for it.
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return true;
  drain();
  return !closed_;
}

void PortalSession::drain() {
  while (sd_bus_process(bus_.get(), nullptr) > 0) {
  }
}

template <class T>
constexpr char busType() {
  if constexpr (std::is_same_v<T, int32_t>) {
    return SD_BUS_TYPE_INT32;
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return SD_BUS_TYPE_UINT32;
  } else {
    static_assert(std::is_same_v<T, double>, "a Notify call takes int32_t, uint32_t and double");
    return SD_BUS_TYPE_DOUBLE;
  }
}

template <class... Args>
bool PortalSession::notify(const char* member, Args... args) {
  if (closed_) return false;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_.get(), &raw, portalName, portalPath, remoteDesktop, member);
  dbus::Message owned(raw);
  if (r >= 0) r = sd_bus_message_append(raw, "oa{sv}", sessionPath_.c_str(), 0);
  auto append = [&](auto v) {
    if (r >= 0) r = sd_bus_message_append_basic(raw, busType<decltype(v)>(), &v);
  };
  (append(args), ...);
  return call(member, raw, r);
}

// The Notify call `m` sent, unless building it failed (`r`).
bool PortalSession::call(const char* member, sd_bus_message* m, int r) {
  dbus::Error err;
  sd_bus_message* reply = nullptr;
  if (r >= 0) r = sd_bus_call(bus_.get(), m, usec(callLimit_), err.get(), &reply);
  sd_bus_message_unref(reply);
  drain();
  if (r < 0) {
    // One line per run of failures, not one per move.
    if (!failing_) logLine("[warn] portal: " + std::string(member) + ": " + err.text(r));
    failing_ = true;
    return false;
  }
  failing_ = false;
  return true;
}

bool PortalSession::keysym(uint32_t sym, bool pressed) {
  return notify("NotifyKeyboardKeysym", static_cast<int32_t>(sym), static_cast<uint32_t>(pressed));
}

bool PortalSession::move(int64_t dx, int64_t dy) {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return false;
  return notify("NotifyPointerMotion", static_cast<double>(dx), static_cast<double>(dy));
}

bool PortalSession::pointTo(int64_t x, int64_t y) {
  if (streams_.empty()) {
    logLine("[warn] portal: no screen stream, so no pointer at a point");
    return false;
  }
  // The stream under the point, else the nearest one (clamped into it). A
  // stream without a size (portals may leave it out) extends without end.
  auto last = [](int64_t origin, int64_t end) {
    return end > origin ? end - 1 : std::numeric_limits<int64_t>::max();
  };
  auto offset = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo - v : v > hi ? v - hi : 0; };
  auto distance = [&](const ScreenStream& s) {
    const Rect& p = s.place;
    return offset(x, p.minX, last(p.minX, p.maxX)) + offset(y, p.minY, last(p.minY, p.maxY));
  };
  const ScreenStream& s = *std::min_element(streams_.begin(), streams_.end(),
                                            [&](auto& a, auto& b) { return distance(a) < distance(b); });
  const Rect& p = s.place;
  double lx = static_cast<double>(std::clamp<int64_t>(x, p.minX, last(p.minX, p.maxX)) - p.minX);
  double ly = static_cast<double>(std::clamp<int64_t>(y, p.minY, last(p.minY, p.maxY)) - p.minY);
  return notify("NotifyPointerMotionAbsolute", s.node, lx, ly);
}

bool PortalSession::clickAt(int64_t x, int64_t y) {
  std::lock_guard lock(mu_);
  return pointTo(x, y) && notify("NotifyPointerButton", btnLeft, 1u) &&
         notify("NotifyPointerButton", btnLeft, 0u);
}

bool PortalSession::moveTo(int64_t x, int64_t y) {
  std::lock_guard lock(mu_);
  return pointTo(x, y);
}

bool PortalSession::button(const std::string& button, bool pressed) {
  int32_t b = button == "right" ? btnRight : button == "middle" ? btnMiddle : btnLeft;
  std::lock_guard lock(mu_);
  return notify("NotifyPointerButton", b, static_cast<uint32_t>(pressed));
}

bool PortalSession::scrollSideways(int64_t n) {
  if (n == 0) return true;
  int64_t count = std::clamp<int64_t>(n, -maxScrollClicks, maxScrollClicks);
  std::lock_guard lock(mu_);
  // Axis 1 is horizontal, growing rightwards. KDE's portal backend (5.27,
  // measured) passes the horizontal continuous axis through unturned.
  if (wheelAsAxis_) return notify("NotifyPointerAxis", 15.0 * static_cast<double>(count), 0.0);
  return notify("NotifyPointerAxisDiscrete", 1u, static_cast<int32_t>(count));
}

bool PortalSession::click(const std::string& button, bool isDouble) {
  int32_t b = button == "right" ? btnRight : button == "middle" ? btnMiddle : btnLeft;
  std::lock_guard lock(mu_);
  for (int i = 0; i < (isDouble ? 2 : 1); ++i)
    if (!notify("NotifyPointerButton", b, 1u) || !notify("NotifyPointerButton", b, 0u)) return false;
  return true;
}

bool PortalSession::scroll(int64_t n) {
  if (n == 0) return true;
  int64_t count = std::clamp<int64_t>(n, -maxScrollClicks, maxScrollClicks);
  std::lock_guard lock(mu_);
  // The portal's vertical axis grows downwards: one wheel step up is -1.
  // KDE's portal backend (5.27, measured) turns the continuous axis round:
  // there +15 is a step up.
  if (wheelAsAxis_) return notify("NotifyPointerAxis", 0.0, 15.0 * static_cast<double>(count));
  return notify("NotifyPointerAxisDiscrete", 0u, static_cast<int32_t>(-count));
}

bool PortalSession::key(const std::string& name) {
  auto sym = keysymOfKey(name);
  if (!sym) {
    logLine("[warn] portal: no key named \"" + escapeControls(name) + "\"");
    return false;
  }
  std::lock_guard lock(mu_);
  return keysym(*sym, true) && keysym(*sym, false);
}

bool PortalSession::hotkey(const std::vector<std::string>& names) {
  std::vector<uint32_t> syms;
  for (const auto& n : names) {
    auto sym = keysymOfKey(n);
    if (!sym) {
      logLine("[warn] portal: no key named \"" + escapeControls(n) + "\"; shortcut not pressed");
      return false;
    }
    syms.push_back(*sym);
  }
  std::lock_guard lock(mu_);
  size_t down = 0;
  while (down < syms.size() && keysym(syms[down], true)) ++down;
  // Released in reverse, also after a failure, so no modifier stays held.
  const bool pressed = down == syms.size();
  while (down > 0) keysym(syms[--down], false);
  return pressed;
}

bool PortalSession::type(const std::string& text) {
  TypedText typed = typedKeysyms(typedPart(text));
  if (!typed.unsent.empty())
    logLine("[warn] portal: not typed, no key for: " + escapeControls(utf8(typed.unsent)));
  // The portal gives no word on these; say so rather than lose them unseen.
  if (!typed.outsideAscii.empty())
    logLine("[warn] portal: typed as keysyms, lost if the laptop's keyboard layout has no key for them: " +
            escapeControls(utf8(typed.outsideAscii)));
  std::lock_guard lock(mu_);
  for (uint32_t sym : typed.keysyms)
    if (!keysym(sym, true) || !keysym(sym, false)) return false;
  return typed.unsent.empty();
}

}  // namespace kovi
