// The screen source backed by the X server: RandR monitors (or Xinerama
// screens) for the display list, MIT-SHM (or plain GetImage) for captures.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "screen/screen_source.hpp"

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

// Runs every Xlib call of one connection on a thread of its own, so that a
// frozen X server stalls that thread only. Callers wait at most `limit`; once
// a call has been stuck that long, later ones fail at once instead of piling
// up behind it. The thread ends after its owner is gone and its current call
// has returned.
template <typename Side>
class XWorker {
 public:
  explicit XWorker(std::string display) : s_(std::make_shared<Shared>(std::move(display))) {}
  // Waits for the thread to close its connection, unless it is stuck in a
  // call: a process that exits while Xlib closes a display crashes in it.
  ~XWorker() {
    std::unique_lock lock(s_->mu);
    s_->stop = true;
    s_->cv.notify_all();
    if (s_->started) s_->cv.wait_for(lock, xCallLimit, [&] { return s_->ended; });
  }
  XWorker(const XWorker&) = delete;
  XWorker& operator=(const XWorker&) = delete;

  template <typename R>
  std::optional<R> call(std::function<R(Side&)> fn, std::chrono::milliseconds limit) {
    struct Slot {
      std::optional<R> value;
      bool done = false;
      bool abandoned = false;
    };
    auto slot = std::make_shared<Slot>();
    std::unique_lock lock(s_->mu);
    auto now = Clock::now();
    if (s_->busySince && now - *s_->busySince >= limit) return std::nullopt;
    if (s_->jobs.size() >= maxQueued) return std::nullopt;
    if (!s_->started) {
      try {
        std::thread([s = s_] { loop(*s); }).detach();
      } catch (const std::system_error&) {
        return std::nullopt;
      }
      s_->started = true;
    }
    s_->jobs.push_back([slot, fn = std::move(fn)](Shared& s) {
      {
        std::lock_guard l(s.mu);
        if (slot->abandoned) return;
      }
      std::optional<R> value = fn(s.side);
      std::lock_guard l(s.mu);
      slot->value = std::move(value);
      slot->done = true;
      s.cv.notify_all();
    });
    s_->cv.notify_all();
    if (!s_->cv.wait_until(lock, now + limit, [&] { return slot->done; })) {
      slot->abandoned = true;
      return std::nullopt;
    }
    return std::move(slot->value);
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Callers waiting at once beyond this fail at once.
  static constexpr size_t maxQueued = 16;

  struct Shared {
    explicit Shared(std::string display) : side(std::move(display)) {}
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void(Shared&)>> jobs;
    std::optional<Clock::time_point> busySince;
    bool started = false;
    bool stop = false;
    bool ended = false;
    Side side;  // touched by the worker thread only
  };

  static void loop(Shared& s) {
    std::unique_lock lock(s.mu);
    for (;;) {
      s.cv.wait(lock, [&] { return s.stop || !s.jobs.empty(); });
      if (s.stop) {
        lock.unlock();
        s.side.close();
        lock.lock();
        s.ended = true;
        s.cv.notify_all();
        return;
      }
      auto job = std::move(s.jobs.front());
      s.jobs.pop_front();
      s.busySince = Clock::now();
      lock.unlock();
      job(s);
      lock.lock();
      s.busySince.reset();
    }
  }

  std::shared_ptr<Shared> s_;
};

// The display list's connection.
class QuerySide {
 public:
  explicit QuerySide(std::string name) : name_(std::move(name)) {}
  // The server's displays in root coordinates, in its own order.
  std::vector<Rect> rootDisplays(ScreenQuery query);
  void close() { conn_.reset(); }

 private:
  const std::string name_;
  std::unique_ptr<XConn> conn_;
  bool randr15_ = false;
  bool xinerama_ = false;
};

// The capture connection with its shared-memory segments.
class CaptureSide {
 public:
  explicit CaptureSide(std::string name) : name_(std::move(name)) {}
  std::expected<CapturedImage, std::string> capture(const Rect& r);
  void close() {
    segments_.clear();
    conn_.reset();
  }

 private:
  bool connect();
  std::shared_ptr<ShmSegment> leaseSegment(size_t size);
  std::expected<CapturedImage, std::string> captureShm(const Rect& r);

  const std::string name_;
  std::unique_ptr<XConn> conn_;
  bool shm_ = false;
  std::vector<std::shared_ptr<ShmSegment>> segments_;
};

class X11ScreenSource : public ScreenSource {
 public:
  X11ScreenSource(std::string display, ScreenQuery query)
      : query_(query), queries_(display), captures_(display) {}

  int displayCount() override { return static_cast<int>(rootDisplays().size()); }

  Rect displayBounds(int index) override {
    auto list = rootDisplays();
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return {};
    const Rect& first = list[0];
    const Rect& r = list[static_cast<size_t>(index)];
    return {r.minX - first.minX, r.minY - first.minY, r.maxX - first.minX, r.maxY - first.minY};
  }

  std::pair<int64_t, int64_t> desktopOrigin() override {
    auto list = rootDisplays();
    if (list.empty()) return {0, 0};
    return {list[0].minX, list[0].minY};
  }

  std::expected<CapturedImage, std::string> capture(const Rect& r) override {
    auto shot = captures_.call<std::expected<CapturedImage, std::string>>(
        [r](CaptureSide& side) { return side.capture(r); }, xCallLimit);
    if (!shot) return std::unexpected("X server not answering");
    return std::move(*shot);
  }

 private:
  std::vector<Rect> rootDisplays() {
    auto list = queries_.call<std::vector<Rect>>(
        [q = query_](QuerySide& side) { return side.rootDisplays(q); }, xCallLimit);
    return list ? std::move(*list) : std::vector<Rect>{};
  }

  const ScreenQuery query_;
  XWorker<QuerySide> queries_;
  XWorker<CaptureSide> captures_;
};

std::vector<Rect> QuerySide::rootDisplays(ScreenQuery query) {
  if (conn_ && conn_->lost()) conn_.reset();
  if (!conn_) {
    conn_ = XConn::open(name_);
    if (!conn_) return {};
    Display* d = conn_->get();
    int event = 0, error = 0, major = 0, minor = 0;
    randr15_ = XRRQueryExtension(d, &event, &error) && XRRQueryVersion(d, &major, &minor) &&
               (major > 1 || (major == 1 && minor >= 5));
    xinerama_ = XineramaQueryExtension(d, &event, &error) != 0;
  }
  Display* d = conn_->get();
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
  if (conn_->lost()) {
    conn_.reset();
    return {};
  }
  return out;
}

bool CaptureSide::connect() {
  if (conn_ && conn_->lost()) {
    segments_.clear();  // the server detached them with the connection
    conn_.reset();
  }
  if (conn_) return true;
  conn_ = XConn::open(name_);
  if (!conn_) return false;
  int major = 0, minor = 0;
  Bool pixmaps = False;
  shm_ = XShmQueryVersion(conn_->get(), &major, &minor, &pixmaps) != 0;
  return true;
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

std::expected<CapturedImage, std::string> CaptureSide::capture(const Rect& r) {
  int64_t w = r.maxX - r.minX;
  int64_t h = r.maxY - r.minY;
  if (w < 0 || h < 0 || w > maxSide || h > maxSide) return std::unexpected("rectangle out of range");
  if (w == 0 || h == 0) return CapturedImage{static_cast<int>(w), static_cast<int>(h), 0, nullptr, {}};
  if (!connect()) return std::unexpected("cannot open display");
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

std::atomic<ScreenSource*> current{nullptr};

}  // namespace

std::unique_ptr<ScreenSource> makeX11ScreenSource(std::string display, ScreenQuery query) {
  return std::make_unique<X11ScreenSource>(std::move(display), query);
}

ScreenSource& screenSource() {
  if (ScreenSource* s = current.load()) return *s;
  // Never destroyed: request threads may still capture while the process exits.
  static ScreenSource* real = makeX11ScreenSource().release();
  return *real;
}

void setScreenSource(ScreenSource* source) { current.store(source); }

}  // namespace kovi
