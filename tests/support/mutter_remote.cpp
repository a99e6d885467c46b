/*
 * Opens a remote desktop session and a screen cast session in Mutter over D-Bus, ties them
 * together, and then sends pointer events to the recorded monitor. The constructor does the whole
 * set-up in a fixed order, each step using an id or object path from an earlier one, and ends once
 * a signal has delivered the stream's node id. A step that fails leaves its reason in error_ and
 * node_ at 0, which is what ok() looks at. Later calls go through call(), and the destructor stops
 * the session.
 */
#include "mutter_remote.hpp"

#include <cstdarg>
#include <thread>

namespace kovi::test {
namespace {

constexpr char rdName[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char scName[] = "org.gnome.Mutter.ScreenCast";
constexpr uint64_t callLimitUs = 10'000'000;

// `userdata` is the address of node_, so reading the signal's number also ends the constructor's
// wait.
int onStreamAdded(sd_bus_message* m, void* userdata, sd_bus_error*) {
  sd_bus_message_read_basic(m, 'u', userdata);
  return 0;
}

}  // namespace

MutterRemote::MutterRemote(const std::string& busAddress, Pointer pointer) {
  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  // Handed over before `r` is checked, so that the early returns below release the bus too.
  bus_.reset(raw);
  if (r >= 0) r = sd_bus_set_address(raw, busAddress.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
  if (r >= 0) r = sd_bus_start(raw);
  if (r < 0) {
    error_ = "no bus";
    return;
  }
  sd_bus_set_method_call_timeout(raw, callLimitUs);

  auto objectCall = [&](const char* dest, const char* path, const char* iface, const char* member,
                        auto&& append) -> std::string {
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(raw, &call, dest, path, iface, member);
    dbus::Message owned(call);
    append(call);
    dbus::Error err;
    sd_bus_message* reply = nullptr;
    int rr = sd_bus_call(raw, call, callLimitUs, err.get(), &reply);
    dbus::Message ownedReply(reply);
    if (rr < 0) {
      error_ = std::string(member) + ": " + err.text(rr);
      return {};
    }
    const char* out = nullptr;
    // A successful call whose reply holds no object path, such as Start, gives "-"; an empty
    // string thus means failure and nothing else.
    if (sd_bus_message_read_basic(reply, 'o', &out) <= 0) return "-";
    return out;
  };

  rdSession_ = objectCall(rdName, "/org/gnome/Mutter/RemoteDesktop", rdName, "CreateSession", [](sd_bus_message*) {});
  if (rdSession_.empty()) return;
  char* id = nullptr;
  dbus::Error err;
  r = sd_bus_get_property_string(raw, rdName, rdSession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                                 "SessionId", err.get(), &id);
  if (r < 0) {
    error_ = "SessionId: " + err.text(r);
    return;
  }
  std::string sessionId = id;
  free(id);
  // The session id joins the cast to the remote desktop session, which lets pointer positions
  // refer to its stream.
  scSession_ = objectCall(scName, "/org/gnome/Mutter/ScreenCast", scName, "CreateSession", [&](sd_bus_message* m) {
    sd_bus_message_append(m, "a{sv}", 1, "remote-desktop-session-id", "s", sessionId.c_str());
  });
  if (scSession_.empty()) return;
  // The empty connector records the primary monitor.
  stream_ = objectCall(scName, scSession_.c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                       [&](sd_bus_message* m) {
                         sd_bus_message_append(m, "sa{sv}", "", 1, "cursor-mode", "u", static_cast<uint32_t>(pointer));
                       });
  if (stream_.empty()) return;
  // Subscribed before Start, or the signal could be sent before anyone listens. The slot keeps a
  // pointer to node_, which stays valid because the object cannot be copied or moved.
  sd_bus_slot* slot = nullptr;
  sd_bus_match_signal(raw, &slot, scName, stream_.c_str(), "org.gnome.Mutter.ScreenCast.Stream",
                      "PipeWireStreamAdded", onStreamAdded, &node_);
  streamSlot_.reset(slot);
  if (objectCall(rdName, rdSession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start",
                 [](sd_bus_message*) {}).empty())
    return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (node_ == 0 && std::chrono::steady_clock::now() < deadline) {
    // A positive result means that something was handled and more may be queued, so it asks again
    // at once; otherwise it sleeps at most 0.1 s before the next look at the deadline.
    if (sd_bus_process(raw, nullptr) > 0) continue;
    sd_bus_wait(raw, 100'000);
  }
  if (node_ == 0) error_ = "no PipeWireStreamAdded within 10 s";
}

MutterRemote::~MutterRemote() {
  if (bus_ && !rdSession_.empty()) call(rdSession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Stop", "");
}

// The arguments must match `types` exactly, as varargs are not converted: "d" needs a double, and
// "b" an int. An empty `types` sends no arguments.
bool MutterRemote::call(const char* path, const char* interface, const char* member, const char* types, ...) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus_.get(), &m, rdName, path, interface, member);
  dbus::Message owned(m);
  if (r >= 0 && types[0]) {
    va_list ap;
    va_start(ap, types);
    r = sd_bus_message_appendv(m, types, ap);
    va_end(ap);
  }
  dbus::Error err;
  sd_bus_message* reply = nullptr;
  if (r >= 0) r = sd_bus_call(bus_.get(), m, callLimitUs, err.get(), &reply);
  sd_bus_message_unref(reply);
  // Signals that arrived during the call are handled here, or they would pile up in the queue, as
  // nothing else processes the bus after the constructor.
  while (sd_bus_process(bus_.get(), nullptr) > 0) {
  }
  if (r < 0) error_ = std::string(member) + ": " + err.text(r);
  return r >= 0;
}

bool MutterRemote::moveTo(double x, double y) {
  return call(rdSession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionAbsolute", "sdd",
              stream_.c_str(), x, y);
}

// True means that Mutter accepted the move, the press (1) and the release (0), not that a widget
// reacted.
bool MutterRemote::click(double x, double y) {
  constexpr int32_t left = 0x110;
  // A toolkit that has not seen the pointer arrive takes the press for
  // nothing; pauses let each event land on its own.
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  if (!moveTo(x, y)) return false;
  pause();
  if (!call(rdSession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerButton", "ib", left, 1))
    return false;
  pause();
  return call(rdSession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerButton", "ib", left, 0);
}

}  // namespace kovi::test
