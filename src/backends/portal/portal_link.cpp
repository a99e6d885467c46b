/*
 * Keeps the program's input and screen objects stable while the portal session behind them comes
 * and goes. linkPortal opens the first session through Link, which hands the screen streams to
 * SwappedScreen and keeps the session for LinkedInput. Each input action asks Link for a live
 * session; when it finds a dead one, that action fails and a background thread opens the next
 * session and swaps the streams. The mutexes guard only the pointers and flags, so neither a
 * dialog nor a capture runs under them.
 */
#include "backends/portal/portal_link.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include "backends/portal/pipewire_source.hpp"
#include "core/log.hpp"

namespace kovi {
namespace {

// The streams of whichever session is open; a capture holds its source for
// the call, so a swap never pulls one from under it.
class SwappedScreen final : public ScreenSource {
 public:
  void set(std::shared_ptr<ScreenSource> source) {
    {
      std::lock_guard lock(mu_);
      // The swap leaves the former source in the parameter, which outlives the lock's block. If a
      // capture still holds that source, it is destroyed when the capture lets go instead.
      current_.swap(source);
    }
    // The old source stops its PipeWire thread here, holding no lock.
  }
  int displayCount() override {
    auto s = get();
    return s ? s->displayCount() : 0;
  }
  // Each call fetches the source anew, so an index taken from displayCount() may reach a newer
  // source, or none, which gives an empty Rect.
  Rect displayBounds(int index) override {
    auto s = get();
    return s ? s->displayBounds(index) : Rect{};
  }
  std::pair<int64_t, int64_t> desktopOrigin() override {
    auto s = get();
    return s ? s->desktopOrigin() : std::pair<int64_t, int64_t>{0, 0};
  }
  std::expected<CapturedImage, std::string> capture(const Rect& r) override {
    auto s = get();
    if (!s) return std::unexpected("no screen is shared through the desktop portal");
    return s->capture(r);
  }
  std::optional<uint64_t> changeStamp(const Rect& r) override {
    auto s = get();
    return s ? s->changeStamp(r) : std::nullopt;
  }

 private:
  std::shared_ptr<ScreenSource> get() {
    std::lock_guard lock(mu_);
    return current_;
  }
  std::mutex mu_;
  std::shared_ptr<ScreenSource> current_;
};

// Must be owned by a shared_ptr: the asking thread takes shared_from_this(), which keeps the Link
// alive after its last LinkedInput is gone.
class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(PortalOptions options, SwappedScreen* screen) : options_(std::move(options)), screen_(screen) {}

  // Opens a session and starts its streams; false when no session opened.
  bool open(PortalOutcome& outcome) {
    // Printed first, because the next call blocks until the person answers. mu_ is not held
    // meanwhile, so actions that arrive return at once.
    printOut(std::string(portalPrompt) + "\n");
    auto opened = PortalSession::open(options_);
    if (!opened) {
      logLine(opened.error().line);
      outcome.failure = opened.error().kind;
      return false;
    }
    std::shared_ptr<PortalSession> session = std::move(*opened);
    // The streams are set before the session is published, so an action that gets the new session
    // finds its screen already in place. Streams that fail to start leave only a note in
    // `outcome`; the session still counts as open, for input alone.
    screen_->set(startStreams(*session, outcome));
    std::lock_guard lock(mu_);
    session_ = std::move(session);
    return true;
  }

  // The open session, or none: then, once, a new one is asked for.
  std::shared_ptr<PortalSession> forAction() {
    std::shared_ptr<PortalSession> session;
    {
      std::lock_guard lock(mu_);
      session = session_;
    }
    // alive() may read the bus, so it runs on a copy of the pointer, outside mu_.
    if (session && session->alive()) return session;
    std::lock_guard lock(mu_);
    // Two actions can find the same dead session. The one that locks second sees session_ changed
    // and takes what is there: the new session, or null while the dialog is out.
    if (session_ != session) return session_;  // replaced meanwhile
    if (asking_ || done_) return nullptr;
    asking_ = true;
    // Not the last reference: `session` holds one and moves into the thread, so the portal session
    // is not closed here under the lock.
    session_.reset();
    // The dialog may wait two minutes for the person; the phone's request
    // does not.
    std::thread([self = shared_from_this(), old = std::move(session)]() mutable {
      // Its streams ended with it: whatever they still hold is not shared.
      self->screen_->set(nullptr);
      // Lets the old session close before the new one is requested, unless another action still
      // holds it.
      old.reset();
      logLine("[info] portal: asking on the laptop again for remote control");
      PortalOutcome outcome;
      // open() locks mu_ itself, so the lock below may only be taken after it returns.
      bool opened = self->open(outcome);
      // The same line as the banner's, where the person reads it.
      if (opened) printOut(portalBannerLine(outcome));
      std::lock_guard lock(self->mu_);
      // Both flags change under one lock; otherwise an action could slip in between, see neither
      // set and start a second dialog. Any failure to open sets done_, an error from the portal
      // included.
      self->asking_ = false;
      self->done_ = !opened;
    }).detach();
    return nullptr;
  }

 private:
  std::shared_ptr<ScreenSource> startStreams(PortalSession& session, PortalOutcome& outcome) {
    // A copy, since the source takes the list over while the session keeps its own.
    std::vector<ScreenStream> streams = session.streams();
    if (streams.empty()) {
      outcome.noScreen = true;
      return nullptr;
    }
    auto fd = session.openPipeWireRemote();
    if (!fd) {
      outcome.captureError = "the portal gave no connection (" + fd.error() + ")";
      return nullptr;
    }
    auto source = makePipeWireScreenSource(std::move(*fd), std::move(streams));
    if (!source) {
      outcome.captureError = source.error();
      return nullptr;
    }
    return std::move(*source);
  }

  const PortalOptions options_;
  SwappedScreen* const screen_;  // lives as long as the process
  std::mutex mu_;
  std::shared_ptr<PortalSession> session_;
  bool asking_ = false;  // a dialog is out
  bool done_ = false;    // refused or unanswered: no more asking
};

// The session's own input, whichever session is open.
class LinkedInput final : public InputBackend {
 public:
  explicit LinkedInput(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  bool move(int64_t dx, int64_t dy) override {
    // `s` keeps the session alive for the whole call, even if another thread drops it from the
    // Link. With no session the action returns false and is not queued for the next one. The
    // methods below work the same way.
    auto s = link_->forAction();
    return s && input(*s).move(dx, dy);
  }
  bool clickAt(int64_t x, int64_t y) override {
    auto s = link_->forAction();
    return s && input(*s).clickAt(x, y);
  }
  bool click(const std::string& button, bool isDouble) override {
    auto s = link_->forAction();
    return s && input(*s).click(button, isDouble);
  }
  bool scroll(int64_t n) override {
    auto s = link_->forAction();
    return s && input(*s).scroll(n);
  }
  bool key(const std::string& name) override {
    auto s = link_->forAction();
    return s && input(*s).key(name);
  }
  bool hotkey(const std::vector<std::string>& names) override {
    auto s = link_->forAction();
    return s && input(*s).hotkey(names);
  }
  bool type(const std::string& text) override {
    auto s = link_->forAction();
    return s && input(*s).type(text);
  }
  bool moveTo(int64_t x, int64_t y) override {
    auto s = link_->forAction();
    return s && input(*s).moveTo(x, y);
  }
  bool button(const std::string& button, bool pressed) override {
    auto s = link_->forAction();
    return s && input(*s).button(button, pressed);
  }
  bool scrollSideways(int64_t n) override {
    auto s = link_->forAction();
    return s && input(*s).scrollSideways(n);
  }

 private:
  static InputBackend& input(PortalSession& session) { return session; }
  std::shared_ptr<Link> link_;
};

}  // namespace

std::string portalBannerLine(const PortalOutcome& outcome) {
  // A failure decides the whole line, since without a session there is neither input nor screen.
  if (outcome.failure) {
    std::string why;
    switch (*outcome.failure) {
      case PortalFailure::unavailable:
        why = "this compositor offers neither a virtual pointer and keyboard nor screen capture (sway, "
              "Hyprland, river, Wayfire and labwc do), and no remote-desktop portal answers (GNOME and "
              "KDE Plasma have one); or log in to an X11 session";
        break;
      case PortalFailure::refused:
        why = "remote control was refused in the dialog on the laptop; start KOVI again to be asked again";
        break;
      case PortalFailure::timedOut:
        why = "nobody answered the dialog on the laptop; start KOVI again to be asked again";
        break;
      case PortalFailure::failed:
        why = "the desktop portal failed";
        break;
    }
    return "[info] Wayland session: view-only mode and the stand-by picture, " + why + ".\n";
  }
  std::string line = "[info] Wayland session: mouse and keyboard through the desktop portal";
  // startStreams sets at most one of noScreen and captureError; with neither set, the streams run.
  if (outcome.noScreen)
    line += "; stand-by picture instead of the screen, no screen was shared.\n";
  else if (!outcome.captureError.empty())
    line += "; stand-by picture instead of the screen (PipeWire: " + escapeControls(outcome.captureError) + ").\n";
  else
    line += "; screen through the portal's screen cast.\n";
  return line;
}

PortalLinked linkPortal(const PortalOptions& options, PortalOutcome& outcome) {
  auto screen = std::make_unique<SwappedScreen>();
  // The Link keeps a bare pointer to the screen. It stays good when the unique_ptr moves into
  // `linked` below, as the object itself does not move.
  auto link = std::make_shared<Link>(options, screen.get());
  PortalLinked linked;
  // If opening fails, input stays null and the Link goes away on return; the screen is still
  // handed out and reports 0 displays.
  if (link->open(outcome)) linked.input = std::make_unique<LinkedInput>(std::move(link));
  linked.screen = std::move(screen);
  return linked;
}

}  // namespace kovi
