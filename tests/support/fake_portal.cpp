#include "fake_portal.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "dbus/handles.hpp"

namespace kovi::test {

struct FakePortal::State {
  mutable std::mutex mu;
  std::vector<FakeCall> calls;
  std::vector<std::string> responsePaths;
  std::vector<bool> dialogs;
  std::set<std::string> validTokens;
  std::vector<std::string> sessions;
  std::map<std::string, std::string> restoreTokens;  // session → the token SelectDevices gave
  int tokens = 0;
  FakePortalConfig* config = nullptr;
  sd_bus* forger = nullptr;  // a second connection, for forgeAnswers
  std::atomic<bool> startHeld{false};
  const std::atomic<bool>* stop = nullptr;
};

namespace {

constexpr char root[] = "/org/freedesktop/portal/desktop";

// The next complete value of `m`, as text: numbers in decimal, strings bare,
// arrays "[a, b]", structs "(a, b)", dict entries "k=v", variants as their value.
std::string render(sd_bus_message* m) {
  // Consumes exactly one value and leaves the cursor behind it, calling itself for the contents of
  // containers. An a{sv} with the entry "types" holding the uint32 3 gives "3" for the variant,
  // "types=3" for the entry and "[types=3]" for the array.
  char type;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return "";
  if (type == 'a' || type == 'r' || type == 'e' || type == 'v') {
    sd_bus_message_enter_container(m, type, contents);
    // The 0 asks about the end of the container just entered, not of the whole message.
    std::vector<std::string> parts;
    while (sd_bus_message_at_end(m, 0) == 0) parts.push_back(render(m));
    sd_bus_message_exit_container(m);
    if (type == 'v') return parts.empty() ? "" : parts[0];
    if (type == 'e') return parts.size() == 2 ? parts[0] + "=" + parts[1] : "?";
    std::string out = type == 'a' ? "[" : "(";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out + (type == 'a' ? "]" : ")");
  }
  // sd-bus writes a value of the type's own size through the pointer: a boolean fills an int, and
  // a string yields a pointer into the message, which is copied on return.
  union {
    uint8_t y;
    int16_t n;
    uint16_t q;
    int32_t i;
    uint32_t u;
    int64_t x;
    uint64_t t;
    double d;
    int b;
    const char* s;
  } v{};
  if (sd_bus_message_read_basic(m, type, &v) < 0) return "?";
  char buf[64];
  switch (type) {
    case 'y': return std::to_string(v.y);
    case 'n': return std::to_string(v.n);
    case 'q': return std::to_string(v.q);
    case 'i': return std::to_string(v.i);
    case 'u': return std::to_string(v.u);
    case 'x': return std::to_string(v.x);
    case 't': return std::to_string(v.t);
    case 'b': return v.b ? "true" : "false";
    // Descriptor numbers differ from run to run, so a fixed word stands for them; the message
    // keeps ownership of the descriptor.
    case 'h': return "fd";
    case 'd': std::snprintf(buf, sizeof buf, "%g", v.d); return buf;
    default: return v.s ? v.s : "";
  }
}

FakeCall record(sd_bus_message* m, const char* member) {
  FakeCall c;
  c.member = member;
  c.path = sd_bus_message_get_path(m);
  std::string sender = sd_bus_message_get_sender(m);
  // Drops the leading colon and swaps dots for underscores, so the unique name ":1.42" becomes
  // "1_42", the form used inside request and session paths.
  c.sender = sender.substr(1);
  std::replace(c.sender.begin(), c.sender.end(), '.', '_');
  std::vector<std::string> rest;
  while (sd_bus_message_at_end(m, 1) == 0) {
    char type;
    const char* contents = nullptr;
    sd_bus_message_peek_type(m, &type, &contents);
    // An object path that follows other arguments or options is not the session and lands in
    // `rest`.
    if (type == 'o' && c.session.empty() && rest.empty() && c.options.empty()) {
      c.session = render(m);
    } else if (type == 'a' && contents && std::string_view(contents) == "{sv}") {
      sd_bus_message_enter_container(m, 'a', "{sv}");
      // Entering returns 0 at the end of the array, which ends the loop.
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read_basic(m, 's', &key);
        c.options[key] = render(m);
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    } else {
      rest.push_back(render(m));
    }
  }
  for (size_t i = 0; i < rest.size(); ++i) c.args += (i ? " " : "") + rest[i];
  // Puts the cursor back at the first argument, so the message can be read again after recording.
  sd_bus_message_rewind(m, 1);
  return c;
}

void appendEntryU(sd_bus_message* r, const char* key, uint32_t v) {
  sd_bus_message_append(r, "{sv}", key, "u", v);
}

// Emits Response on the request path of this call, then replies with that path.
int answer(sd_bus_message* m, FakePortal::State& st, const FakeCall& call,
           const std::function<void(sd_bus_message*)>& results) {
  sd_bus* bus = sd_bus_message_get_bus(m);
  // Built from the caller's name and its own token, so a client can work out the path and
  // subscribe before it calls. Sender "1_42" and token "t1" give ".../desktop/request/1_42/t1".
  // The options must hold handle_token, since at() throws without it.
  std::string path = std::string(root) + "/request/" + call.sender + "/" + call.options.at("handle_token");
  auto& cfg = *st.config;
  uint32_t code = cfg.responses.contains(call.member) ? cfg.responses.at(call.member) : 0;
  // The forgery matches the real signal in path, interface and member and reports success; what
  // tells them apart is the sender, which the bus fills in.
  if (cfg.forgeAnswers && st.forger) {
    sd_bus_message* sig = nullptr;
    sd_bus_message_new_signal(st.forger, &sig, path.c_str(), "org.freedesktop.portal.Request", "Response");
    dbus::Message owned(sig);
    sd_bus_message_append(sig, "ua{sv}", 0u, 2, "session_handle", "s", "/forged", "devices", "u", 3u);
    sd_bus_send(st.forger, sig, nullptr);
    // A round trip on the same connection: the bus has routed the forgery
    // before the real answer is sent.
    dbus::Error err;
    sd_bus_message* reply = nullptr;
    sd_bus_call_method(st.forger, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                       err.get(), &reply, "");
    sd_bus_message_unref(reply);
  }
  // An unanswered member still gets its method reply below, so the client holds a request path on
  // which no real Response arrives, and the path is not listed in responsePaths.
  if (!cfg.unanswered.contains(call.member)) {
    sd_bus_message* sig = nullptr;
    sd_bus_message_new_signal(bus, &sig, path.c_str(), "org.freedesktop.portal.Request", "Response");
    dbus::Message owned(sig);
    sd_bus_message_append(sig, "u", code);
    sd_bus_message_open_container(sig, 'a', "{sv}");
    // A non-zero code goes out with an empty dictionary, as the results belong to success.
    if (code == 0 && results) results(sig);
    sd_bus_message_close_container(sig);
    sd_bus_send(bus, sig, nullptr);
    std::lock_guard lock(st.mu);
    st.responsePaths.push_back(path);
  }
  return sd_bus_reply_method_return(m, "o", path.c_str());
}

int handle(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& st = *static_cast<FakePortal::State*>(userdata);
  auto& cfg = *st.config;
  const char* iface = sd_bus_message_get_interface(m);
  const char* memberRaw = sd_bus_message_get_member(m);
  if (!iface || !memberRaw) return 0;
  std::string in = iface, member = memberRaw;
  bool rd = in == "org.freedesktop.portal.RemoteDesktop";
  bool sc = in == "org.freedesktop.portal.ScreenCast";

  if (in == "org.freedesktop.DBus.Properties" && member == "Get") {
    const char *pi = nullptr, *prop = nullptr;
    sd_bus_message_read(m, "ss", &pi, &prop);
    std::string i = pi, p = prop;
    std::map<std::string, uint32_t> props;
    if (i == "org.freedesktop.portal.RemoteDesktop" && cfg.remoteDesktop)
      props = {{"version", cfg.remoteDesktopVersion}, {"AvailableDeviceTypes", cfg.deviceTypes}};
    if (i == "org.freedesktop.portal.ScreenCast" && cfg.screenCast)
      props = {{"version", cfg.screenCastVersion},
               {"AvailableSourceTypes", cfg.sourceTypes},
               {"AvailableCursorModes", cfg.cursorModes}};
    if (!props.contains(p))
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownProperty", "no such property");
    return sd_bus_reply_method_return(m, "v", "u", props[p]);
  }
  if ((rd && !cfg.remoteDesktop) || (sc && !cfg.screenCast)) return 0;

  std::string name = rd || sc ? member : in.substr(in.rfind('.') + 1) + "." + member;
  FakeCall call = record(m, name.c_str());
  {
    std::lock_guard lock(st.mu);
    st.calls.push_back(call);
  }

  if (rd && member == "CreateSession") {
    std::string session = std::string(root) + "/session/" + call.sender + "/" + call.options["session_handle_token"];
    {
      std::lock_guard lock(st.mu);
      st.sessions.push_back(session);
    }
    return answer(m, st, call, [&](sd_bus_message* r) { sd_bus_message_append(r, "{sv}", "session_handle", "s", session.c_str()); });
  }
  if (rd && member == "SelectDevices") {
    if (auto t = call.options.find("restore_token"); t != call.options.end()) {
      std::lock_guard lock(st.mu);
      st.restoreTokens[call.session] = t->second;
    }
    return answer(m, st, call, {});
  }
  if (sc && member == "SelectSources") return answer(m, st, call, {});
  if (rd && member == "Start") {
    while (st.startHeld && !*st.stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string fresh;
    {
      std::lock_guard lock(st.mu);
      // Tokens are single-use: a known one restores once, then is gone.
      auto given = st.restoreTokens.find(call.session);
      bool restored = given != st.restoreTokens.end() && st.validTokens.erase(given->second) > 0;
      st.dialogs.push_back(!restored);
      if (cfg.issueTokens) {
        fresh = "token-" + std::to_string(++st.tokens);
        st.validTokens.insert(fresh);
      }
    }
    return answer(m, st, call, [&](sd_bus_message* r) {
      if (cfg.startDevices) appendEntryU(r, "devices", *cfg.startDevices);
      sd_bus_message_open_container(r, 'e', "sv");
      sd_bus_message_append_basic(r, 's', "streams");
      sd_bus_message_open_container(r, 'v', "a(ua{sv})");
      sd_bus_message_open_container(r, 'a', "(ua{sv})");
      for (const auto& s : cfg.streams) {
        sd_bus_message_open_container(r, 'r', "ua{sv}");
        sd_bus_message_append_basic(r, 'u', &s.node);
        sd_bus_message_append(r, "a{sv}", 3, "position", "(ii)", s.x, s.y, "size", "(ii)", s.width, s.height,
                              "source_type", "u", 1u);
        sd_bus_message_close_container(r);
      }
      sd_bus_message_close_container(r);
      sd_bus_message_close_container(r);
      sd_bus_message_close_container(r);
      if (!fresh.empty()) sd_bus_message_append(r, "{sv}", "restore_token", "s", fresh.c_str());
    });
  }
  if (sc && member == "OpenPipeWireRemote") {
    int fd = -1;
    if (st.config->pipewireRemote) {
      fd = st.config->pipewireRemote();
    } else {
      fd = ::memfd_create("pipewire-remote", MFD_CLOEXEC);
      ::write(fd, "pipewire-remote", 15);
    }
    int r = sd_bus_reply_method_return(m, "h", fd);
    ::close(fd);
    return r;
  }
  if (rd && member.starts_with("Notify")) return sd_bus_reply_method_return(m, "");
  if (member == "Close" && (in == "org.freedesktop.portal.Request" || in == "org.freedesktop.portal.Session"))
    return sd_bus_reply_method_return(m, "");
  return 0;
}

}  // namespace

FakePortal::FakePortal(const std::string& busAddress, FakePortalConfig config)
    : config_(std::move(config)), state_(std::make_unique<State>()) {
  state_->config = &config_;
  state_->stop = &stop_;
  thread_ = std::thread([this, busAddress] { run(busAddress); });
  for (int i = 0; i < 500 && !ready_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

FakePortal::~FakePortal() {
  // The loop notices the flag within one 20 ms wait when idle; joining here keeps the state alive
  // until the thread is done with it.
  stop_ = true;
  thread_.join();
}

void FakePortal::run(std::string address) {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) return;
  dbus::Bus bus(raw);
  // Being a bus client makes sd-bus say Hello and obtain a unique name. Descriptor passing has to
  // be negotiated for OpenPipeWireRemote; the forger below sends no descriptors and goes without.
  if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
      sd_bus_negotiate_fds(raw, 1) < 0 || sd_bus_start(raw) < 0)
    return;
  dbus::Bus forger;
  if (config_.forgeAnswers) {
    sd_bus* f = nullptr;
    if (sd_bus_new(&f) < 0) return;
    forger.reset(f);
    if (sd_bus_set_address(f, address.c_str()) < 0 || sd_bus_set_bus_client(f, 1) < 0 || sd_bus_start(f) < 0) return;
    state_->forger = f;
  }
  sd_bus_slot* slot = nullptr;
  // A fallback covers the root and the paths below it, so calls on session and request objects
  // reach handle() too.
  if (sd_bus_add_fallback(raw, &slot, root, handle, state_.get()) < 0) return;
  dbus::Slot owned(slot);
  // The portal of an earlier test may still be leaving the bus: wait in the
  // queue until the name is ours.
  if (sd_bus_request_name(raw, "org.freedesktop.portal.Desktop", 0) < 0) return;
  const char* self = nullptr;
  sd_bus_get_unique_name(raw, &self);
  // Being queued for the name also counts as success above, so the bus is asked who owns it, up to
  // 200 times 10 ms apart, before the portal is declared ready.
  for (int i = 0; i < 200 && !ready_; ++i) {
    dbus::Error err;
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    if (sd_bus_call_method(raw, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", err.get(), &reply, "s", "org.freedesktop.portal.Desktop") >= 0 &&
        sd_bus_message_read(reply, "s", &owner) >= 0 && std::string_view(owner) == self)
      ready_ = true;
    sd_bus_message_unref(reply);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ready_) return;
  while (!stop_) {
    // Taking and clearing the flag in one step sends one round of signals per request seen;
    // requests made before the loop looks merge into one. The signal goes to each session created
    // so far.
    if (closeRequested_.exchange(false)) {
      std::vector<std::string> sessions;
      {
        std::lock_guard lock(state_->mu);
        sessions = state_->sessions;
      }
      for (const auto& s : sessions)
        sd_bus_emit_signal(raw, s.c_str(), "org.freedesktop.portal.Session", "Closed", "a{sv}", 0);
    }
    int r = sd_bus_process(raw, nullptr);
    if (r < 0) break;
    // Handles whatever is already queued before waiting.
    if (r > 0) continue;
    // The time is in microseconds. Neither flag wakes the bus, so these 20 ms bound how late the
    // loop sees them.
    sd_bus_wait(raw, 20'000);
  }
}

std::vector<FakeCall> FakePortal::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

std::vector<FakeCall> FakePortal::calls(const std::string& member) const {
  std::vector<FakeCall> out;
  // Filters a copy, as calls() takes and releases the lock itself; locking here as well would
  // deadlock.
  for (auto& c : calls())
    if (c.member == member) out.push_back(c);
  return out;
}

std::vector<std::string> FakePortal::responsePaths() const {
  std::lock_guard lock(state_->mu);
  return state_->responsePaths;
}

std::vector<bool> FakePortal::dialogs() const {
  std::lock_guard lock(state_->mu);
  return state_->dialogs;
}

void FakePortal::closeSession() { closeRequested_ = true; }

void FakePortal::holdStart(bool held) { state_->startHeld = held; }

}  // namespace kovi::test
