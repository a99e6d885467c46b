/*
 * Runs a private PipeWire with its session manager as child processes and feeds it a video stream.
 * PipeWireDaemon starts the two in order and hands out socket connections; VideoProducer takes one
 * and drives a stream on a PipeWire thread loop. Stream callbacks run on that loop's thread, and
 * test calls take the loop's lock before they touch the stream. The node id and the send count
 * have a mutex of their own, so waiting for them does not hold up the loop.
 */
#include "pipewire.hpp"

#include "kovi_process.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace kovi::test {
namespace {

// A daemon of this PipeWire: its runtime directory and bus, none of the
// test's display or PipeWire; its output into <dir>/<logName>.
ChildProcess spawn(const std::string& program, const std::string& dir, const std::string& bus,
                   const std::string& logName) {
  // Names the filter rejects are dropped and three of them set anew below. An inherited
  // PIPEWIRE_RUNTIME_DIR or PIPEWIRE_REMOTE would lead the children to another daemon despite the
  // new XDG_RUNTIME_DIR.
  std::vector<std::string> env = testEnvironment([](std::string_view name) {
    return name != "XDG_RUNTIME_DIR" && name != "HOME" && name != "PIPEWIRE_RUNTIME_DIR" &&
           name != "PIPEWIRE_REMOTE" && name != "DBUS_SESSION_BUS_ADDRESS" && name != "DISPLAY" &&
           name != "WAYLAND_DISPLAY";
  });
  env.insert(env.end(), {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir, "DBUS_SESSION_BUS_ADDRESS=" + bus});
  std::string log = dir + "/" + logName;
  return ChildProcess({.argv = {program}, .env = env, .out = log, .err = log, .dieWithTest = true});
}

}  // namespace

// Each early return leaves ok_ false; the destructor clears up whatever was made by then.
PipeWireDaemon::PipeWireDaemon() {
  char tmpl[] = "/tmp/kovi-pw-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  dir_ = tmpl;
  if (!bus_.ok()) return;
  pipewire_ = spawn("pipewire", dir_, bus_.address(), "pipewire.log");
  // One deadline for both waits: time spent on the socket is taken from WirePlumber's share.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int fd = -1;
  // A connection that succeeds shows the daemon is listening. WirePlumber is its client, so it is
  // started only after that.
  while (std::chrono::steady_clock::now() < deadline && (fd = connect()) < 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (fd < 0) return;
  ::close(fd);
  wireplumber_ = spawn("wireplumber", dir_, bus_.address(), "wireplumber.log");
  if (!wireplumber_.started()) return;
  // Streams link only once WirePlumber runs: its "default" metadata shows it.
  while (std::chrono::steady_clock::now() < deadline) {
    RunResult r = runProgram({"/usr/bin/pw-cli", "ls", "Metadata"}, {{"XDG_RUNTIME_DIR", dir_}},
                             std::chrono::seconds(5));
    if (r.out.find("metadata.name = \"default\"") != std::string::npos) {
      ok_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PipeWireDaemon::~PipeWireDaemon() {
  // Both processes end before their directory goes. The error code keeps a failed removal from
  // throwing out of the destructor.
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void PipeWireDaemon::stop() {
  // The client goes before its daemon. The destructor calls this again after a test has, and the
  // directory stays until then, so log() still works in between.
  wireplumber_.stop(std::chrono::seconds(3));
  pipewire_.stop(std::chrono::seconds(3));
}

int PipeWireDaemon::connect() const {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir_ + "/pipewire-0";
  // The path must leave room for its closing NUL. A directory such as /tmp/kovi-pw-XXXXXX gives 30
  // characters, 31 bytes with the NUL.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // The caller owns the descriptor.
  return fd;
}

std::string PipeWireDaemon::log() const {
  return outputSoFar(dir_ + "/pipewire.log") + outputSoFar(dir_ + "/wireplumber.log");
}

// ---- the producer ---------------------------------------------------------

struct VideoProducer::Impl {
  // Set before the loop starts and not changed afterwards, so they are read without a lock.
  int width, height;
  uint32_t format;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_source* timer = nullptr;
  // Under the thread loop's lock.
  uint32_t rgb = 0;
  bool streaming = false;
  int pointerX = 0, pointerY = 0;
  std::optional<int> pointerSide;  // an image to send with the next pointer
  uint32_t pointerRgb = 0;
  // Under mu.
  mutable std::mutex mu;
  std::condition_variable cv;
  uint32_t node = 0;
  int sent = 0;

  void fill(uint8_t* data, int stride) const {
    // Splits 0xRRGGBB and lays the bytes out in memory order. 0xFF8000 becomes FF 80 00 FF for
    // RGBx and 00 80 FF FF in the default case, which serves BGRx. Each format is taken to have
    // four bytes a pixel.
    uint8_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    uint8_t px[4];
    switch (format) {
      case SPA_VIDEO_FORMAT_RGBx: case SPA_VIDEO_FORMAT_RGBA: px[0] = r, px[1] = g, px[2] = b, px[3] = 0xFF; break;
      case SPA_VIDEO_FORMAT_xRGB: case SPA_VIDEO_FORMAT_ARGB: px[0] = 0xFF, px[1] = r, px[2] = g, px[3] = b; break;
      case SPA_VIDEO_FORMAT_xBGR: case SPA_VIDEO_FORMAT_ABGR: px[0] = 0xFF, px[1] = b, px[2] = g, px[3] = r; break;
      default: px[0] = b, px[1] = g, px[2] = r, px[3] = 0xFF; break;
    }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) std::memcpy(data + y * stride + x * 4, px, 4);
  }

  static void onState(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto& p = *static_cast<Impl*>(data);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
      std::lock_guard lock(p.mu);
      // The node has its id by the time the stream is paused, before any consumer links, so node()
      // can return it for a consumer to link to.
      p.node = pw_stream_get_node_id(p.stream);
      p.cv.notify_all();
    }
    p.streaming = state == PW_STREAM_STATE_STREAMING;
    // A consumer linked: it gets the current picture soon, as a compositor
    // sends one frame when a screen cast starts. At once, the frame can
    // come before the consumer's side of the link runs, and is lost.
    if (p.streaming) {
      // Fires once, 100 ms from now: the null interval means no repeat, and false makes the time
      // relative.
      timespec soon{0, 100'000'000};
      pw_loop_update_timer(pw_thread_loop_get_loop(p.loop), p.timer, &soon, nullptr, false);
    }
  }

  // As mutter does on damage: a buffer filled and queued from outside the
  // process callback, which makes the driving stream run a cycle.
  void send(bool picture = true) {
    // Runs with the loop's lock held, or on the loop's thread from the timer. With no free buffer
    // nothing is sent or counted.
    pw_buffer* b = pw_stream_dequeue_buffer(stream);
    if (!b) return;
    // Null when the cursor metadata was not negotiated; the picture is sent all the same.
    auto* c = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(b->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (c) {
      // Buffers are reused: a picture alone says nothing of the pointer.
      c->id = picture ? 0 : 1;
      c->position = {pointerX, pointerY};
      c->hotspot = {1, 1};
      // Offset 0 means no new image, so the consumer keeps the one it has and just moves it.
      c->bitmap_offset = 0;
      if (!picture && pointerSide) {
        // The metadata holds the cursor header, then the bitmap header, then the pixels, each
        // offset counted from the header before it. A side of 0 gives an empty bitmap, which hides
        // the pointer. The side may be at most 384, the room asked for in onParam.
        c->bitmap_offset = sizeof(spa_meta_cursor);
        auto* bm = SPA_PTROFF(c, c->bitmap_offset, spa_meta_bitmap);
        bm->format = SPA_VIDEO_FORMAT_RGBA;
        bm->size = {static_cast<uint32_t>(*pointerSide), static_cast<uint32_t>(*pointerSide)};
        bm->stride = *pointerSide * 4;
        bm->offset = sizeof(spa_meta_bitmap);
        auto* px = SPA_PTROFF(bm, bm->offset, uint8_t);
        for (int i = 0; i < *pointerSide * *pointerSide; ++i) {
          px[i * 4] = static_cast<uint8_t>(pointerRgb >> 16);
          px[i * 4 + 1] = static_cast<uint8_t>(pointerRgb >> 8);
          px[i * 4 + 2] = static_cast<uint8_t>(pointerRgb);
          px[i * 4 + 3] = 0xFF;
        }
        // An image goes out once; a later point() without a side sends the position alone.
        pointerSide.reset();
      }
    }
    spa_data& d = b->buffer->datas[0];
    if (d.data && !picture) {
      // An empty chunk tells the consumer that the buffer has no picture.
      d.chunk->size = 0;
    } else if (d.data) {
      fill(static_cast<uint8_t*>(d.data), width * 4);
      d.chunk->offset = 0;
      d.chunk->stride = width * 4;
      // Rows are packed without padding: 64 by 48 pixels give a stride of 256 and a size of 12288.
      d.chunk->size = static_cast<uint32_t>(width * height * 4);
      d.chunk->flags = 0;
    }
    pw_stream_queue_buffer(stream, b);
    std::lock_guard lock(mu);
    // Buffers with the pointer alone count too, so point() also raises framesSent().
    ++sent;
    cv.notify_all();
  }

  static void onParam(void* data, uint32_t id, const spa_pod* param) {
    auto& p = *static_cast<Impl*>(data);
    // The buffer layout can be settled only once a format is fixed. A null param means the format
    // was cleared.
    if (id != SPA_PARAM_Format || !param) return;
    uint8_t storage[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    // Room for a pointer of 384 pixels square, as mutter 43 asks.
    const int cursorMeta = static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + 384 * 384 * 4;
    const spa_pod* params[] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(p.width * p.height * 4), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(p.width * 4),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                                               SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                                                               SPA_PARAM_META_size, SPA_POD_Int(cursorMeta)))};
    pw_stream_update_params(p.stream, params, 2);
  }
};

namespace {
// PipeWire keeps a pointer to this table, so it has to outlive every producer's listener.
const pw_stream_events producerEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &VideoProducer::Impl::onState;
  e.param_changed = &VideoProducer::Impl::onParam;
  return e;
}();
}  // namespace

VideoProducer::VideoProducer(const PipeWireDaemon& daemon, int width, int height, uint32_t format)
    : impl_(std::make_unique<Impl>()) {
  Impl& p = *impl_;
  p.width = width;
  p.height = height;
  p.format = format;
  static std::once_flag init;
  std::call_once(init, [] { pw_init(nullptr, nullptr); });
  p.loop = pw_thread_loop_new("test-producer", nullptr);
  p.context = pw_context_new(pw_thread_loop_get_loop(p.loop), nullptr, 0);
  // Sends the present colour. The consumer may have gone during the delay, hence the check.
  p.timer = pw_loop_add_timer(pw_thread_loop_get_loop(p.loop), [](void* data, uint64_t) {
    auto& impl = *static_cast<Impl*>(data);
    if (impl.streaming) impl.send();
  }, &p);
  int fd = daemon.connect();
  // After an early return the loop never runs: node() waits its five seconds and gives 0, and
  // paint() just stores the colour.
  if (fd < 0) return;
  // The connection takes over fd and closes it, on failure as well.
  p.core = pw_context_connect_fd(p.context, fd, nullptr, 0);
  if (!p.core) return;
  p.stream = pw_stream_new(p.core, "test-screen",
                           pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                             "test-screen", nullptr));
  pw_stream_add_listener(p.stream, &p.listener, &producerEvents, &p);
  uint8_t storage[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_rectangle size = SPA_RECTANGLE(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // A rate of 0/1 stands for a variable frame rate, as frames come when the test paints.
  spa_fraction rate = SPA_FRACTION(0, 1);
  const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
  // DRIVER lets this stream start the graph's cycles itself; MAP_BUFFERS gives send() a mapped
  // address to write to.
  pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                    static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                    params, 1);
  // Started last, so the setup above needs no lock and no callback sees a half-built Impl.
  pw_thread_loop_start(p.loop);
}

VideoProducer::~VideoProducer() {
  Impl& p = *impl_;
  // Stopping the thread first means no callback runs during the teardown. The rest goes in order
  // of dependence: stream and timer, core, context, then the loop they all used.
  if (p.loop) pw_thread_loop_stop(p.loop);
  if (p.stream) pw_stream_destroy(p.stream);
  if (p.timer) pw_loop_destroy_source(pw_thread_loop_get_loop(p.loop), p.timer);
  if (p.core) pw_core_disconnect(p.core);
  if (p.context) pw_context_destroy(p.context);
  if (p.loop) pw_thread_loop_destroy(p.loop);
}

uint32_t VideoProducer::node() {
  std::unique_lock lock(impl_->mu);
  // onState() sets the id on the loop's thread and wakes this wait.
  impl_->cv.wait_for(lock, std::chrono::seconds(5), [&] { return impl_->node != 0; });
  return impl_->node;
}

void VideoProducer::point(int x, int y, std::optional<int> side, uint32_t rgb) {
  Impl& p = *impl_;
  pw_thread_loop_lock(p.loop);
  p.pointerX = x;
  p.pointerY = y;
  p.pointerSide = side;
  p.pointerRgb = rgb;
  // Without a consumer the pointer is only stored, and the first picture after linking does not
  // carry it.
  if (p.streaming) p.send(false);
  pw_thread_loop_unlock(p.loop);
}

void VideoProducer::paint(uint32_t rgb) {
  Impl& p = *impl_;
  pw_thread_loop_lock(p.loop);
  p.rgb = rgb;
  // Until a consumer links only the colour is kept, so of several paints the last is what the
  // timer sends.
  if (p.streaming) p.send();
  pw_thread_loop_unlock(p.loop);
}

int VideoProducer::framesSent() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sent;
}

}  // namespace kovi::test
