// One page's video: appsrc -> scale -> encoder -> RTP -> webrtcbin.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

#include "core/log.hpp"
#include "video/gst_libraries.hpp"
#include "video/video.hpp"

namespace kovi::video {
namespace {

// Turns looks at a display into a live H.264 or VP8 stream for one page. Stream::start grabs a
// first picture, fixes the encoded size, builds the pipeline and starts a thread; that thread's
// loop grabs, converts to I420 and pushes into appsrc, repeating the last frame while the screen
// is still. webrtcbin's callbacks, on the pipeline's threads, send the offer and candidates
// through the same `signal` as the loop, and the page's replies come back through answer,
// candidate and loss. A mutex and the `closed` flag silence the signal at teardown. This counter,
// shared by the streams, holds them to maxStreams.
std::atomic<int> streamsRunning{0};

// Quotes a string for the hand-built JSON records. An SDP's lines end in CR LF, so the offer could
// not be sent as a JSON string without these escapes.
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, pass
        // the test and be escaped as a control character. Bytes from 0x80 up go through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Zero latency: no B-frames, no look-ahead, threads over slices rather
// than frames (frame threads hold each frame until the next: a blinking
// cursor's change showed 600 ms late). Constant quality under a ceiling
// (the bitrate caps the VBV). On a scrolled page at about 980x550,
// ultrafast at 4 Mbit/s cost 480 kB/s: its whole-pixel motion search cannot
// follow text moving 8.3 px a frame; veryfast at quality 34 cost 76 kB/s at
// a better SSIM than the pictures', about 2 ms a frame. A still screen's
// repeated frame costs next to nothing at constant quality. A key frame
// every 10 s at 30/s: the receiver asks for one when it loses one.
// The bitrate is in each encoder's own unit.
std::string encoderText(const std::string& encoder, int kbps) {
  const std::string k = std::to_string(kbps);
  // x264enc takes kbit/s, the other two bit/s: 4000 becomes "4000" or "4000000". Stream::loss must
  // use the same units and property names when it changes the rate.
  const std::string b = std::to_string(kbps * 1000);
  // start finds the encoder by name=enc, so each branch must keep that name. config-interval=-1
  // sends the parameter sets with every key frame, so a receiver can begin at any of them.
  if (encoder == "x264enc")
    return "x264enc name=enc tune=zerolatency speed-preset=veryfast pass=qual quantizer=34 bitrate=" + k +
           " key-int-max=300 bframes=0 threads=2 sliced-threads=true vbv-buf-capacity=300"
           " ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream"
           " ! rtph264pay config-interval=-1 aggregate-mode=zero-latency"
           " ! application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000";
  if (encoder == "openh264enc")
    return "openh264enc name=enc complexity=low rate-control=bitrate bitrate=" + b +
           " gop-size=60 ! video/x-h264,profile=constrained-baseline"
           " ! rtph264pay config-interval=-1 aggregate-mode=zero-latency"
           " ! application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000";
  return "vp8enc name=enc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=" + b +
         " keyframe-max-dist=60 lag-in-frames=0 threads=2 ! rtpvp8pay"
         " ! application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000";
}

}  // namespace

// What one stream owns. The caller's thread, the loop's thread and the pipeline's threads all
// reach it through plain pointers, so it must stay at one address and outlive the last two.
struct Stream::Impl {
  StreamOptions options;
  Grab grab;
  Signal signal;
  std::string encoder;
  int capW = 0, capH = 0;
  int outW = 0, outH = 0;  // the encoded size
  std::atomic<int> kbps{maxKbps};
  std::atomic<bool> lossSeen{false};  // a repeat for the key frame the receiver asked for

  // References held by this object, null until start fills them, so the destructor can clean up
  // after a start that failed at any step.
  GstElement* pipeline = nullptr;
  GstElement* src = nullptr;
  GstElement* webrtc = nullptr;
  GstElement* enc = nullptr;

  std::mutex mu;  // guards `closed` against the pipeline's threads
  bool closed = false;
  std::condition_variable cv;
  // Set under `mu` like `closed`; the loop waits on `cv` for it.
  bool stop = false;
  std::thread thread;
  std::vector<uint8_t> scaled;  // BGRx at the encoded size
  std::vector<uint8_t> last;    // the last frame, I420 at the encoded size, for the repeat

  // The check and the call share one lock, so once the destructor has set `closed` no record goes
  // out. The callback runs with `mu` held and must not destroy the stream from inside.
  void say(std::string json) {
    std::lock_guard lock(mu);
    if (!closed) signal(std::move(json));
  }

  // Scaled and converted here with libyuv's SIMD rows: GStreamer's
  // videoscale and videoconvert took twice the encoder's time a frame.
  bool convert(const uint8_t* pixels, ptrdiff_t stride) {
    // This local hides the member `src`, the appsrc element. It points at the capture itself when
    // no scaling is needed, otherwise at `scaled`.
    const uint8_t* src = pixels;
    int srcStride = static_cast<int>(stride);
    if (outW != capW || outH != capH) {
      scaled.resize(static_cast<size_t>(outW) * outH * 4);
      if (libyuv::ARGBScale(pixels, srcStride, capW, capH, scaled.data(), outW * 4, outW, outH,
                            libyuv::kFilterBilinear) != 0)
        return false;
      src = scaled.data();
      srcStride = outW * 4;
    }
    // Both sides are even, so each chroma plane is exactly a quarter of the luma. A 1920x1080
    // capture asked at width 982 is encoded at 976x548: 534848 bytes of Y, then 133712 each of U
    // and V, 802272 in all.
    const size_t ySize = static_cast<size_t>(outW) * outH, cSize = ySize / 4;
    last.resize(ySize + 2 * cSize);
    uint8_t* y = last.data();
    return libyuv::ARGBToI420(src, srcStride, y, outW, y + ySize, outW / 2, y + ySize + cSize, outW / 2, outW,
                              outH) == 0;
  }

  // Sends a copy of `last`, which stays here for the next repeat. do-timestamp gives each push its
  // own time, so a repeat counts as a new frame.
  bool pushLast() {
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, last.size(), nullptr);
    if (!buf) return false;
    gst_buffer_fill(buf, 0, last.data(), last.size());
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(src, "push-buffer", buf, &flow);
    // The push-buffer signal takes a reference of its own, unlike gst_app_src_push_buffer, so ours
    // is released here whatever the flow result.
    gst_mini_object_unref(GST_MINI_OBJECT_CAST(buf));
    return flow == GST_FLOW_OK;
  }

  bool push(const uint8_t* pixels, ptrdiff_t stride) { return convert(pixels, stride) && pushLast(); }

  // Looks at the display, pushes what changed, and watches the bus.
  void loop() {
    using Clock = std::chrono::steady_clock;
    // Three times steer a still screen: the last frame sent, the last frame or still record, and
    // the last real change. With the defaults, a change at 0 s is followed by a repeat at every
    // look until about 1 s, single repeats near 2 s and 3 s, and still records from about 4 s on.
    auto lastPush = Clock::now();
    auto lastStill = lastPush;
    auto lastChange = lastPush;
    int repeatsLeft = options.repeats;
    // max() stands for "not lost"; the first lost look replaces it with its time.
    auto lostSince = Clock::time_point::max();
    GstBus* bus = gst_element_get_bus(pipeline);
    std::unique_lock lock(mu);
    while (!stop) {
      // The grab and the pushes run without the lock, so a slow display server does not hold up
      // the callbacks or the destructor's setting of `stop`.
      lock.unlock();
      Grabbed g = grab();
      auto now = Clock::now();
      std::string end;
      if (g.kind == Grabbed::Kind::image) {
        lostSince = Clock::time_point::max();
        // The pipeline's caps were fixed at start, so a display that changes size ends this
        // stream; a new one is needed for the new size.
        if (g.image.width != capW || g.image.height != capH) end = "size";
        else if (push(g.image.pixels, g.image.stride)) lastPush = lastStill = lastChange = now;
        repeatsLeft = options.repeats;
      } else if (g.kind == Grabbed::Kind::same) {
        lostSince = Clock::time_point::max();
        // On a screen past its repeats this allows one more frame, for the encoder to make the key
        // frame from. A larger count left over is kept.
        if (lossSeen.exchange(false)) repeatsLeft = std::max(repeatsLeft, 1);
        if (now - lastChange < options.steady && !last.empty()) {
          pushLast();
          lastPush = lastStill = now;
        } else if (repeatsLeft > 0 && now - lastPush >= options.repeat && !last.empty()) {
          pushLast();
          lastPush = lastStill = now;
          --repeatsLeft;
        } else if (repeatsLeft == 0 && now - lastStill >= options.repeat) {
          lastStill = now;
          say("{\"rtc\":\"still\"}");
        }
      } else {
        if (lostSince == Clock::time_point::max()) lostSince = now;
        if (now - lostSince >= options.lostFor) end = "screen";
      }
      // Polled without waiting, since no GLib main loop runs here. Messages of other kinds are
      // discarded on the way, so they do not pile up on the bus.
      if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* err = nullptr;
        gst_message_parse_error(m, &err, nullptr);
        logLine(std::string("[warn] video: ") + (err && err->message ? err->message : "pipeline error"));
        if (err) g_error_free(err);
        gst_mini_object_unref(GST_MINI_OBJECT_CAST(m));
        end = "pipeline";
      }
      lock.lock();
      if (!end.empty()) {
        // Signalled directly because `mu` is already held: say() would lock it a second time.
        if (!closed) signal("{\"rtc\":\"end\",\"why\":\"" + end + "\"}");
        break;
      }
      // Sleeps until the next look, but wakes at once when the destructor sets `stop`.
      cv.wait_for(lock, options.check, [&] { return stop; });
    }
    lock.unlock();
    gst_object_unref(bus);
  }

  static void onNegotiation(GstElement*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Creating an offer is asynchronous: webrtcbin answers the promise later, which calls onOffer.
    GstPromise* p = gst_promise_new_with_change_func(&Impl::onOffer, self, nullptr);
    g_signal_emit_by_name(self->webrtc, "create-offer", nullptr, p);
  }

  static void onOffer(GstPromise* promise, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    {
      // Ending: webrtcbin answers its last promises as it goes.
      std::lock_guard lock(self->mu);
      if (self->closed) reply = nullptr;
    }
    // The structure hands out a copy of the description, so `offer` outlives the promise released
    // next and is freed below.
    if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_mini_object_unref(GST_MINI_OBJECT_CAST(promise));
    if (!offer) {
      self->say("{\"rtc\":\"end\",\"why\":\"offer\"}");
      return;
    }
    // The local description is set before the page sees the offer; setting it also starts the
    // gathering that leads to onCandidate.
    g_signal_emit_by_name(self->webrtc, "set-local-description", offer, nullptr);
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    std::string sdp = text ? text : "";
    g_free(text);
    gst_webrtc_session_description_free(offer);
    self->say("{\"rtc\":\"offer\",\"sdp\":" + jsonString(sdp) + "}");
  }

  static void onCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Candidates that fail the LAN test, such as one with "typ srflx", are dropped silently and
    // the page is not told of them.
    if (!candidate || !candidateOnLan(candidate)) return;
    self->say("{\"rtc\":\"ice\",\"mline\":" + std::to_string(mline) + ",\"cand\":" + jsonString(candidate) + "}");
  }

  // The order matters: silence the signal, join the loop while its elements still exist, then stop
  // the pipeline. `mu` is released before the join and the state change, because the loop and the
  // callbacks take it.
  ~Impl() {
    {
      // Setting `stop` under the lock keeps the loop from testing it and then going to sleep just
      // after the notify.
      std::lock_guard lock(mu);
      stop = true;
      closed = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstElement* e : {src, webrtc, enc})
      if (e) gst_object_unref(e);
    if (pipeline) gst_object_unref(pipeline);
  }
};

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Stream::~Stream() {
  // The place is given back after the encoder is gone, not before. impl_ is null here when start
  // failed.
  impl_.reset();
  streamsRunning.fetch_sub(1);
}

std::expected<std::unique_ptr<Stream>, std::string> Stream::start(const StreamOptions& options, Grab grab,
                                                                  Signal signal) {
  const Support& s = support();
  if (!s.ok()) return std::unexpected(s.problem);
  // The caps need the display's size, so a picture is taken before a place is claimed.
  Grabbed first = grab();
  if (first.kind != Grabbed::Kind::image || first.image.width <= 0 || first.image.height <= 0)
    return std::unexpected("no picture of the display");
  // Adding first and looking at the old value keeps two simultaneous starts from both taking the
  // last place: with a limit of 3, the fourth caller reads 3 and steps back.
  if (streamsRunning.fetch_add(1) >= maxStreams) {
    streamsRunning.fetch_sub(1);
    return std::unexpected("busy");
  }
  auto impl = std::make_unique<Impl>();
  // From here on the stream counts: ~Stream gives its place back.
  std::unique_ptr<Stream> stream(new Stream(nullptr));
  impl->options = options;
  impl->grab = std::move(grab);
  impl->signal = std::move(signal);
  impl->encoder = s.encoder;
  impl->capW = first.image.width;
  impl->capH = first.image.height;
  auto [w, h] = encodedSize(impl->capW, impl->capH, options.width, options.height);
  impl->outW = w;
  impl->outH = h;

  // One frame waits at most at each step: a slow encoder drops frames, it
  // never queues them.
  std::string text =
      "appsrc name=src is-live=true format=time do-timestamp=true max-buffers=1 leaky-type=downstream"
      " caps=video/x-raw,format=I420,width=" + std::to_string(w) + ",height=" + std::to_string(h) +
      ",framerate=30/1"
      " ! queue max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream ! " +
      encoderText(s.encoder, impl->kbps) +
      " ! webrtcbin name=rtc bundle-policy=max-bundle latency=0";
  GError* err = nullptr;
  impl->pipeline = gst_parse_launch(text.c_str(), &err);
  // A parse error can come with a partly built pipeline; ~Impl releases it on this return.
  if (err) {
    std::string why = err->message ? err->message : "pipeline";
    g_error_free(err);
    return std::unexpected(why);
  }
  if (!impl->pipeline) return std::unexpected("pipeline");
  impl->src = gst_bin_get_by_name(reinterpret_cast<GstBin*>(impl->pipeline), "src");
  impl->webrtc = gst_bin_get_by_name(reinterpret_cast<GstBin*>(impl->pipeline), "rtc");
  impl->enc = gst_bin_get_by_name(reinterpret_cast<GstBin*>(impl->pipeline), "enc");
  if (!impl->src || !impl->webrtc || !impl->enc) return std::unexpected("pipeline");

  // Connected before the pipeline plays, or the first negotiation request could pass unheard and
  // no offer would be made.
  g_signal_connect_data(impl->webrtc, "on-negotiation-needed", G_CALLBACK(&Impl::onNegotiation), impl.get(),
                        nullptr, GConnectFlags(0));
  g_signal_connect_data(impl->webrtc, "on-ice-candidate", G_CALLBACK(&Impl::onCandidate), impl.get(), nullptr,
                        GConnectFlags(0));
  // The page only receives: an offer that says so needs no track of its.
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(impl->webrtc, "get-transceiver", 0, &transceiver);
  if (!transceiver) return std::unexpected("pipeline");
  g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
  gst_object_unref(transceiver);
  if (gst_element_set_state(impl->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected("the pipeline did not start");
  // The first grab has used up this image, and the next look may well say "same", so it is sent
  // here. From the thread's start on, the frame buffers belong to the loop and need no lock.
  impl->push(first.image.pixels, first.image.stride);
  first.image.owner.reset();
  // Moving the unique_ptr below leaves the Impl where it is, so this pointer holds until the
  // destructor has joined the thread.
  Impl* raw = impl.get();
  try {
    impl->thread = std::thread([raw] { raw->loop(); });
  } catch (const std::system_error&) {
    return std::unexpected("no thread");
  }
  stream->impl_ = std::move(impl);
  return stream;
}

// Blocks the caller until webrtcbin has dealt with the answer. Text that does not parse and an
// error in the reply both give false; a reply without an error counts as success.
bool Stream::answer(std::string_view sdp) {
  GstSDPMessage* msg = nullptr;
  std::string text(sdp);
  if (gst_sdp_message_new_from_text(text.c_str(), &msg) != GST_SDP_OK || !msg) return false;
  // The description takes over `msg`, so `msg` is freed by itself only when this fails.
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, msg);
  if (!desc) {
    gst_sdp_message_free(msg);
    return false;
  }
  GstPromise* p = gst_promise_new();
  g_signal_emit_by_name(impl_->webrtc, "set-remote-description", desc, p);
  gst_promise_wait(p);
  const GstStructure* reply = gst_promise_get_reply(p);
  bool ok = true;
  if (reply) {
    GError* err = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
    if (err) {
      ok = false;
      g_error_free(err);
    }
  }
  gst_mini_object_unref(GST_MINI_OBJECT_CAST(p));
  gst_webrtc_session_description_free(desc);
  return ok;
}

// True means the line was handed to webrtcbin, not that it led to a connection.
bool Stream::candidate(int mline, std::string_view cand) {
  if (mline < 0 || cand.empty()) return false;
  std::string text(cand);
  g_signal_emit_by_name(impl_->webrtc, "add-ice-candidate", static_cast<guint>(mline), text.c_str());
  return true;
}

void Stream::loss(double fraction) {
  // Set for any loss at all, even one too small to change the bitrate.
  if (fraction > 0) impl_->lossSeen = true;
  // Repeated reports of 3 % loss take 4000 to 2666, 1777, 1184 and then the floor of 1000; a clean
  // report there gives 1100.
  int now = nextBitrate(impl_->kbps, fraction);
  // At a limit or between the two thresholds the rate stays as it was, and the encoder is left
  // alone.
  if (now == impl_->kbps.exchange(now)) return;
  if (impl_->encoder == "x264enc") g_object_set(impl_->enc, "bitrate", static_cast<guint>(now), nullptr);
  else if (impl_->encoder == "openh264enc") g_object_set(impl_->enc, "bitrate", static_cast<guint>(now * 1000), nullptr);
  else g_object_set(impl_->enc, "target-bitrate", static_cast<gint>(now * 1000), nullptr);
}

// The target last set, not a measured rate.
int Stream::bitrateKbps() const { return impl_->kbps; }

}  // namespace kovi::video
