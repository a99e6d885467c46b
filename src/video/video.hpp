#pragma once
// Live video of a display for one page: our own capture into GStreamer's
// webrtcbin, H.264 constrained baseline (or VP8) with zero-latency settings,
// negotiated through records the caller carries over its secure session.
// Measured against the pushed pictures on a scrolled page, it costs an
// eleventh of the bytes at a better SSIM; a still screen sends a few
// repeated frames and then only a still record a second.
//
// GStreamer and its plugins are opened on first use: a laptop without them
// has no video, and the pictures go on as before.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/screen_source.hpp"

namespace kovi::video {

// What this laptop can stream: the encoder element ("x264enc",
// "openh264enc" or "vp8enc"), or why there is none.
struct Support {
  std::string encoder;
  std::string problem;  // empty when `encoder` is set
  bool ok() const { return !encoder.empty(); }
};

// Opened and looked up once; later calls return the same.
const Support& support();
// "video: H.264 (x264enc) through WebRTC", or the banner's notice "video:
// not available (install …)".
std::string bannerLine();

// The Debian packages that bring the elements `has` lacks, in install
// order, joined by spaces; the encoder's only when no encoder is there.
std::string missingPackages(const std::function<bool(const char* element)>& has);

// One look at the display: unchanged since the last look, a new image, or
// lost (the display server does not answer, or the display is gone).
struct Grabbed {
  enum class Kind { same, image, lost };
  Kind kind = Kind::lost;
  CapturedImage image;
};
using Grab = std::function<Grabbed()>;

// A record for the page, one JSON object.
using Signal = std::function<void(std::string json)>;

struct StreamOptions {
  int width = 0;   // the size the page shows; 0: the display's
  int height = 0;
  // A look at the display at most this often.
  std::chrono::milliseconds check{33};
  // The last frame again after this long without a change, `repeats`
  // times, for the encoder to sharpen it; then a still screen sends only
  // {"rtc":"still"} once a second on the session, which tells the page its
  // frame is current. At a fixed bitrate each repeat cost 1.3 kB (the
  // encoder spent the idle second's bitrate on it): repeated every second, a still screen cost
  // 1.6 kB/s against the pictures' 0.34. A loss report brings one more, so
  // that the key frame the receiver asked for comes.
  std::chrono::milliseconds repeat{1000};
  int repeats = 2;
  // After a change, the last frame again at every look for this long: the
  // receiver's render smoothing, fed a change every 530 ms and nothing
  // between (a blinking cursor), showed runs of changes a whole blink late;
  // frames at a steady rate keep its timing (p95 43 ms against 490 with
  // Chromium's smoothing turned off). Each is all skipped blocks.
  std::chrono::milliseconds steady{1000};
  // A display lost this long ends the stream: the pictures show the
  // stand-by picture and recover as they do.
  std::chrono::milliseconds lostFor{2000};
};

// Streams in all at most this many: each holds an encoder.
inline constexpr int maxStreams = 3;

class Stream {
 public:
  // Starts streaming what `grab` gives; the offer and the laptop's ICE
  // candidates go out through `signal` ({"rtc":"offer","sdp":…},
  // {"rtc":"ice","mline":…,"cand":…}), {"rtc":"still"} once a second while
  // the display has not changed, and the end when the display is lost
  // or the pipeline fails ({"rtc":"end","why":…}). Neither is called after
  // the destructor returns.
  static std::expected<std::unique_ptr<Stream>, std::string> start(const StreamOptions& options, Grab grab,
                                                                   Signal signal);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The page's answer and its candidates. False: not one the pipeline takes.
  bool answer(std::string_view sdp);
  bool candidate(int mline, std::string_view candidate);
  // The receiver's share of packets lost over its last report, 0 to 1: the
  // bitrate goes down on loss and back up when there is none.
  void loss(double fraction);
  int bitrateKbps() const;

  struct Impl;

 private:
  explicit Stream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The encoder's bitrate after a loss report: down by a third above 2 %
// loss, up a tenth below 0.5 %, within [minKbps, maxKbps].
inline constexpr int minKbps = 1000;
inline constexpr int maxKbps = 4000;
int nextBitrate(int kbps, double lossFraction);

// The encoded size for a capture of `capW` x `capH` asked at `askW` x
// `askH` (0: no bound): within both, the capture's aspect, a width of whole
// 8s (at least 8) and an even height (at least 2).
std::pair<int, int> encodedSize(int capW, int capH, int askW, int askH);

// Whether a local ICE candidate line may go to the page: host candidates
// of private, link-local or loopback addresses only, nothing that names a
// public address or a relay.
bool candidateOnLan(std::string_view candidate);

}  // namespace kovi::video
