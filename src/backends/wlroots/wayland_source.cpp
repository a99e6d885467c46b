// The screen of a Wayland compositor: outputs through wl_output and
// xdg-output, captures through ext-image-copy-capture when offered, else
// wlr-screencopy, into wl_shm buffers. One connection, owned by a worker
// thread that also keeps reading the compositor's events, so the display
// list follows outputs as they come and go without anyone asking.
#include "backends/wlroots/wayland_source.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "backends/wlroots/wayland_libraries.hpp"
#include "backends/wlroots/wayland_outputs.hpp"
#include "core/fd.hpp"
#include "core/worker.hpp"
#include "wayland/ext-image-capture-source-v1-client-protocol.h"
#include "wayland/ext-image-copy-capture-v1-client-protocol.h"
#include "wayland/wlr-screencopy-unstable-v1-client-protocol.h"

namespace kovi {
namespace {

using Clock = std::chrono::steady_clock;

// As for X: a compositor that takes 2 s for a frame (it normally takes one
// refresh, 17 ms at 60 Hz) is frozen or gone.
constexpr std::chrono::milliseconds callLimit{2000};
constexpr int64_t maxSide = 32767;
// Shared-memory buffers kept per connection for reuse: one per output a
// capture spans, plus one a caller may still hold.
constexpr size_t maxBuffers = 4;

// Memory shared with the compositor. Outlives the connection when a caller
// still holds an image in it.
struct ShmMemory {
  UniqueFd fd;
  uint8_t* data = nullptr;
  size_t size = 0;
  std::atomic<bool> leased{false};
  explicit ShmMemory(int f) : fd(f) {}
  ~ShmMemory() {
    if (data) ::munmap(data, size);
  }
  static std::shared_ptr<ShmMemory> make(size_t size) {
    auto m = std::make_shared<ShmMemory>(::memfd_create("kovi-frame", MFD_CLOEXEC));
    if (m->fd.get() < 0 || ::ftruncate(m->fd.get(), static_cast<off_t>(size)) != 0) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m->fd.get(), 0);
    if (p == MAP_FAILED) return nullptr;
    m->data = static_cast<uint8_t*>(p);
    m->size = size;
    return m;
  }
};

// A wl_buffer over shared memory, with the layout the compositor asked for.
struct ShmBuffer {
  std::shared_ptr<ShmMemory> mem;
  wl_buffer* buffer = nullptr;
  uint32_t format = 0;
  int width = 0, height = 0, stride = 0;
  ~ShmBuffer() {
    if (buffer) wl_buffer_destroy(buffer);
  }
};

// wl_shm formats whose bytes are B,G,R,X (or A) as CapturedImage wants, or
// R,G,B,X (swapped on copy).
bool bgrx(uint32_t f) { return f == WL_SHM_FORMAT_XRGB8888 || f == WL_SHM_FORMAT_ARGB8888; }
bool rgbx(uint32_t f) { return f == WL_SHM_FORMAT_XBGR8888 || f == WL_SHM_FORMAT_ABGR8888; }

// One frame of one output in flight.
struct Shot {
  Rect part;  // what the request wants from this output, global logical
  Rect from;  // what the buffer shows: `part` (wlr-screencopy) or the output
  std::shared_ptr<ShmBuffer> buffer;
  uint32_t flags = 0;  // wlr-screencopy's y_invert
  bool failed = false, ready = false;
  // The layout the compositor asks for; `announced` once it is known.
  uint32_t format = 0, width = 0, height = 0, stride = 0;
  bool announced = false;
  zwlr_screencopy_frame_v1* wlrFrame = nullptr;
  ext_image_capture_source_v1* extSource = nullptr;
  ext_image_copy_capture_session_v1* extSession = nullptr;
  ext_image_copy_capture_frame_v1* extFrame = nullptr;
  ~Shot() {
    if (wlrFrame) zwlr_screencopy_frame_v1_destroy(wlrFrame);
    if (extFrame) ext_image_copy_capture_frame_v1_destroy(extFrame);
    if (extSession) ext_image_copy_capture_session_v1_destroy(extSession);
    if (extSource) ext_image_capture_source_v1_destroy(extSource);
    if (buffer) buffer->mem->leased.store(false, std::memory_order_release);
  }
  // ext-image-copy-capture lists several formats: the first usable one wins.
  void offer(uint32_t f) {
    if (!announced && format == 0 && (bgrx(f) || rgbx(f))) format = f;
    if (bgrx(f) && rgbx(format)) format = f;  // no swap needed
  }
};

// Everything bound on one connection. Touched by the worker thread only.
class Connection {
 public:
  static std::unique_ptr<Connection> open(const std::string& name, Clock::time_point deadline);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return wl_display_get_fd(display_); }
  bool lost() const { return lost_ || wl_display_get_error(display_) != 0; }
  bool canCapture() const { return screencopy_ != nullptr || (extCopy_ && extOutputs_); }
  // Reads and handles what the compositor sent, waiting up to `until` for
  // something to arrive (or for `wake` to become readable). False once the
  // connection is gone.
  bool pump(std::optional<Clock::time_point> until, int wake = -1);
  // Waits until the compositor has handled everything sent so far.
  bool roundtrip(Clock::time_point deadline);
  std::vector<Rect> displays() const;
  std::expected<CapturedImage, std::string> capture(const Rect& r, Clock::time_point deadline);
  // Registry listener.
  static void global(void* data, wl_registry*, uint32_t name, const char* iface, uint32_t version);
  static void globalRemove(void* data, wl_registry*, uint32_t name);

 private:
  Connection() = default;
  std::shared_ptr<ShmBuffer> leaseBuffer(uint32_t format, int w, int h, int stride);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  ext_image_copy_capture_manager_v1* extCopy_ = nullptr;
  ext_output_image_capture_source_manager_v1* extOutputs_ = nullptr;
  WaylandOutputs outputs_;
  std::vector<std::shared_ptr<ShmBuffer>> buffers_;
  bool lost_ = false;
};

const wl_registry_listener registryListener{&Connection::global, &Connection::globalRemove};

const ext_image_copy_capture_session_v1_listener sessionListener{
    [](void* data, ext_image_copy_capture_session_v1*, uint32_t w, uint32_t h) {
      auto& s = *static_cast<Shot*>(data);
      s.width = w;
      s.height = h;
    },
    [](void* data, ext_image_copy_capture_session_v1*, uint32_t format) {
      static_cast<Shot*>(data)->offer(format);
    },
    [](void*, ext_image_copy_capture_session_v1*, wl_array*) {},
    [](void*, ext_image_copy_capture_session_v1*, uint32_t, wl_array*) {},
    [](void* data, ext_image_copy_capture_session_v1*) {
      auto& s = *static_cast<Shot*>(data);
      if (s.announced) return;  // constraints changed mid-frame: the frame fails and says so
      s.stride = s.width * 4;
      s.announced = true;
    },
    [](void* data, ext_image_copy_capture_session_v1*) { static_cast<Shot*>(data)->failed = true; },
};

const ext_image_copy_capture_frame_v1_listener extFrameListener{
    [](void*, ext_image_copy_capture_frame_v1*, uint32_t) {},
    [](void*, ext_image_copy_capture_frame_v1*, int32_t, int32_t, int32_t, int32_t) {},
    [](void*, ext_image_copy_capture_frame_v1*, uint32_t, uint32_t, uint32_t) {},
    [](void* data, ext_image_copy_capture_frame_v1*) { static_cast<Shot*>(data)->ready = true; },
    [](void* data, ext_image_copy_capture_frame_v1*, uint32_t) { static_cast<Shot*>(data)->failed = true; },
};

const zwlr_screencopy_frame_v1_listener frameListener{
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t w, uint32_t h, uint32_t stride) {
      auto& s = *static_cast<Shot*>(data);
      s.format = format;
      s.width = w;
      s.height = h;
      s.stride = stride;
      s.announced = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) { static_cast<Shot*>(data)->flags = flags; },
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
      static_cast<Shot*>(data)->ready = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Shot*>(data)->failed = true; },
};

void Connection::global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
  auto& c = *static_cast<Connection*>(data);
  if (c.outputs_.global(reg, name, iface, version)) {
  } else if (std::strcmp(iface, wl_shm_interface.name) == 0 && !c.shm_) {
    c.shm_ = static_cast<wl_shm*>(wl_registry_bind(reg, name, &wl_shm_interface, 1));
  } else if (std::strcmp(iface, ext_image_copy_capture_manager_v1_interface.name) == 0 && !c.extCopy_) {
    c.extCopy_ = static_cast<ext_image_copy_capture_manager_v1*>(
        wl_registry_bind(reg, name, &ext_image_copy_capture_manager_v1_interface, 1));
  } else if (std::strcmp(iface, ext_output_image_capture_source_manager_v1_interface.name) == 0 &&
             !c.extOutputs_) {
    c.extOutputs_ = static_cast<ext_output_image_capture_source_manager_v1*>(
        wl_registry_bind(reg, name, &ext_output_image_capture_source_manager_v1_interface, 1));
  } else if (std::strcmp(iface, zwlr_screencopy_manager_v1_interface.name) == 0 && !c.screencopy_) {
    c.screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(reg, name, &zwlr_screencopy_manager_v1_interface, 1));
  }
}

void Connection::globalRemove(void* data, wl_registry*, uint32_t name) {
  auto& c = *static_cast<Connection*>(data);
  c.outputs_.globalRemove(name);
}

std::unique_ptr<Connection> Connection::open(const std::string& name, Clock::time_point deadline) {
  std::unique_ptr<Connection> c(new Connection);
  c->display_ = wl_display_connect(name.empty() ? nullptr : name.c_str());
  if (!c->display_) return nullptr;
  c->registry_ = wl_display_get_registry(c->display_);
  wl_registry_add_listener(c->registry_, &registryListener, c.get());
  // The first round brings the globals, the second the outputs' details.
  if (!c->roundtrip(deadline) || !c->roundtrip(deadline)) return nullptr;
  return c;
}

Connection::~Connection() {
  buffers_.clear();
  outputs_.clear();
  if (screencopy_) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (extCopy_) ext_image_copy_capture_manager_v1_destroy(extCopy_);
  if (extOutputs_) ext_output_image_capture_source_manager_v1_destroy(extOutputs_);
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  // Closes the socket only; requests on a connection in error are dropped.
  if (display_) wl_display_disconnect(display_);
}

bool Connection::pump(std::optional<Clock::time_point> until, int wake) {
  if (lost()) return false;
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return !(lost_ = true);
  }
  // A full socket leaves the rest for the next flush; nothing waits on it.
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display_);
    return !(lost_ = true);
  }
  pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake, POLLIN, 0}};
  int timeout = -1;
  if (until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
    timeout = static_cast<int>(std::clamp<int64_t>(left + 1, 0, 60'000));
  }
  int n = ::poll(fds, wake >= 0 ? 2 : 1, timeout);
  if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    if (wl_display_read_events(display_) < 0) return !(lost_ = true);
  } else {
    wl_display_cancel_read(display_);
  }
  if (wl_display_dispatch_pending(display_) < 0) return !(lost_ = true);
  return !lost();
}

bool Connection::roundtrip(Clock::time_point deadline) {
  bool done = false;
  wl_callback* cb = wl_display_sync(display_);
  static const wl_callback_listener listener{
      [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback_add_listener(cb, &listener, &done);
  while (!done && Clock::now() < deadline && pump(deadline)) {
  }
  wl_callback_destroy(cb);
  return done;
}

std::vector<Rect> Connection::displays() const { return outputs_.places(); }

std::shared_ptr<ShmBuffer> Connection::leaseBuffer(uint32_t format, int w, int h, int stride) {
  for (auto& b : buffers_) {
    if (b->format == format && b->width == w && b->height == h && b->stride == stride &&
        !b->mem->leased.load(std::memory_order_acquire)) {
      b->mem->leased.store(true, std::memory_order_relaxed);
      return b;
    }
  }
  if (buffers_.size() >= maxBuffers) {
    auto idle = std::find_if(buffers_.begin(), buffers_.end(),
                             [](const auto& b) { return !b->mem->leased.load(std::memory_order_acquire); });
    if (idle == buffers_.end()) return nullptr;
    buffers_.erase(idle);
  }
  size_t size = static_cast<size_t>(stride) * static_cast<size_t>(h);
  auto mem = ShmMemory::make(size);
  if (!mem) return nullptr;
  auto b = std::make_shared<ShmBuffer>();
  wl_shm_pool* pool = wl_shm_create_pool(shm_, mem->fd.get(), static_cast<int32_t>(size));
  b->buffer = wl_shm_pool_create_buffer(pool, 0, w, h, stride, format);
  wl_shm_pool_destroy(pool);  // the buffer keeps the memory
  b->mem = std::move(mem);
  b->format = format;
  b->width = w;
  b->height = h;
  b->stride = stride;
  b->mem->leased.store(true, std::memory_order_relaxed);
  buffers_.push_back(b);
  return b;
}

// Copies `s`'s part into `dst` at its place in `r`. The buffer shows
// `s.from` at buffer pixels, which an output's scale makes larger than
// logical ones: nearest neighbour then.
void copyShot(const Shot& s, const Rect& r, uint8_t* dst, ptrdiff_t dstStride) {
  const auto& b = *s.buffer;
  int64_t pw = s.part.maxX - s.part.minX, ph = s.part.maxY - s.part.minY;
  int64_t fw = s.from.maxX - s.from.minX, fh = s.from.maxY - s.from.minY;
  int64_t ox = s.part.minX - s.from.minX, oy = s.part.minY - s.from.minY;
  bool flip = s.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
  bool swap = rgbx(b.format);
  bool same = fw == b.width && fh == b.height;
  for (int64_t y = 0; y < ph; ++y) {
    int64_t sy = (oy + y) * b.height / fh;
    if (flip) sy = b.height - 1 - sy;
    const uint8_t* srow = b.mem->data + sy * b.stride;
    uint8_t* drow = dst + (s.part.minY - r.minY + y) * dstStride + (s.part.minX - r.minX) * 4;
    if (!swap && same) {
      std::memcpy(drow, srow + ox * 4, static_cast<size_t>(pw) * 4);
      continue;
    }
    for (int64_t x = 0; x < pw; ++x) {
      const uint8_t* p = srow + ((ox + x) * b.width / fw) * 4;
      drow[x * 4 + 0] = swap ? p[2] : p[0];
      drow[x * 4 + 1] = p[1];
      drow[x * 4 + 2] = swap ? p[0] : p[2];
      drow[x * 4 + 3] = 255;
    }
  }
}

std::expected<CapturedImage, std::string> Connection::capture(const Rect& r, Clock::time_point deadline) {
  if (!canCapture() || !shm_) return std::unexpected("no screen capture offered");
  // ext-image-copy-capture captures whole outputs, each in a session of its
  // own: a session's later frames may wait for the screen to change.
  bool ext = extCopy_ && extOutputs_;
  std::list<Shot> shots;
  for (const auto& o : outputs_.list()) {
    auto b = o.bounds();
    if (!b) continue;
    Rect part{std::max(r.minX, b->minX), std::max(r.minY, b->minY), std::min(r.maxX, b->maxX),
              std::min(r.maxY, b->maxY)};
    if (part.minX >= part.maxX || part.minY >= part.maxY) continue;
    Shot& s = shots.emplace_back();
    s.part = part;
    if (ext) {
      s.from = *b;
      s.extSource = ext_output_image_capture_source_manager_v1_create_source(extOutputs_, o.output);
      s.extSession = ext_image_copy_capture_manager_v1_create_session(extCopy_, s.extSource, 0);
      ext_image_copy_capture_session_v1_add_listener(s.extSession, &sessionListener, &s);
      continue;
    }
    s.from = part;
    s.wlrFrame = zwlr_screencopy_manager_v1_capture_output_region(
        screencopy_, 0, o.output, static_cast<int32_t>(part.minX - b->minX),
        static_cast<int32_t>(part.minY - b->minY), static_cast<int32_t>(part.maxX - part.minX),
        static_cast<int32_t>(part.maxY - part.minY));
    zwlr_screencopy_frame_v1_add_listener(s.wlrFrame, &frameListener, &s);
  }
  // Every frame is asked for before any is awaited: the outputs render
  // their next frames in parallel.
  for (;;) {
    bool pending = false;
    for (auto& s : shots) {
      if (s.failed) return std::unexpected("the compositor refused the capture");
      if (s.announced && !s.buffer) {
        if (!(bgrx(s.format) || rgbx(s.format)) || s.width == 0 || s.height == 0 ||
            s.width > maxSide || s.height > maxSide || s.stride < s.width * 4)
          return std::unexpected("unusual pixel layout");
        s.buffer = leaseBuffer(s.format, static_cast<int>(s.width), static_cast<int>(s.height),
                               static_cast<int>(s.stride));
        if (!s.buffer) return std::unexpected("no shared memory");
        if (s.wlrFrame) {
          zwlr_screencopy_frame_v1_copy(s.wlrFrame, s.buffer->buffer);
        } else {
          s.extFrame = ext_image_copy_capture_session_v1_create_frame(s.extSession);
          ext_image_copy_capture_frame_v1_add_listener(s.extFrame, &extFrameListener, &s);
          ext_image_copy_capture_frame_v1_attach_buffer(s.extFrame, s.buffer->buffer);
          ext_image_copy_capture_frame_v1_damage_buffer(s.extFrame, 0, 0, static_cast<int32_t>(s.width),
                                                        static_cast<int32_t>(s.height));
          ext_image_copy_capture_frame_v1_capture(s.extFrame);
        }
      }
      pending = pending || !s.ready;
    }
    if (!pending) break;
    if (Clock::now() >= deadline) {
      // The compositor may still write into these buffers: never reuse them.
      for (auto& s : shots)
        if (s.buffer && !s.ready) std::erase(buffers_, s.buffer);
      return std::unexpected("the compositor is not answering");
    }
    if (!pump(deadline)) return std::unexpected("lost the compositor");
  }

  int w = static_cast<int>(r.maxX - r.minX), h = static_cast<int>(r.maxY - r.minY);
  // One output's part covering the whole request at its own size, in the
  // right byte order: handed out in place, no copy.
  if (shots.size() == 1) {
    Shot& s = shots.front();
    const ShmBuffer& b = *s.buffer;
    if (s.part == r && s.from == r && b.width == w && b.height == h && bgrx(b.format) &&
        !(s.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT)) {
      auto mem = b.mem;
      std::shared_ptr<const void> lease(mem->data, [mem](const void*) {
        mem->leased.store(false, std::memory_order_release);
      });
      s.buffer.reset();
      return CapturedImage{w, h, b.stride, mem->data, std::move(lease)};
    }
  }
  auto out = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  for (size_t i = 3; i < out->size(); i += 4) (*out)[i] = 255;
  ptrdiff_t stride = static_cast<ptrdiff_t>(w) * 4;
  for (auto& s : shots) copyShot(s, r, out->data(), stride);
  const uint8_t* pixels = out->data();
  return CapturedImage{w, h, stride, pixels, std::move(out)};
}

// What callers read without waiting for the worker: the display list the
// worker keeps current.
struct Published {
  std::mutex mu;
  std::vector<Rect> displays;
  bool connected = false;
  bool reached = false;  // a connection ever opened
};

// The connection, owned by the worker thread, which handles the
// compositor's events between callers' calls and connects afresh on the
// next call after losing it.
class WaylandSide {
 public:
  WaylandSide(std::string name, std::shared_ptr<Published> published)
      : name_(std::move(name)), published_(std::move(published)) {}

  bool connect() {
    if (conn_ && conn_->lost()) drop();
    if (!conn_) {
      // Short of the caller's limit, so the caller hears why.
      conn_ = Connection::open(name_, Clock::now() + callLimit * 3 / 4);
      if (conn_) {
        std::lock_guard lock(published_->mu);
        published_->reached = true;
      }
      publish();
    }
    return conn_ != nullptr;
  }
  Connection& conn() { return *conn_; }
  void afterCall() {
    if (conn_ && conn_->lost()) drop();
    publish();
  }
  // Idle: follows the compositor's events until a call comes.
  void idle(int wakeFd) {
    if (conn_) {
      conn_->pump(std::nullopt, wakeFd);
      afterCall();
    } else {
      pollfd p{wakeFd, POLLIN, 0};
      ::poll(&p, 1, -1);
    }
  }
  void close() { conn_.reset(); }

 private:
  void drop() {
    conn_.reset();
    publish();
  }
  void publish() {
    std::lock_guard lock(published_->mu);
    published_->connected = conn_ != nullptr;
    published_->displays = conn_ ? conn_->displays() : std::vector<Rect>{};
  }

  const std::string name_;
  const std::shared_ptr<Published> published_;
  std::unique_ptr<Connection> conn_;
};

class WaylandScreenSource : public ScreenSource {
 public:
  explicit WaylandScreenSource(std::string name)
      : name_(name), worker_({.idleAfter = std::chrono::milliseconds(0), .stopWait = callLimit}, name, published_) {}

  // Connects and reads the compositor's offer; an error line when unusable.
  std::optional<std::string> start() {
    auto ok = call<bool>([](WaylandSide& s) { return s.connect() && s.conn().canCapture(); });
    if (!ok) return "the Wayland compositor did not answer within 2 s";
    if (*ok) return std::nullopt;
    bool reached = false;
    {
      std::lock_guard lock(published_->mu);
      reached = published_->reached;
    }
    if (!reached) {
      const char* env = std::getenv("WAYLAND_DISPLAY");
      std::string name = !name_.empty() ? name_ : env ? env : "wayland-0";
      return "cannot connect to the Wayland compositor at " + name;
    }
    return "the compositor offers no screen capture (neither ext-image-copy-capture nor wlr-screencopy)";
  }

  int displayCount() override { return static_cast<int>(displays().size()); }

  Rect displayBounds(int index) override { return desktopBounds(displays(), index); }

  std::pair<int64_t, int64_t> desktopOrigin() override { return desktopOriginOf(displays()); }

  std::expected<CapturedImage, std::string> capture(const Rect& r) override {
    int64_t w = r.maxX - r.minX, h = r.maxY - r.minY;
    if (w < 0 || h < 0 || w > maxSide || h > maxSide) return std::unexpected("rectangle out of range");
    if (w == 0 || h == 0) return CapturedImage{static_cast<int>(w), static_cast<int>(h), 0, nullptr, {}};
    auto deadline = Clock::now() + callLimit;
    auto shot = call<std::expected<CapturedImage, std::string>>(
        [r, deadline](WaylandSide& s) -> std::expected<CapturedImage, std::string> {
          if (!s.connect()) return std::unexpected("cannot connect to the compositor");
          auto out = s.conn().capture(r, deadline);
          s.afterCall();
          return out;
        });
    if (!shot) return std::unexpected("compositor not answering");
    return std::move(*shot);
  }

 private:
  std::vector<Rect> displays() {
    {
      std::lock_guard lock(published_->mu);
      if (published_->connected) return published_->displays;
    }
    // Not connected (lost, or never): try again, bounded.
    auto list = call<std::vector<Rect>>([p = published_](WaylandSide& s) {
      s.connect();
      std::lock_guard lock(p->mu);
      return p->displays;
    });
    return list ? std::move(*list) : std::vector<Rect>{};
  }

  template <typename R>
  std::optional<R> call(std::function<R(WaylandSide&)> fn) {
    return worker_.template call<R>(std::move(fn), callLimit);
  }

  const std::string name_;
  // Shared with the worker, which may outlive a source that gave up waiting.
  const std::shared_ptr<Published> published_ = std::make_shared<Published>();
  BoundedWorker<WaylandSide> worker_;
};

}  // namespace

std::expected<std::unique_ptr<ScreenSource>, std::string> makeWaylandScreenSource(std::string display) {
  auto source = std::make_unique<WaylandScreenSource>(std::move(display));
  if (auto why = source->start()) return std::unexpected(*why);
  return source;
}

}  // namespace kovi
