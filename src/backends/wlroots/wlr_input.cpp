/*
 * Injects pointer and keyboard input into a Wayland compositor through its virtual device
 * protocols. Each WlrInput call wraps its action in a closure and posts it to one worker thread,
 * where WlrSide runs it on the current Session with a deadline. Session owns the connection, the
 * devices and the keymap last sent, and a key may be pressed only after a keymap has gone out. The
 * first Session is opened by the factory on the caller's thread and then handed to the worker. A
 * connection that fails stays marked as failed and is discarded, and a later action opens another.
 */
#include "backends/wlroots/wlr_input.hpp"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "core/fd.hpp"
#include "core/worker.hpp"
#include "backends/wlroots/keymap.hpp"
#include "backends/wlroots/wayland_outputs.hpp"
#include "backends/wlroots/wayland_libraries.hpp"
#include "desktop/keysym.hpp"
#include "wayland/virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland/wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace kovi {

// Outputs at (-1280, 0) sized 1280x1024 and at (0, 0) sized 1920x1080 give a box of 3200x1080
// starting at x = -1280. Layout point (0, 2000) then becomes (1280, 1079) in that extent: x is
// shifted by the box's origin, y is clamped to the last row.
std::optional<AbsolutePoint> absolutePoint(std::span<const OutputBox> outputs, int64_t x, int64_t y) {
  constexpr int64_t far = std::numeric_limits<int64_t>::max();
  int64_t minX = far, minY = far, maxX = -far, maxY = -far;
  for (const auto& o : outputs) {
    // An output without a size yet must not stretch the box toward its position.
    if (o.width <= 0 || o.height <= 0) continue;
    minX = std::min(minX, o.x);
    minY = std::min(minY, o.y);
    maxX = std::max(maxX, o.x + o.width);
    maxY = std::max(maxY, o.y + o.height);
  }
  // minX keeps its start value only when no output had a size.
  if (minX == far) return std::nullopt;
  constexpr int64_t most = std::numeric_limits<uint32_t>::max();
  // The cap keeps the casts below from wrapping. Both sizes are at least 1 here, so the clamps get
  // a lower bound that does not exceed the upper one.
  const int64_t w = std::min(maxX - minX, most), h = std::min(maxY - minY, most);
  return AbsolutePoint{static_cast<uint32_t>(std::clamp(x, minX, minX + w - 1) - minX),
                       static_cast<uint32_t>(std::clamp(y, minY, minY + h - 1) - minY),
                       static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pauses of the actions themselves: between the clicks of a double click,
// between wheel steps, and after each typed character so that a slow client
// is never sent more than its socket holds (libwayland 1.21 drops a client
// whose buffer fills).
constexpr milliseconds doubleClickPause{50};
constexpr milliseconds wheelPause{10};
constexpr milliseconds typePause{10};
// Moves waiting beyond this many queued actions are dropped: the next move
// starts from wherever the pointer is, as with xdotool.
constexpr size_t maxQueued = 4;
// A delta far beyond any desktop, and inside wl_fixed's range.
constexpr int64_t maxDelta = 1 << 20;
// One budget shared by all round trips of an open, not a limit for each.
constexpr milliseconds connectLimit{1000};

// Milliseconds for event timestamps. The value wraps after about 49.7 days, so only differences
// between stamps mean anything.
uint32_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool waitFd(int fd, short events, Clock::time_point deadline) {
  // A signal may interrupt poll, so the remaining time is worked out again on each pass and
  // interruptions cannot extend the deadline.
  while (true) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, events, 0};
    // Past the deadline the timeout becomes 0, not negative, since a negative one would make poll
    // wait without limit. A descriptor that is already ready still counts.
    int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left)));
    // A hangup or error counts as ready: the caller's next read or write then finds the loss at
    // once instead of waiting out the deadline.
    if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (r == 0 || errno != EINTR) return false;
  }
}

// Sends what is queued; false when the socket stays full past `deadline` or
// the connection is lost.
bool flushBy(wl_display* d, Clock::time_point deadline) {
  while (wl_display_get_error(d) == 0) {
    if (wl_display_flush(d) >= 0) return true;
    // EAGAIN means the socket is full and the rest is still buffered, so it is worth waiting for
    // room. Any other error is final.
    if (errno != EAGAIN || !waitFd(wl_display_get_fd(d), POLLOUT, deadline)) return false;
  }
  return false;
}

// wl_display_roundtrip with a deadline: a frozen compositor must not hold
// the thread for ever.
bool roundtripBy(wl_display* d, Clock::time_point deadline) {
  bool done = false;
  // Static because libwayland keeps the pointer to the listener rather than a copy.
  static constexpr wl_callback_listener syncListener{[](void* data, wl_callback* cb, uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(cb);
  }};
  wl_callback* cb = wl_display_sync(d);
  wl_callback_add_listener(cb, &syncListener, &done);
  bool ok = true;
  while (!done && ok) {
    // Non-zero means events are already queued. They must be dispatched before a read can be
    // announced, and one of them may be the awaited answer.
    if (wl_display_prepare_read(d) != 0) {
      ok = wl_display_dispatch_pending(d) >= 0;
      continue;
    }
    // The sync request has to leave before its answer can come, hence the flush before the wait.
    if (!flushBy(d, deadline) || !waitFd(wl_display_get_fd(d), POLLIN, deadline)) {
      // An announced read must be either carried out or cancelled, or other readers of this
      // display would block.
      wl_display_cancel_read(d);
      ok = false;
      break;
    }
    // wl_display_read_events ends the announced read even when it fails, so no cancel is needed on
    // this path.
    ok = wl_display_read_events(d) >= 0 && wl_display_dispatch_pending(d) >= 0;
  }
  // The callback points at `done` on this stack frame. Left alive after a timeout, a late answer
  // would write to a frame that is gone. When the answer did come, the listener has already
  // destroyed it.
  if (!done) wl_callback_destroy(cb);
  return done && wl_display_get_error(d) == 0;
}

// One connection with its devices. Used by the input thread only.
class Session {
 public:
  // Every early return drops the unique_ptr, and the destructor releases whatever had been made by
  // then.
  static std::expected<std::unique_ptr<Session>, std::string> open(const std::string& name,
                                                                   Clock::time_point deadline) {
    std::unique_ptr<Session> s(new Session);
    // A null name makes libwayland choose the display from the environment.
    s->display_ = wl_display_connect(name.empty() ? nullptr : name.c_str());
    if (!s->display_) return std::unexpected("cannot connect to the Wayland compositor");
    s->registry_ = wl_display_get_registry(s->display_);
    // The raw pointer stays valid when the unique_ptr is moved later, because the Session itself
    // does not move.
    wl_registry_add_listener(s->registry_, &registryListener, s.get());
    // Globals, then the outputs' details.
    if (!s->roundtrip(deadline) || !s->roundtrip(deadline))
      return std::unexpected("the Wayland compositor does not answer");
    if (!s->pointerManager_ || !s->keyboardManager_ || !s->seat_)
      return std::unexpected("the compositor offers no virtual pointer and keyboard");
    s->pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(s->pointerManager_, s->seat_);
    s->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s->keyboardManager_, s->seat_);
    // A key before a keymap is a protocol error, so the keymap goes first.
    if (!s->sendKeymap()) return std::unexpected("no keymap for the virtual keyboard");
    // Requests are not answered one by one; a refusal arrives as a connection error. This round
    // trip brings it out here rather than at the first action.
    if (!s->roundtrip(deadline)) return std::unexpected("the compositor refused the virtual devices");
    return s;
  }

  // Objects go before the managers that made them, and all of them before the disconnect that
  // frees the connection. The null checks serve a session whose opening stopped halfway.
  ~Session() {
    if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    // Members are destroyed only after this body, thus after the disconnect, so the outputs are
    // cleared here by hand.
    outputs_.clear();
    if (pointerManager_) zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
    if (keyboardManager_) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) {
      // The devices' removal reaches a live compositor; a lost one is left alone.
      if (ok()) wl_display_flush(display_);
      wl_display_disconnect(display_);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return display_ && !failed_ && wl_display_get_error(display_) == 0; }

  // Ending in fail() makes a failure permanent: later flushes and round trips return false without
  // touching the connection.
  bool flush(Clock::time_point deadline) { return (ok() && flushBy(display_, deadline)) || fail(); }
  bool roundtrip(Clock::time_point deadline) { return (ok() && roundtripBy(display_, deadline)) || fail(); }

  // Handles what the compositor has sent so far, without waiting.
  void pump() {
    // Unlike a round trip this sends nothing and asks nothing, so it cannot be held up by a silent
    // compositor.
    if (!ok()) return;
    while (wl_display_prepare_read(display_) != 0)
      if (wl_display_dispatch_pending(display_) < 0) return (void)fail();
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    // Any result counts, a hangup included: the read then fails and marks the session as lost.
    if (::poll(&p, 1, 0) > 0) {
      if (wl_display_read_events(display_) < 0) return (void)fail();
    } else {
      wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) fail();
  }

  std::vector<OutputBox> outputs() const {
    std::vector<OutputBox> boxes;
    // Turns corner pairs into position and size: a span from 1920 to 3840 becomes x = 1920, width
    // = 1920.
    for (const Rect& r : outputs_.places()) boxes.push_back({r.minX, r.minY, r.maxX - r.minX, r.maxY - r.minY});
    return boxes;
  }

  void relative(int64_t dx, int64_t dy) {
    // wl_fixed holds 24 integer and 8 fraction bits; the largest delta, 2^20, becomes 2^28 and
    // fits. Clamping first also keeps the cast to int from cutting off a large value.
    auto d = [](int64_t v) { return wl_fixed_from_int(static_cast<int>(std::clamp(v, -maxDelta, maxDelta))); };
    zwlr_virtual_pointer_v1_motion(pointer_, nowMs(), d(dx), d(dy));
    // The frame closes a group of pointer events; compositors may hold events back until it comes.
    zwlr_virtual_pointer_v1_frame(pointer_);
  }

  void absolute(const AbsolutePoint& p) {
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, nowMs(), p.x, p.y, p.xExtent, p.yExtent);
    zwlr_virtual_pointer_v1_frame(pointer_);
  }

  void button(uint32_t code, bool pressed) {
    zwlr_virtual_pointer_v1_button(pointer_, nowMs(), code,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
  }

  // One wheel click; up (and left) is toward negative values, as a wheel reports it.
  void wheel(bool up, uint32_t axis = WL_POINTER_AXIS_VERTICAL_SCROLL) {
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    // Distance and step count carry the same sign, so one click up sends -15 with -1 and one click
    // down 15 with 1.
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, nowMs(), axis, wl_fixed_from_int(up ? -15 : 15), up ? -1 : 1);
    zwlr_virtual_pointer_v1_frame(pointer_);
  }

  // Whoever changes the keymap through this must call sendKeymap() before the next key(), or the
  // compositor reads the codes by the old map.
  VirtualKeymap& keymap() { return keymap_; }

  // Sends the keymap again when it changed.
  bool sendKeymap() {
    const std::string& text = keymap_.text();
    if (text.empty()) return false;
    // Most of the cost of typing is avoided here: text that needs no new symbols sends no keymap.
    if (text == sentKeymap_) return true;
    UniqueFd fd(::memfd_create("kovi-keymap", MFD_CLOEXEC));
    if (!fd) return false;
    // The terminating NUL is written and counted in the size sent, as the format's readers expect
    // a C string. A short write counts as failure.
    bool written = ::write(fd.get(), text.c_str(), text.size() + 1) == static_cast<ssize_t>(text.size() + 1);
    // libwayland duplicates the descriptor while sending, so ours closes here.
    if (written)
      zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.get(),
                                     static_cast<uint32_t>(text.size() + 1));
    if (!written) return false;
    // Recorded only once the keymap was sent, so after a failure the next call tries again.
    sentKeymap_ = text;
    // Later keys compare with a default state, so modifiers that differ from it are reported anew
    // under the new keymap.
    sentMods_ = {};
    return true;
  }

  void key(uint32_t code, bool pressed) {
    zwp_virtual_keyboard_v1_key(keyboard_, nowMs(), code,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // Keys from a virtual keyboard leave the seat's modifiers as they are;
    // the keyboard reports them itself.
    ModifierState mods = keymap_.keyEvent(code, pressed);
    // Sent on change only; a key that alters no modifier costs a single request.
    if (mods != sentMods_) {
      zwp_virtual_keyboard_v1_modifiers(keyboard_, mods.depressed, mods.latched, mods.locked, mods.group);
      sentMods_ = mods;
    }
  }

 private:
  Session() = default;

  bool fail() {
    failed_ = true;
    return false;
  }

  static void global(void* data, wl_registry* registry, uint32_t name, const char* iface, uint32_t version) {
    auto* s = static_cast<Session*>(data);
    std::string_view i = iface;
    // Binding above the offered version is a protocol error, hence the smaller of the two: a seat
    // offered at version 8 is bound at 1.
    auto bind = [&](const wl_interface* type, uint32_t most) {
      return wl_registry_bind(registry, name, type, std::min(version, most));
    };
    if (i == zwlr_virtual_pointer_manager_v1_interface.name && !s->pointerManager_) {
      s->pointerManager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
          bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (i == zwp_virtual_keyboard_manager_v1_interface.name && !s->keyboardManager_) {
      s->keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (i == wl_seat_interface.name && !s->seat_) {
      // The first seat announced is the one both devices are created for; later seats do not
      // replace it.
      s->seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
    } else {
      s->outputs_.global(registry, name, iface, version);
    }
  }

  static void globalRemove(void* data, wl_registry*, uint32_t name) {
    static_cast<Session*>(data)->outputs_.globalRemove(name);
  }

  static constexpr wl_registry_listener registryListener{global, globalRemove};

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  WaylandOutputs outputs_;
  VirtualKeymap keymap_;
  // Empty until the first send, so the first keymap always differs and goes out.
  std::string sentKeymap_;
  ModifierState sentMods_;
  // Never cleared: recovery means a new Session.
  bool failed_ = false;
};

using Work = std::function<void(Session&, Clock::time_point)>;

// Puts the pointer at the layout point (x, y), read afresh: the layout may
// have changed since the last action. False when no output holds the point.
bool placePointer(Session& s, Clock::time_point deadline, int64_t x, int64_t y) {
  // A full round trip, not just pump(), so layout changes the compositor has already sent are
  // handled first. A point outside every output is still placed, clamped to the bounding box;
  // false comes from a failed round trip or from outputs without any size.
  if (!s.roundtrip(deadline)) return false;
  auto outputs = s.outputs();
  auto p = absolutePoint(outputs, x, y);
  if (!p) return false;
  s.absolute(*p);
  return true;
}

// The input thread's own: the session, opened afresh after a loss.
class WlrSide {
 public:
  WlrSide(std::string display, std::unique_ptr<Session> session)
      : display_(std::move(display)), session_(std::move(session)) {}

  // A session already known to be lost is replaced before the action. If pump() is what discovers
  // the loss, this action is skipped and the next one reconnects.
  void run(const Work& work, milliseconds planned) {
    // A lost compositor is never touched again; the next action connects afresh.
    if (session_ && !session_->ok()) session_.reset();
    if (!session_) {
      auto s = Session::open(display_, Clock::now() + connectLimit);
      if (s) session_ = std::move(*s);
    }
    if (!session_) return;
    session_->pump();
    // The deadline starts when the action does, not when it was queued, so time spent behind other
    // actions or on reconnecting does not shorten it.
    if (session_->ok()) work(*session_, Clock::now() + waylandInputLimit + planned);
    if (!session_->ok()) session_.reset();
  }
  // Idle, the thread still reads what the compositor sends (output
  // changes), so its socket never fills.
  void idle(int) {
    // Idle time does not reconnect; only an action does.
    if (!session_) return;
    session_->pump();
    if (!session_->ok()) session_.reset();
  }
  void close() { session_.reset(); }

 private:
  const std::string display_;
  std::unique_ptr<Session> session_;
};

// Closures capture by value because an action may still be waiting or running after its caller has
// timed out and returned.
class WlrInput final : public InputBackend {
 public:
  // Actions run in the order they were queued, each however late; a caller
  // waits waylandInputLimit past the action's own pauses.
  WlrInput(std::string display, std::unique_ptr<Session> session)
      : worker_({.maxQueued = std::numeric_limits<size_t>::max(),
                 .giveUp = false,
                 .idleAfter = std::chrono::seconds(1),
                 .stopWait = waylandInputLimit},
                std::move(display), std::move(session)) {
    worker_.start();
  }

  bool move(int64_t dx, int64_t dy) override {
    // The only droppable action. The others are queued without that limit, since losing a release
    // or a click would change what the user did.
    return post([=](Session& s, Clock::time_point deadline) {
      s.relative(dx, dy);
      s.flush(deadline);
    }, {}, true);
  }

  bool moveTo(int64_t x, int64_t y) override {
    return post([=](Session& s, Clock::time_point deadline) {
      if (placePointer(s, deadline, x, y)) s.flush(deadline);
    }, {}, false);
  }

  bool button(const std::string& button, bool pressed) override {
    // Any name other than "right" or "middle" means the left button.
    uint32_t code = button == "right" ? BTN_RIGHT : button == "middle" ? BTN_MIDDLE : BTN_LEFT;
    return post([=](Session& s, Clock::time_point deadline) {
      s.button(code, pressed);
      s.flush(deadline);
    }, {}, false);
  }

  bool scrollSideways(int64_t n) override {
    if (n == 0) return true;
    const int64_t count = scrollClicks(n);
    return post([=](Session& s, Clock::time_point deadline) {
      for (int64_t i = 0; i < count; ++i) {
        // The pause falls between clicks only: three clicks sleep twice, 20 ms, within the 30 ms
        // planned.
        if (i) std::this_thread::sleep_for(wheelPause);
        // Negative n goes left. The sign works the other way round in scroll(), where positive n
        // goes up.
        s.wheel(n < 0, WL_POINTER_AXIS_HORIZONTAL_SCROLL);
        if (!s.flush(deadline)) return;
      }
    }, wheelPause * count, false);
  }

  bool clickAt(int64_t x, int64_t y) override {
    return post([=](Session& s, Clock::time_point deadline) {
      // No click when the pointer could not be placed, as it would land wherever the pointer
      // happens to be. Placing and clicking share one action, so nothing queued can come between
      // them.
      if (!placePointer(s, deadline, x, y)) return;
      s.button(BTN_LEFT, true);
      s.button(BTN_LEFT, false);
      s.flush(deadline);
    }, {}, false);
  }

  bool click(const std::string& button, bool isDouble) override {
    uint32_t code = button == "right" ? BTN_RIGHT : button == "middle" ? BTN_MIDDLE : BTN_LEFT;
    return post([=](Session& s, Clock::time_point deadline) {
      for (int i = 0; i < (isDouble ? 2 : 1); ++i) {
        if (i) std::this_thread::sleep_for(doubleClickPause);
        s.button(code, true);
        s.button(code, false);
        // Flushing before the pause lets the compositor receive the two clicks apart in time
        // instead of in one batch.
        if (!s.flush(deadline)) return;
      }
    }, isDouble ? doubleClickPause : milliseconds{}, false);
  }

  bool scroll(int64_t n) override {
    if (n == 0) return true;
    const int64_t count = scrollClicks(n);
    return post([=](Session& s, Clock::time_point deadline) {
      for (int64_t i = 0; i < count; ++i) {
        if (i) std::this_thread::sleep_for(wheelPause);
        s.wheel(n > 0);
        if (!s.flush(deadline)) return;
      }
    }, wheelPause * count, false);
  }

  bool key(const std::string& name) override { return hotkey({name}); }

  bool hotkey(const std::vector<std::string>& names) override {
    std::vector<xkb_keysym_t> syms;
    for (const auto& n : names)
      if (auto sym = keysymOfKey(n)) syms.push_back(*sym);
    // Names without a keysym were left out above. With nothing to press the call succeeds without
    // queueing.
    if (syms.empty()) return true;
    return post([syms](Session& s, Clock::time_point deadline) {
      // cover() may change the keymap, so the codes are looked up only after it, and the new map
      // is sent before any key.
      if (!s.keymap().cover(syms) || !s.sendKeymap()) return;
      std::vector<uint32_t> codes;
      for (xkb_keysym_t sym : syms)
        if (auto code = s.keymap().firstLevelKey(sym)) codes.push_back(*code);
      for (uint32_t c : codes) s.key(c, true);
      // Released in reverse, so a modifier named first is held around the rest: Ctrl, C gives Ctrl
      // down, C down, C up, Ctrl up.
      for (auto c = codes.rbegin(); c != codes.rend(); ++c) s.key(*c, false);
      s.flush(deadline);
    }, {}, false);
  }

  bool type(const std::string& text) override {
    auto syms = typedKeysyms(typedPart(text)).keysyms;
    if (syms.empty()) return true;
    return post([syms](Session& s, Clock::time_point deadline) {
      // Runs of text whose characters all fit in one keymap.
      const size_t room = s.keymap().spareKeys();
      size_t start = 0;
      while (start < syms.size()) {
        std::set<xkb_keysym_t> distinct;
        size_t end = start;
        // A repeated character takes no extra room. With room for 3, "aabbcd" splits into "aabbc"
        // and "d", because d would be the fourth distinct symbol.
        while (end < syms.size() && (distinct.count(syms[end]) || distinct.size() < room))
          distinct.insert(syms[end++]);
        std::span<const xkb_keysym_t> run(syms.data() + start, end - start);
        if (!s.keymap().cover(run) || !s.sendKeymap()) return;
        for (xkb_keysym_t sym : run) {
          auto code = s.keymap().firstLevelKey(sym);
          // A symbol without a key is left out and the rest of the text goes on.
          if (!code) continue;
          s.key(*code, true);
          s.key(*code, false);
          if (!s.flush(deadline)) return;
          // These pauses are planned for in the caller's wait: 200 symbols add 2 s, so post()
          // waits up to 5 s.
          std::this_thread::sleep_for(typePause);
        }
        start = end;
      }
    }, typePause * static_cast<int64_t>(syms.size()), false);
  }

 private:
  // Queues `work` for the input thread and waits for it, at most
  // waylandInputLimit past its planned pauses; false when it did not end
  // within that time or could not be queued.
  bool post(Work work, milliseconds planned, bool droppable) {
    // True means the action finished on the input thread, not that the compositor acted on it.
    // After a timeout the action stays queued and still runs.
    return worker_.call<bool>(
        [work = std::move(work), planned](WlrSide& side) {
          side.run(work, planned);
          return true;
        },
        waylandInputLimit + planned, droppable ? maxQueued : BoundedWorker<WlrSide>::unbounded)
        .has_value();
  }

  BoundedWorker<WlrSide> worker_;
};

}  // namespace

// Uses a connection of its own, closed on return. Names come in announcement order and repeat when
// an interface is offered more than once, such as one wl_output per screen.
std::optional<std::vector<std::string>> waylandGlobals(const std::string& display) {
  struct DisplayFree {
    void operator()(wl_display* d) const { wl_display_disconnect(d); }
  };
  std::unique_ptr<wl_display, DisplayFree> d(wl_display_connect(display.empty() ? nullptr : display.c_str()));
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  static constexpr wl_registry_listener listener{
      [](void* data, wl_registry*, uint32_t, const char* iface, uint32_t) {
        // Copied into a string, because the argument belongs to the event and does not outlast the
        // callback.
        static_cast<std::vector<std::string>*>(data)->push_back(iface);
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(d.get());
  wl_registry_add_listener(registry, &listener, &names);
  // One round trip is enough: the globals are announced before the answer to the later sync
  // request.
  bool answered = roundtripBy(d.get(), Clock::now() + connectLimit);
  // Destroyed before either return, as the display is disconnected when `d` goes out of scope.
  wl_registry_destroy(registry);
  if (!answered) return std::nullopt;
  return names;
}

// Opening here, before any worker exists, lets the caller get the reason for a failure. Later
// reconnects happen on the input thread and discard theirs.
std::expected<std::unique_ptr<InputBackend>, std::string> makeWlrInput(const std::string& display) {
  auto session = Session::open(display, Clock::now() + connectLimit);
  if (!session) return std::unexpected(session.error());
  return std::make_unique<WlrInput>(display, std::move(*session));
}

}  // namespace kovi
