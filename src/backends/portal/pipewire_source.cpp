// The screen of a GNOME or KDE Wayland session: the desktop portal's
// ScreenCast streams, read through PipeWire as raw video in shared memory.
// PipeWire's own thread loop receives the frames; each stream's latest one
// is copied out of its buffer before the buffer goes back, because a
// compositor sends frames only when the screen changes and a request may
// come long after the last.
#include "backends/portal/pipewire_source.hpp"

#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backends/portal/portal_libraries.hpp"
#include "core/fd.hpp"
#include "desktop/pointer.hpp"

namespace kovi {
namespace {

using Clock = std::chrono::steady_clock;

// A stream whose first frame takes 2 s is not coming; the same bound as the
// other sources' calls.
constexpr std::chrono::milliseconds firstFrameLimit{2000};
// Linking a stream goes through the session manager (WirePlumber), which
// takes tens of milliseconds; 3 s means it is not there.
constexpr std::chrono::milliseconds startLimit{3000};
constexpr int64_t maxSide = 32767;
// The pointer's image travels with the frames, in room the compositor
// chooses: mutter 43 asks for 384 pixels square, whatever the pointer.
constexpr int maxPointerSide = 512;
constexpr int cursorMetaSize(int side) {
  return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

// One picture in B,G,R,X bytes, never changed once published: callers may
// hold it while newer frames arrive.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // stride width * 4
  uint64_t stamp = 0;           // fresh for every frame that arrives
  // The pointer is drawn in when the frame is made, so that a capture hands
  // the frame out without a copy; what it covers is kept, for the next
  // frame of a pointer-only move to put back.
  Rect under;  // in the frame's pixels; empty when no pointer was drawn
  std::vector<uint8_t> underPixels;
};

// How a negotiated format's bytes map onto B,G,R: the offset of each.
struct Layout {
  spa_video_format format;
  int b, g, r;
};
constexpr Layout layouts[] = {
    {SPA_VIDEO_FORMAT_BGRx, 0, 1, 2}, {SPA_VIDEO_FORMAT_BGRA, 0, 1, 2}, {SPA_VIDEO_FORMAT_RGBx, 2, 1, 0},
    {SPA_VIDEO_FORMAT_RGBA, 2, 1, 0}, {SPA_VIDEO_FORMAT_xRGB, 3, 2, 1}, {SPA_VIDEO_FORMAT_ARGB, 3, 2, 1},
    {SPA_VIDEO_FORMAT_xBGR, 1, 2, 3}, {SPA_VIDEO_FORMAT_ABGR, 1, 2, 3},
};
const Layout* layoutOf(uint32_t format) {
  for (const auto& l : layouts)
    if (l.format == format) return &l;
  return nullptr;
}

struct LoopDeleter {
  void operator()(pw_thread_loop* l) const { pw_thread_loop_destroy(l); }
};
struct ContextDeleter {
  void operator()(pw_context* c) const { pw_context_destroy(c); }
};
struct CoreDeleter {
  void operator()(pw_core* c) const { pw_core_disconnect(c); }
};
struct StreamDeleter {
  void operator()(pw_stream* s) const { pw_stream_destroy(s); }
};

class PipeWireScreenSource;

struct Stream {
  PipeWireScreenSource* owner = nullptr;
  uint32_t node = 0;
  Rect place;
  std::unique_ptr<pw_stream, StreamDeleter> stream;
  spa_hook listener{};
  // PipeWire's thread only.
  const Layout* layout = nullptr;
  int width = 0, height = 0;
  std::shared_ptr<Picture> spare;  // the frame before the latest, reused when nobody holds it
  // The pointer as the compositor sends it beside the frames, in the
  // stream's pixels; no image: not shown.
  std::shared_ptr<const PointerImage> pointerImage;
  int64_t pointerX = 0, pointerY = 0;
  // Under the source's mutex.
  std::shared_ptr<const Picture> latest;
  int shownWidth = 0, shownHeight = 0;  // the negotiated size, for a place without one
  bool negotiated = false, failed = false;
};

class PipeWireScreenSource final : public ScreenSource {
 public:
  ~PipeWireScreenSource() override {
    // The streams go while the loop still runs, under its lock: once the
    // loop has stopped, PipeWire's data thread would call a stream's
    // process directly (measured: a crash when a source went while frames
    // arrived). Destroying a stream calls back (its state) into the Stream
    // it belongs to, which must still be whole.
    if (loop_ && started_) pw_thread_loop_lock(loop_.get());
    for (auto& s : streams_) s.stream.reset();
    if (core_) spa_hook_remove(&coreListener_);
    core_.reset();
    if (loop_ && started_) {
      pw_thread_loop_unlock(loop_.get());
      pw_thread_loop_stop(loop_.get());
    }
    streams_.clear();
    context_.reset();
    loop_.reset();
  }

  std::optional<std::string> start(UniqueFd fd, const std::vector<ScreenStream>& streams);

  int displayCount() override { return static_cast<int>(displays().size()); }

  Rect displayBounds(int index) override { return desktopBounds(displays(), index); }

  std::pair<int64_t, int64_t> desktopOrigin() override { return desktopOriginOf(displays()); }

  std::expected<CapturedImage, std::string> capture(const Rect& r) override;

  // A frame arrives only when its display changed: a rectangle is unchanged
  // while the frames of every stream it touches are the same ones.
  std::optional<uint64_t> changeStamp(const Rect& r) override {
    std::lock_guard lock(mu_);
    if (lost_) return std::nullopt;
    std::vector<uint64_t> frames;
    for (const auto& s : streams_) {
      auto p = placeOf(s);
      if (!p || p->minX >= r.maxX || r.minX >= p->maxX || p->minY >= r.maxY || r.minY >= p->maxY) continue;
      if (!s.latest || s.failed) return std::nullopt;
      frames.push_back(s.latest->stamp);
    }
    return stamps_.stampOf(r, frames);
  }

  // PipeWire's thread.
  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error);
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void onProcess(void* data);
  static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);

 private:
  // The place of stream `s` under mu_: its own, or its negotiated size.
  std::optional<Rect> placeOf(const Stream& s) const {
    Rect p = s.place;
    if (p.maxX <= p.minX || p.maxY <= p.minY) {
      if (s.shownWidth <= 0 || s.shownHeight <= 0) return std::nullopt;
      p.maxX = p.minX + s.shownWidth;
      p.maxY = p.minY + s.shownHeight;
    }
    return p;
  }
  std::vector<Rect> displays() {
    std::lock_guard lock(mu_);
    std::vector<Rect> out;
    for (const auto& s : streams_)
      if (auto p = placeOf(s)) out.push_back(*p);
    return out;
  }
  bool publish(Stream& s, const spa_buffer& buffer);
  bool readPointer(Stream& s, const spa_buffer& buffer);
  void redrawPointer(Stream& s);
  void show(Stream& s, std::shared_ptr<Picture> f);

  std::unique_ptr<pw_thread_loop, LoopDeleter> loop_;
  std::unique_ptr<pw_context, ContextDeleter> context_;
  std::unique_ptr<pw_core, CoreDeleter> core_;
  spa_hook coreListener_{};
  std::list<Stream> streams_;  // fixed after start: their addresses are PipeWire's callback data
  bool started_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  bool lost_ = false;  // under mu_
  // Under mu_: the rectangles asked about, each made of the frames of the
  // streams it touches.
  ChangeStamps stamps_;
};

const pw_stream_events streamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &PipeWireScreenSource::onStateChanged;
  e.param_changed = &PipeWireScreenSource::onParamChanged;
  e.process = &PipeWireScreenSource::onProcess;
  return e;
}();

const pw_core_events coreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = &PipeWireScreenSource::onCoreError;
  return e;
}();

void PipeWireScreenSource::onCoreError(void* data, uint32_t id, int, int res, const char*) {
  // Errors about single objects come to their streams; this is the connection.
  if (id != PW_ID_CORE || res != -EPIPE) return;
  auto* self = static_cast<PipeWireScreenSource*>(data);
  std::lock_guard lock(self->mu_);
  self->lost_ = true;
  for (auto& s : self->streams_) s.latest.reset();
  self->cv_.notify_all();
}

void PipeWireScreenSource::onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto& s = *static_cast<Stream*>(data);
  if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
  // The portal session ended or the screen went away: an old picture would
  // pass for the screen.
  std::lock_guard lock(s.owner->mu_);
  s.failed = true;
  s.latest.reset();
  s.owner->cv_.notify_all();
}

void PipeWireScreenSource::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto& s = *static_cast<Stream*>(data);
  if (id != SPA_PARAM_Format || !param) return;
  uint32_t mediaType = 0, mediaSubtype = 0;
  spa_video_info_raw info{};
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0)
    return;
  s.layout = layoutOf(info.format);
  s.width = static_cast<int>(info.size.width);
  s.height = static_cast<int>(info.size.height);
  if (!s.layout || s.width <= 0 || s.height <= 0 || s.width > maxSide || s.height > maxSide) {
    pw_stream_set_error(s.stream.get(), -EINVAL, "unusable video format");
    return;
  }
  {
    std::lock_guard lock(s.owner->mu_);
    s.shownWidth = s.width;
    s.shownHeight = s.height;
    s.negotiated = true;
    s.owner->cv_.notify_all();
  }
  // Shared memory only: a DMA-BUF would need a GPU to read back.
  uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const int stride = s.width * 4;
  const spa_pod* params[3];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int(stride * s.height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1), cursorMetaSize(maxPointerSide))));
  pw_stream_update_params(s.stream.get(), params, 3);
}

void PipeWireScreenSource::onProcess(void* data) {
  auto& s = *static_cast<Stream*>(data);
  // Only the newest waiting buffer matters; the others go straight back.
  pw_buffer* newest = nullptr;
  while (pw_buffer* next = pw_stream_dequeue_buffer(s.stream.get())) {
    if (newest) pw_stream_queue_buffer(s.stream.get(), newest);
    newest = next;
  }
  if (!newest) return;
  bool pointed = s.owner->readPointer(s, *newest->buffer);
  if (!s.owner->publish(s, *newest->buffer) && pointed) s.owner->redrawPointer(s);
  pw_stream_queue_buffer(s.stream.get(), newest);
}

// The pointer's place, and its image when it changed, from the buffer's
// cursor metadata (asked for with the portal's cursor mode "metadata");
// true when what is drawn changed.
bool PipeWireScreenSource::readPointer(Stream& s, const spa_buffer& buffer) {
  const spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_Cursor);
  if (!meta || meta->size < sizeof(spa_meta_cursor)) return false;
  const auto* c = static_cast<const spa_meta_cursor*>(meta->data);
  if (!spa_meta_cursor_is_valid(c)) return false;  // no news
  std::shared_ptr<const PointerImage> image;
  bool hidden = false;
  if (c->bitmap_offset >= sizeof(spa_meta_cursor) && c->bitmap_offset + sizeof(spa_meta_bitmap) <= meta->size) {
    const auto* bm = SPA_PTROFF(c, c->bitmap_offset, const spa_meta_bitmap);
    const Layout* l = layoutOf(bm->format);
    const int64_t w = bm->size.width, h = bm->size.height, stride = bm->stride;
    const bool withAlpha = l && (l->format == SPA_VIDEO_FORMAT_BGRA || l->format == SPA_VIDEO_FORMAT_RGBA ||
                                 l->format == SPA_VIDEO_FORMAT_ARGB || l->format == SPA_VIDEO_FORMAT_ABGR);
    // An empty image is how a compositor hides the pointer.
    if (w == 0 || h == 0) {
      hidden = true;
    } else if (withAlpha && w <= maxPointerSide && h <= maxPointerSide && stride >= w * 4 &&
               c->bitmap_offset + int64_t{bm->offset} + stride * (h - 1) + w * 4 <= int64_t{meta->size}) {
      auto img = std::make_shared<PointerImage>();
      img->width = static_cast<int>(w);
      img->height = static_cast<int>(h);
      img->hotX = c->hotspot.x;
      img->hotY = c->hotspot.y;
      img->bgra.resize(static_cast<size_t>(w * h * 4));
      // The alpha byte is the one the colours leave (0+1+2+3 = 6).
      const int a = 6 - l->b - l->g - l->r;
      const auto* src = SPA_PTROFF(bm, bm->offset, const uint8_t);
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
          const uint8_t* p = src + y * stride + x * 4;
          uint8_t* out = img->bgra.data() + (y * w + x) * 4;
          out[0] = p[l->b];
          out[1] = p[l->g];
          out[2] = p[l->r];
          out[3] = p[a];
        }
      image = std::move(img);
    }
  }
  const bool shown = s.pointerImage != nullptr;
  if (hidden) {
    s.pointerImage.reset();
    return shown;
  }
  bool changed = false;
  if (image && (!s.pointerImage || *image != *s.pointerImage)) {
    s.pointerImage = std::move(image);
    changed = true;
  }
  if (s.pointerX != c->position.x || s.pointerY != c->position.y) {
    s.pointerX = c->position.x;
    s.pointerY = c->position.y;
    changed = changed || s.pointerImage;
  }
  return changed;
}

// Draws the stream's pointer into `f`, keeping what it covers; only when
// its hot spot lies in the frame.
void drawStreamPointer(const Stream& s, Picture& f) {
  f.under = {};
  f.underPixels.clear();
  if (!s.pointerImage || s.pointerX < 0 || s.pointerY < 0 || s.pointerX >= f.width || s.pointerY >= f.height) return;
  const PointerImage& img = *s.pointerImage;
  const int64_t left = s.pointerX - img.hotX, top = s.pointerY - img.hotY;
  Rect box{std::max<int64_t>(left, 0), std::max<int64_t>(top, 0), std::min<int64_t>(left + img.width, f.width),
           std::min<int64_t>(top + img.height, f.height)};
  if (box.minX >= box.maxX || box.minY >= box.maxY) return;
  const size_t rowBytes = static_cast<size_t>(box.maxX - box.minX) * 4;
  f.underPixels.resize(rowBytes * static_cast<size_t>(box.maxY - box.minY));
  for (int64_t y = box.minY; y < box.maxY; ++y)
    std::memcpy(f.underPixels.data() + (y - box.minY) * rowBytes,
                f.pixels.data() + (y * f.width + box.minX) * 4, rowBytes);
  f.under = box;
  drawPointer(f.pixels.data(), static_cast<ptrdiff_t>(f.width) * 4, f.width, f.height, img, s.pointerX, s.pointerY);
}

// A pointer-only update: the latest frame again, the pointer at its new
// place.
void PipeWireScreenSource::redrawPointer(Stream& s) {
  std::shared_ptr<const Picture> last;
  {
    std::lock_guard lock(mu_);
    last = s.latest;
  }
  if (!last) return;
  std::shared_ptr<Picture> f = std::move(s.spare);
  if (!f) f = std::make_shared<Picture>();
  f->width = last->width;
  f->height = last->height;
  f->pixels = last->pixels;
  const Rect& u = last->under;
  const size_t rowBytes = static_cast<size_t>(u.maxX - u.minX) * 4;
  for (int64_t y = u.minY; y < u.maxY; ++y)
    std::memcpy(f->pixels.data() + (y * f->width + u.minX) * 4, last->underPixels.data() + (y - u.minY) * rowBytes,
                rowBytes);
  drawStreamPointer(s, *f);
  show(s, std::move(f));
}

// Copies the buffer's picture out (the buffer goes back to the compositor
// right after) and makes it the stream's latest frame.
bool PipeWireScreenSource::publish(Stream& s, const spa_buffer& buffer) {
  if (!s.layout || buffer.n_datas < 1) return false;
  auto* header = static_cast<const spa_meta_header*>(
      spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
  if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return false;
  const spa_data& d = buffer.datas[0];
  // An empty chunk carries no picture (a cursor-only update, for one).
  if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
  const int w = s.width, h = s.height;
  const int64_t stride = d.chunk->stride > 0 ? d.chunk->stride : int64_t{w} * 4;
  const int64_t offset = d.chunk->offset;
  if (stride < int64_t{w} * 4 || offset + stride * (h - 1) + int64_t{w} * 4 > int64_t{d.maxsize}) return false;
  const uint8_t* src = static_cast<const uint8_t*>(d.data) + offset;

  std::shared_ptr<Picture> f = std::move(s.spare);
  if (!f) f = std::make_shared<Picture>();
  f->width = w;
  f->height = h;
  f->pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  const Layout& l = *s.layout;
  const bool direct = l.b == 0 && l.g == 1 && l.r == 2;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = src + y * stride;
    uint8_t* out = f->pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
    if (direct) {
      std::memcpy(out, row, static_cast<size_t>(w) * 4);
      continue;
    }
    for (int x = 0; x < w; ++x, row += 4, out += 4) {
      out[0] = row[l.b];
      out[1] = row[l.g];
      out[2] = row[l.r];
      out[3] = 255;
    }
  }
  drawStreamPointer(s, *f);
  show(s, std::move(f));
  return true;
}

// Makes `f` the stream's latest frame.
void PipeWireScreenSource::show(Stream& s, std::shared_ptr<Picture> f) {
  f->stamp = freshChangeStamp();
  std::shared_ptr<const Picture> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(s.latest);
    s.latest = std::move(f);
    cv_.notify_all();
    // Reused only when no caller still reads it; no caller can reach it now.
    if (old && old.use_count() == 1) s.spare = std::const_pointer_cast<Picture>(old);
  }
}

std::optional<std::string> PipeWireScreenSource::start(UniqueFd fd, const std::vector<ScreenStream>& streams) {
  static std::once_flag init;
  std::call_once(init, [] { pw_init(nullptr, nullptr); });
  loop_.reset(pw_thread_loop_new("kovi-pipewire", nullptr));
  if (!loop_) return "PipeWire could not start its thread";
  context_.reset(pw_context_new(pw_thread_loop_get_loop(loop_.get()), nullptr, 0));
  if (!context_) return "PipeWire could not start";
  core_.reset(pw_context_connect_fd(context_.get(), fd.get(), nullptr, 0));
  if (!core_) return "cannot connect to PipeWire through the portal";
  fd.release();  // the connection closes it now
  pw_core_add_listener(core_.get(), &coreListener_, &coreEvents, this);

  uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_rectangle size = SPA_RECTANGLE(1920, 1080), minSize = SPA_RECTANGLE(1, 1),
                maxSize = SPA_RECTANGLE(maxSide, maxSide);
  spa_fraction rate = SPA_FRACTION(30, 1), minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(1000, 1);
  const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                             SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));

  for (const auto& wanted : streams) {
    Stream& s = streams_.emplace_back();
    s.owner = this;
    s.node = wanted.node;
    s.place = wanted.place;
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    s.stream.reset(pw_stream_new(core_.get(), "kovi-screen", props));
    if (!s.stream) {
      s.failed = true;
      continue;
    }
    pw_stream_add_listener(s.stream.get(), &s.listener, &streamEvents, &s);
    const spa_pod* params[] = {format};
    if (pw_stream_connect(s.stream.get(), PW_DIRECTION_INPUT, s.node,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                          params, 1) < 0)
      s.failed = true;
  }
  if (pw_thread_loop_start(loop_.get()) < 0) return "PipeWire could not start its thread";
  started_ = true;

  std::unique_lock lock(mu_);
  auto settled = [&] {
    if (lost_) return true;
    bool allFailed = true;
    for (const auto& s : streams_) {
      if (s.negotiated && !s.failed) return true;
      allFailed = allFailed && s.failed;
    }
    return allFailed;
  };
  bool timedOut = !cv_.wait_for(lock, startLimit, settled);
  if (lost_) return "PipeWire closed the connection the portal gave";
  for (const auto& s : streams_)
    if (s.negotiated && !s.failed) return std::nullopt;
  if (streams_.empty()) return "the portal shared no screen";
  return timedOut ? "no screen stream started within 3 s" : "the screen streams failed to start";
}

// Copies `f`'s part `part` (global logical) into `dst`, whose top-left is
// `r`'s; the frame shows `place`, larger in pixels on a scaled output:
// nearest neighbour then.
void copyPart(const Picture& f, const Rect& place, const Rect& part, const Rect& r, uint8_t* dst, ptrdiff_t dstStride) {
  const int64_t pw = part.maxX - part.minX, ph = part.maxY - part.minY;
  const int64_t fw = place.maxX - place.minX, fh = place.maxY - place.minY;
  const int64_t ox = part.minX - place.minX, oy = part.minY - place.minY;
  const bool same = fw == f.width && fh == f.height;
  const ptrdiff_t srcStride = static_cast<ptrdiff_t>(f.width) * 4;
  for (int64_t y = 0; y < ph; ++y) {
    const int64_t sy = same ? oy + y : (oy + y) * f.height / fh;
    const uint8_t* srow = f.pixels.data() + sy * srcStride;
    uint8_t* drow = dst + (part.minY - r.minY + y) * dstStride + (part.minX - r.minX) * 4;
    if (same) {
      std::memcpy(drow, srow + ox * 4, static_cast<size_t>(pw) * 4);
      continue;
    }
    for (int64_t x = 0; x < pw; ++x) std::memcpy(drow + x * 4, srow + ((ox + x) * f.width / fw) * 4, 4);
  }
}

std::expected<CapturedImage, std::string> PipeWireScreenSource::capture(const Rect& r) {
  const int64_t w = r.maxX - r.minX, h = r.maxY - r.minY;
  if (w < 0 || h < 0 || w > maxSide || h > maxSide) return std::unexpected("rectangle out of range");
  if (w == 0 || h == 0) return CapturedImage{static_cast<int>(w), static_cast<int>(h), 0, nullptr, {}};

  struct Piece {
    Rect place, part;
    std::shared_ptr<const Picture> frame;
  };
  std::vector<Piece> pieces;
  {
    std::unique_lock lock(mu_);
    std::vector<Stream*> wanted;
    for (auto& s : streams_) {
      auto p = placeOf(s);
      if (!p) continue;
      Rect part{std::max(r.minX, p->minX), std::max(r.minY, p->minY), std::min(r.maxX, p->maxX),
                std::min(r.maxY, p->maxY)};
      if (part.minX >= part.maxX || part.minY >= part.maxY) continue;
      pieces.push_back({*p, part, nullptr});
      wanted.push_back(&s);
    }
    // Only a stream that has not sent its first frame yet is waited for.
    cv_.wait_for(lock, firstFrameLimit, [&] {
      return lost_ || std::all_of(wanted.begin(), wanted.end(), [](Stream* s) { return s->latest || s->failed; });
    });
    for (size_t i = 0; i < wanted.size(); ++i) pieces[i].frame = wanted[i]->latest;
    if (lost_) return std::unexpected("lost the PipeWire connection");
  }
  std::erase_if(pieces, [](const Piece& p) { return !p.frame; });
  if (pieces.empty()) return std::unexpected("no picture from the screen streams");
  // One stream's frame is the whole request at its own size: handed out as
  // it is, no copy.
  if (pieces.size() == 1) {
    const Piece& p = pieces.front();
    if (p.part == r && p.place == r && p.frame->width == w && p.frame->height == h) {
      const Picture& f = *p.frame;
      return CapturedImage{f.width, f.height, static_cast<ptrdiff_t>(f.width) * 4, f.pixels.data(), p.frame};
    }
  }
  auto out = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  for (size_t i = 3; i < out->size(); i += 4) (*out)[i] = 255;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(w) * 4;
  for (const auto& p : pieces) copyPart(*p.frame, p.place, p.part, r, out->data(), stride);
  const uint8_t* pixels = out->data();
  return CapturedImage{static_cast<int>(w), static_cast<int>(h), stride, pixels, std::move(out)};
}

}  // namespace

std::expected<std::unique_ptr<ScreenSource>, std::string> makePipeWireScreenSource(UniqueFd fd,
                                                                                     std::vector<ScreenStream> streams) {
  if (std::string missing = librariesProblem<portal::Pipewire>(); !missing.empty())
    return std::unexpected(missing);
  auto source = std::make_unique<PipeWireScreenSource>();
  if (auto why = source->start(std::move(fd), streams)) return std::unexpected(*why);
  return source;
}

}  // namespace kovi
