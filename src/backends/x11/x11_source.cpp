// The screen source backed by the X server: RandR monitors (or Xinerama
// screens) for the display list, MIT-SHM (or plain GetImage) for captures,
// the pointer drawn in from XFixes, and DAMAGE to tell a still screen.
#include "backends/x11/x11_source.hpp"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "backends/x11/x11_libraries.hpp"
#include "core/worker.hpp"
#include "desktop/pointer.hpp"

namespace kovi {
namespace {

// X coordinates are 16-bit; nothing larger can be captured.
constexpr int64_t maxSide = 32767;
// Segments in use at once: one being filled plus those being scaled.
constexpr size_t maxSegments = 3;

thread_local int lastXError = 0;

int onXError(Display*, XErrorEvent* event) {
  lastXError = event->error_code;
  return 0;
}
// Xlib's default handlers print and exit; a lost X server must only end
// that connection.
int onXIOError(Display*) { return 0; }

void initXlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIOError);
  });
}

// One connection to the X server; used only by the worker thread that owns it.
class XConn {
 public:
  static std::unique_ptr<XConn> open(const std::string& name) {
    initXlib();
    Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!d) return nullptr;
    return std::unique_ptr<XConn>(new XConn(d));
  }
  // A lost connection is abandoned, not closed: after an I/O error Xlib's
  // display close hangs and unlocks a mutex it does not hold. Only its
  // socket is closed (a plain field read, no Xlib call); the rest of the
  // Display, a few KiB once per lost server, is left behind.
  ~XConn() {
    if (lost_.load())
      ::close(fd_);
    else
      XCloseDisplay(dpy_);
  }
  XConn(const XConn&) = delete;
  XConn& operator=(const XConn&) = delete;
  Display* get() const { return dpy_; }
  bool lost() const { return lost_.load(); }

 private:
  explicit XConn(Display* d) : dpy_(d), fd_(ConnectionNumber(d)) {
    XSetIOErrorExitHandler(d, &XConn::onLost, this);
  }
  // Returning instead of exiting leaves the Display marked dead; it is
  // never called again.
  static void onLost(Display*, void* self) { static_cast<XConn*>(self)->lost_.store(true); }
  Display* dpy_;
  int fd_;
  std::atomic<bool> lost_{false};
};

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
struct MonitorsDeleter {
  void operator()(XRRMonitorInfo* p) const {
    if (p) XRRFreeMonitors(p);
  }
};
// Frees an XImage; `data` is nulled first when the pixels are not Xlib's.
struct ImageDeleter {
  bool ownsData = true;
  void operator()(XImage* img) const {
    if (!img) return;
    if (!ownsData) img->data = nullptr;
    XDestroyImage(img);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// A System V shared-memory segment attached to the capture connection.
struct ShmSegment {
  XShmSegmentInfo info{};
  size_t size = 0;
  std::atomic<bool> leased{false};
  ShmSegment() = default;
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;
  ~ShmSegment() {
    if (info.shmaddr) ::shmdt(info.shmaddr);
  }
};

std::shared_ptr<ShmSegment> attachSegment(Display* d, size_t size) {
  int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  auto seg = std::make_shared<ShmSegment>();
  void* addr = ::shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  seg->info.shmid = id;
  seg->info.shmaddr = static_cast<char*>(addr);
  seg->info.readOnly = False;
  seg->size = size;
  lastXError = 0;
  Status ok = XShmAttach(d, &seg->info);
  XSync(d, False);
  // Marked for removal now, so the kernel frees it once both sides detach,
  // whatever way either side ends.
  ::shmctl(id, IPC_RMID, nullptr);
  if (!ok || lastXError != 0) return nullptr;  // e.g. a remote server
  return seg;
}

bool nativeLayout(const XImage* img) {
  return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
         img->green_mask == 0xff00 && img->blue_mask == 0xff;
}

uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  int bits = std::popcount(mask);
  unsigned long v = (pixel & mask) >> shift;
  unsigned long top = (bits >= 64) ? ~0UL : ((1UL << bits) - 1);
  return static_cast<uint8_t>(v * 255 / top);
}

// Copies `img` into `dst` (B,G,R,X rows of `dstStride` bytes).
void copyPixels(XImage* img, uint8_t* dst, ptrdiff_t dstStride) {
  if (nativeLayout(img)) {
    for (int y = 0; y < img->height; ++y)
      std::memcpy(dst + y * dstStride, img->data + static_cast<ptrdiff_t>(y) * img->bytes_per_line,
                  static_cast<size_t>(img->width) * 4);
    return;
  }
  for (int y = 0; y < img->height; ++y) {
    uint8_t* row = dst + y * dstStride;
    for (int x = 0; x < img->width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      row[4 * x + 0] = channel(p, img->blue_mask);
      row[4 * x + 1] = channel(p, img->green_mask);
      row[4 * x + 2] = channel(p, img->red_mask);
      row[4 * x + 3] = 255;
    }
  }
}

// How long a caller waits for the X server. A capture of a 4K desktop takes
// about 30 ms; a server that takes 2 s is frozen or gone, and the page is
// better served with the stand-by picture.
constexpr std::chrono::milliseconds xCallLimit{2000};

// True when the X server has sent something not yet read. Callers hold the
// lock that keeps `fd` open while they ask.
bool unread(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

// Reads every event the connection holds without waiting, giving each to
// `onEvent`; returns how many there were.
template <typename F>
int drainEvents(Display* d, F&& onEvent) {
  int n = 0;
  while (XEventsQueued(d, QueuedAfterReading) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    onEvent(ev);
    ++n;
  }
  return n;
}

bool intersects(const Rect& a, const Rect& b) {
  return a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && b.minY < a.maxY;
}
bool contains(const Rect& r, int64_t x, int64_t y) {
  return x >= r.minX && x < r.maxX && y >= r.minY && y < r.maxY;
}

// The display list as last read, kept while the server reports no RandR
// change: a frame then costs no round trip for it (listing took 0.09 to
// 0.16 ms per frame, most of a still frame's cost). Monitors that clients
// set (xrandr --setmonitor) change without an event, so a kept list is
// read afresh once it is `maxAge` old.
struct ListCache {
  static constexpr std::chrono::milliseconds maxAge{250};
  std::mutex mu;
  int fd = -1;  // the query connection's socket while `list` is current
  std::chrono::steady_clock::time_point read;
  std::vector<Rect> list;
  void drop() {
    std::lock_guard lock(mu);
    fd = -1;
  }
  // Under mu.
  bool current() const {
    return fd >= 0 && std::chrono::steady_clock::now() - read < maxAge && !unread(fd);
  }
};

// Change stamps of the rectangles captures were asked for, kept current by
// the capture connection: DAMAGE events for drawing, and for the pointer
// drawn into frames, XFixes cursor changes and its position asked at each
// check (moves made through XTest, as xdotool's, raise no event).
struct ChangeWatch {
  std::mutex mu;
  bool watching = false;
  ChangeStamps stamps;  // under mu

  void drop() {
    std::lock_guard lock(mu);
    watching = false;
  }
};

// The display list's connection.
class QuerySide {
 public:
  QuerySide(std::string name, std::shared_ptr<ListCache> cache)
      : name_(std::move(name)), cache_(std::move(cache)) {}
  // The server's displays in root coordinates, in its own order; kept in
  // the cache while the server will report a change.
  std::vector<Rect> rootDisplays(ScreenQuery query);
  void close() {
    cache_->drop();
    conn_.reset();
  }
  // Nobody has asked for a while (the viewer is closed): the connection
  // goes, with the events it would otherwise keep receiving unread.
  void idle(int) { close(); }

 private:
  const std::string name_;
  const std::shared_ptr<ListCache> cache_;
  std::unique_ptr<XConn> conn_;
  bool randr15_ = false;
  bool xinerama_ = false;
};

// The capture connection with its shared-memory segments.
class CaptureSide {
 public:
  CaptureSide(std::string name, std::shared_ptr<ChangeWatch> watch)
      : name_(std::move(name)), watch_(std::move(watch)) {}
  std::expected<CapturedImage, std::string> capture(const Rect& r);
  // Reads the events that arrived and moves the stamps they touch; false
  // when there is no connection to watch. `askPointer`: also where the
  // pointer is, a round trip (XTest moves raise no event).
  bool readChanges(bool askPointer = true);
  void close() { disconnect(); }
  // As for the display list's connection, and its segments go too.
  void idle(int) { close(); }

 private:
  bool connect();
  void disconnect();
  std::shared_ptr<ShmSegment> leaseSegment(size_t size);
  std::expected<CapturedImage, std::string> captureShm(const Rect& r);
  std::expected<CapturedImage, std::string> grab(const Rect& r);
  void drawPointer(uint8_t* pixels, ptrdiff_t stride, const Rect& r);

  const std::string name_;
  const std::shared_ptr<ChangeWatch> watch_;
  std::unique_ptr<XConn> conn_;
  bool shm_ = false;
  std::vector<std::shared_ptr<ShmSegment>> segments_;
  bool cursorImages_ = false;  // XFixes: the pointer can be drawn in
  int damageEvent_ = 0;
  int fixesEvent_ = 0;
  int64_t pointerX_ = -1, pointerY_ = -1;
};

class X11ScreenSource : public ScreenSource {
 public:
  X11ScreenSource(std::string display, ScreenQuery query)
      : query_(query), queries_(workerLimits, display, cache_), captures_(workerLimits, display, watch_) {}

  int displayCount() override { return static_cast<int>(rootDisplays().size()); }

  Rect displayBounds(int index) override { return desktopBounds(rootDisplays(), index); }

  std::pair<int64_t, int64_t> desktopOrigin() override { return desktopOriginOf(rootDisplays()); }

  std::expected<CapturedImage, std::string> capture(const Rect& r) override {
    auto shot = captures_.call<std::expected<CapturedImage, std::string>>(
        [r](CaptureSide& side) { return side.capture(r); }, xCallLimit);
    if (!shot) return std::unexpected("X server not answering");
    return std::move(*shot);
  }

  std::optional<uint64_t> changeStamp(const Rect& r) override {
    {
      std::lock_guard lock(watch_->mu);
      if (!watch_->watching) return std::nullopt;  // the first capture starts it
    }
    auto read = captures_.call<bool>([](CaptureSide& side) { return side.readChanges(); }, xCallLimit);
    std::lock_guard lock(watch_->mu);
    if (!read.value_or(false) || !watch_->watching) return std::nullopt;
    return watch_->stamps.stampOf(r);
  }

 private:
  std::vector<Rect> rootDisplays() {
    {
      std::lock_guard lock(cache_->mu);
      if (cache_->current()) return cache_->list;
    }
    auto list = queries_.call<std::vector<Rect>>(
        [q = query_](QuerySide& side) { return side.rootDisplays(q); }, xCallLimit);
    return list ? std::move(*list) : std::vector<Rect>{};
  }

  const ScreenQuery query_;
  // Shared with the workers, which may outlive a source that gave up waiting
  // for them.
  const std::shared_ptr<ListCache> cache_ = std::make_shared<ListCache>();
  const std::shared_ptr<ChangeWatch> watch_ = std::make_shared<ChangeWatch>();
  // Each connection's Xlib calls run on a thread of their own, so that a
  // frozen X server stalls that thread only; at most 16 callers wait at once.
  static constexpr WorkerLimits workerLimits{.idleAfter = std::chrono::seconds(10), .stopWait = xCallLimit};
  BoundedWorker<QuerySide> queries_;
  BoundedWorker<CaptureSide> captures_;
};

std::vector<Rect> QuerySide::rootDisplays(ScreenQuery query) {
  if (conn_ && conn_->lost()) close();
  if (!conn_) {
    conn_ = XConn::open(name_);
    if (!conn_) return {};
    Display* d = conn_->get();
    int event = 0, error = 0, major = 0, minor = 0;
    randr15_ = XRRQueryExtension(d, &event, &error) && XRRQueryVersion(d, &major, &minor) &&
               (major > 1 || (major == 1 && minor >= 5));
    xinerama_ = XineramaQueryExtension(d, &event, &error) != 0;
    if (randr15_)
      XRRSelectInput(d, DefaultRootWindow(d),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  Display* d = conn_->get();
  auto ignore = [](const XEvent&) {};
  drainEvents(d, ignore);
  std::vector<Rect> out;
  bool useRandr = query == ScreenQuery::randr || (query == ScreenQuery::automatic && randr15_);
  if (useRandr) {
    if (!randr15_) return {};
    int n = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> mons(
        XRRGetMonitors(d, DefaultRootWindow(d), True, &n));
    if (!mons) n = 0;
    for (int i = 0; i < n; ++i) {
      const auto& m = mons.get()[i];
      out.push_back({m.x, m.y, int64_t{m.x} + m.width, int64_t{m.y} + m.height});
    }
  } else if (xinerama_ && XineramaIsActive(d)) {
    int n = 0;
    std::unique_ptr<XineramaScreenInfo, XFreeDeleter> screens(XineramaQueryScreens(d, &n));
    if (!screens) n = 0;
    for (int i = 0; i < n; ++i) {
      const auto& s = screens.get()[i];
      out.push_back({s.x_org, s.y_org, int64_t{s.x_org} + s.width, int64_t{s.y_org} + s.height});
    }
  }
  // A change reported while asking may postdate the answer; only a list
  // followed by silence is kept. Xinerama alone reports nothing.
  bool quiet = drainEvents(d, ignore) == 0;
  if (conn_->lost()) {
    close();
    return {};
  }
  std::lock_guard lock(cache_->mu);
  cache_->fd = useRandr && quiet ? ConnectionNumber(d) : -1;
  cache_->read = std::chrono::steady_clock::now();
  cache_->list = out;
  return out;
}

bool CaptureSide::connect() {
  if (conn_ && conn_->lost()) disconnect();
  if (conn_) return true;
  conn_ = XConn::open(name_);
  if (!conn_) return false;
  Display* d = conn_->get();
  Window root = DefaultRootWindow(d);
  int major = 0, minor = 0, error = 0;
  Bool pixmaps = False;
  shm_ = XShmQueryVersion(d, &major, &minor, &pixmaps) != 0;

  cursorImages_ = XFixesQueryExtension(d, &fixesEvent_, &error) && XFixesQueryVersion(d, &major, &minor) &&
                  major >= 2;
  if (cursorImages_) XFixesSelectCursorInput(d, root, XFixesDisplayCursorNotifyMask);
  bool damage = XDamageQueryExtension(d, &damageEvent_, &error) != 0;
  if (damage) XDamageCreate(d, root, XDamageReportRawRectangles);
  Window child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned buttons = 0;
  if (XQueryPointer(d, root, &root, &child, &rx, &ry, &wx, &wy, &buttons)) pointerX_ = rx, pointerY_ = ry;
  XSync(d, False);
  if (conn_->lost()) {
    disconnect();
    return false;
  }
  if (damage) {
    std::lock_guard lock(watch_->mu);
    watch_->watching = true;
    watch_->stamps.bumpWhere([](const Rect&) { return true; });
  }
  return true;
}

void CaptureSide::disconnect() {
  watch_->drop();
  segments_.clear();  // the server detaches them with the connection
  conn_.reset();
}

bool CaptureSide::readChanges(bool askPointer) {
  if (!conn_ || conn_->lost()) {
    if (conn_) disconnect();
    return false;
  }
  Display* d = conn_->get();
  std::vector<Rect> drawn;
  bool reshaped = false;
  auto onEvent = [&](XEvent& ev) {
    if (ev.type == damageEvent_ + XDamageNotify) {
      const auto& a = reinterpret_cast<const XDamageNotifyEvent&>(ev).area;
      drawn.push_back({a.x, a.y, int64_t{a.x} + a.width, int64_t{a.y} + a.height});
    } else if (ev.type == fixesEvent_ + XFixesCursorNotify) {
      reshaped = true;
    }
  };
  int64_t oldX = pointerX_, oldY = pointerY_;
  if (cursorImages_ && askPointer) {
    // The answer also brings in every event sent before it.
    Window root = DefaultRootWindow(d), child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned buttons = 0;
    if (XQueryPointer(d, root, &root, &child, &rx, &ry, &wx, &wy, &buttons)) pointerX_ = rx, pointerY_ = ry;
  }
  drainEvents(d, onEvent);
  bool moved = pointerX_ != oldX || pointerY_ != oldY;
  if (conn_->lost()) {
    disconnect();
    return false;
  }
  std::lock_guard lock(watch_->mu);
  for (const Rect& r : drawn) watch_->stamps.bumpWhere([&](const Rect& w) { return intersects(w, r); });
  if (cursorImages_ && (moved || reshaped))
    watch_->stamps.bumpWhere([&](const Rect& w) {
      return contains(w, pointerX_, pointerY_) || (moved && contains(w, oldX, oldY));
    });
  return watch_->watching;
}

std::shared_ptr<ShmSegment> CaptureSide::leaseSegment(size_t size) {
  Display* d = conn_->get();
  for (auto& s : segments_) {
    if (s->size >= size && !s->leased.load(std::memory_order_acquire)) {
      s->leased.store(true, std::memory_order_relaxed);
      return s;
    }
  }
  if (segments_.size() >= maxSegments) {
    // Replace an idle segment that is too small.
    auto idle = std::find_if(segments_.begin(), segments_.end(), [](const auto& s) {
      return !s->leased.load(std::memory_order_acquire);
    });
    if (idle == segments_.end()) return nullptr;
    XShmDetach(d, &(*idle)->info);
    segments_.erase(idle);
  }
  auto seg = attachSegment(d, size);
  if (!seg) {
    shm_ = false;  // not for this connection (remote server, or no memory)
    return nullptr;
  }
  seg->leased.store(true, std::memory_order_relaxed);
  segments_.push_back(seg);
  return seg;
}

std::expected<CapturedImage, std::string> CaptureSide::captureShm(const Rect& r) {
  Display* d = conn_->get();
  int w = static_cast<int>(r.maxX - r.minX);
  int h = static_cast<int>(r.maxY - r.minY);
  auto seg = leaseSegment(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  if (!seg) return std::unexpected("no shared memory");
  // Handed back when the caller drops the image; the release store orders
  // the caller's reads before the next capture's writes.
  std::shared_ptr<const void> lease(seg->info.shmaddr, [seg](const void*) {
    seg->leased.store(false, std::memory_order_release);
  });
  ImagePtr img(XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)),
                               static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))), ZPixmap,
                               nullptr, &seg->info, static_cast<unsigned>(w),
                               static_cast<unsigned>(h)),
               ImageDeleter{false});
  if (!img || !nativeLayout(img.get()) ||
      static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(h) > seg->size)
    return std::unexpected("unusual pixel layout");
  img->data = seg->info.shmaddr;
  lastXError = 0;
  if (!XShmGetImage(d, DefaultRootWindow(d), img.get(), static_cast<int>(r.minX),
                    static_cast<int>(r.minY), AllPlanes) ||
      lastXError != 0)
    return std::unexpected("XShmGetImage failed");
  return CapturedImage{w, h, img->bytes_per_line,
                       reinterpret_cast<const uint8_t*>(seg->info.shmaddr), std::move(lease)};
}

std::expected<CapturedImage, std::string> CaptureSide::grab(const Rect& r) {
  int64_t w = r.maxX - r.minX;
  int64_t h = r.maxY - r.minY;
  if (w < 0 || h < 0 || w > maxSide || h > maxSide) return std::unexpected("rectangle out of range");
  if (w == 0 || h == 0) return CapturedImage{static_cast<int>(w), static_cast<int>(h), 0, nullptr, {}};
  Display* d = conn_->get();
  Window root = DefaultRootWindow(d);

  // The root's size follows RandR changes only when asked afresh.
  Window rootReturn;
  int gx = 0, gy = 0;
  unsigned rw = 0, rh = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, root, &rootReturn, &gx, &gy, &rw, &rh, &border, &depth) ||
      conn_->lost())
    return std::unexpected("lost display");

  int64_t x0 = std::max<int64_t>(r.minX, 0), y0 = std::max<int64_t>(r.minY, 0);
  int64_t x1 = std::min<int64_t>(r.maxX, rw), y1 = std::min<int64_t>(r.maxY, rh);
  bool inside = x0 == r.minX && y0 == r.minY && x1 == r.maxX && y1 == r.maxY;

  if (inside && shm_) {
    if (auto shot = captureShm(r)) return shot;
    if (conn_->lost()) return std::unexpected("lost display");
  }

  if (inside) {
    lastXError = 0;
    std::shared_ptr<XImage> img(XGetImage(d, root, static_cast<int>(r.minX),
                                          static_cast<int>(r.minY), static_cast<unsigned>(w),
                                          static_cast<unsigned>(h), AllPlanes, ZPixmap),
                                ImageDeleter{true});
    if (!img || lastXError != 0) return std::unexpected("XGetImage failed");
    if (nativeLayout(img.get())) {
      const auto* pixels = reinterpret_cast<const uint8_t*>(img->data);
      ptrdiff_t stride = img->bytes_per_line;
      return CapturedImage{static_cast<int>(w), static_cast<int>(h), stride, pixels, std::move(img)};
    }
  }

  // Partly (or wholly) off the root window: black, with the visible part
  // copied in place.
  auto buffer = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w * h * 4), 0);
  for (size_t i = 3; i < buffer->size(); i += 4) (*buffer)[i] = 255;
  ptrdiff_t stride = static_cast<ptrdiff_t>(w) * 4;
  if (x0 < x1 && y0 < y1) {
    lastXError = 0;
    ImagePtr img(XGetImage(d, root, static_cast<int>(x0), static_cast<int>(y0),
                           static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0), AllPlanes,
                           ZPixmap));
    if (!img || lastXError != 0) return std::unexpected("XGetImage failed");
    copyPixels(img.get(), buffer->data() + (y0 - r.minY) * stride + (x0 - r.minX) * 4, stride);
  }
  const uint8_t* pixels = buffer->data();
  return CapturedImage{static_cast<int>(w), static_cast<int>(h), stride, pixels, std::move(buffer)};
}

std::expected<CapturedImage, std::string> CaptureSide::capture(const Rect& r) {
  if (r.maxX - r.minX > 0 && r.maxY - r.minY > 0 && !connect()) return std::unexpected("cannot open display");
  auto shot = grab(r);
  if (shot && shot->pixels && cursorImages_ && !conn_->lost())
    // Every path above fills memory of this side's own (a leased segment,
    // an XImage or a buffer) that no one else reads yet.
    drawPointer(const_cast<uint8_t*>(shot->pixels), shot->stride, r);
  // Events that came in with the answers would not wake a caller's poll.
  // The next check asks where the pointer is; a move it finds since the
  // last one only captures once more.
  if (conn_ && !conn_->lost()) readChanges(false);
  if (conn_ && conn_->lost()) disconnect();
  return shot;
}

// Blends the pointer's image (premultiplied ARGB) at its hot spot when the
// pointer is inside `r`; a pointer on another display is not drawn, even
// where its image would reach into this one.
void CaptureSide::drawPointer(uint8_t* pixels, ptrdiff_t stride, const Rect& r) {
  struct Free {
    void operator()(XFixesCursorImage* c) const { XFree(c); }
  };
  std::unique_ptr<XFixesCursorImage, Free> cursor(XFixesGetCursorImage(conn_->get()));
  if (!cursor || !contains(r, cursor->x, cursor->y)) return;
  // XFixes gives one premultiplied ARGB pixel per unsigned long.
  PointerImage image{cursor->width, cursor->height, cursor->xhot, cursor->yhot, {}};
  image.bgra.resize(static_cast<size_t>(cursor->width) * cursor->height * 4);
  for (size_t i = 0; i < image.bgra.size() / 4; ++i) {
    auto argb = static_cast<uint32_t>(cursor->pixels[i]);
    for (int c = 0; c < 4; ++c) image.bgra[i * 4 + c] = static_cast<uint8_t>(argb >> (8 * c));
  }
  kovi::drawPointer(pixels, stride, static_cast<int>(r.maxX - r.minX), static_cast<int>(r.maxY - r.minY), image,
                    cursor->x - r.minX, cursor->y - r.minY);
}

}  // namespace

std::unique_ptr<ScreenSource> makeX11ScreenSource(std::string display, ScreenQuery query) {
  return std::make_unique<X11ScreenSource>(std::move(display), query);
}

}  // namespace kovi
