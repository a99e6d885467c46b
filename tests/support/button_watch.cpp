#include "button_watch.hpp"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kovi::test {

ButtonWatch::ButtonWatch(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  dpy_ = d;
  Screen* s = DefaultScreenOfDisplay(d);
  XSetWindowAttributes a{};
  a.override_redirect = True;  // no window manager needed: maps at once, on top
  a.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  Window w = XCreateWindow(d, RootWindowOfScreen(s), 0, 0, static_cast<unsigned>(WidthOfScreen(s)),
                           static_cast<unsigned>(HeightOfScreen(s)), 0, CopyFromParent, InputOnly,
                           CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
  XMapRaised(d, w);
  XEvent e;
  do XNextEvent(d, &e);
  while (e.type != MapNotify);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ >= 0) thread_ = std::thread([this] { loop(); });
}

ButtonWatch::~ButtonWatch() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  if (dpy_) XCloseDisplay(static_cast<Display*>(dpy_));
}

namespace {

// The X server stamps events with CLOCK_MONOTONIC in milliseconds, cut to 32
// bits: the clock steady_clock reads. The reading now gives the high bits.
ButtonWatch::Clock::time_point serverTime(Time stamp) {
  auto now = ButtonWatch::Clock::now();
  auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  auto behind = static_cast<uint32_t>(static_cast<uint32_t>(nowMs) - static_cast<uint32_t>(stamp));
  return ButtonWatch::Clock::time_point(std::chrono::milliseconds(nowMs - behind));
}

}  // namespace

void ButtonWatch::loop() {
  Display* d = static_cast<Display*>(dpy_);
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != ButtonPress && e.type != ButtonRelease) continue;
      {
        std::lock_guard lock(mu_);
        events_.push_back({e.xbutton.button, serverTime(e.xbutton.time), e.type == ButtonPress});
      }
      cv_.notify_all();
    }
    pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
    if (p[0].revents & (POLLERR | POLLHUP)) return;
  }
}

std::optional<ButtonWatch::Clock::time_point> ButtonWatch::waitFor(unsigned button, size_t count,
                                                                   std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  std::optional<Clock::time_point> at;
  cv_.wait_for(lock, limit, [&] {
    size_t n = 0;
    for (const auto& p : events_)
      if (p.down && p.button == button && ++n == count) {
        at = p.at;
        return true;
      }
    return false;
  });
  return at;
}

std::vector<ButtonWatch::Press> ButtonWatch::presses() const {
  std::lock_guard lock(mu_);
  std::vector<Press> out;
  for (const auto& e : events_)
    if (e.down) out.push_back(e);
  return out;
}

std::vector<ButtonWatch::Press> ButtonWatch::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

}  // namespace kovi::test
