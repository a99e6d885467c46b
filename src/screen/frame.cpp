// "/frame": capture, scale and encode one display, or the stand-by picture.
#include "screen/frame.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>

#include "core/lru.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "screen/jpeg.hpp"
#include "screen/standby.hpp"
#include "screen/monitors.hpp"
#include "desktop/screen_source.hpp"

namespace kovi {
namespace {

constexpr int64_t minTargetWidth = 320;
constexpr int64_t defaultWidth = defaultFrameWidth;
constexpr int64_t defaultQuality = defaultFrameQuality;
constexpr int64_t minQuality = 30;
constexpr int64_t maxQuality = 90;

// Serialises captures; held only around the change check and the capture
// call itself, each of which gives up after a bounded wait (see the X11
// source).
std::mutex captureMu;

// Tags differ between runs, so that a tag kept by the page across a restart
// never matches a frame it has not seen.
const std::string& runTag() {
  static const std::string tag = [] {
    std::random_device rd;
    uint64_t v = (uint64_t{rd()} << 32) ^ rd();
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return std::string(text);
  }();
  return tag;
}

std::string makeEtag(uint64_t serial) { return "\"" + runTag() + "-" + std::to_string(serial) + "\""; }

// The last frames served, one per display, width and quality asked for: a
// phone or two, each perhaps switching between two displays.
class KeptFrames {
 public:
  struct Key {
    Rect rect;     // what is captured
    Rect display;  // the display it is part of, which the picture's comment names
    int64_t width;
    int quality;
    bool operator==(const Key&) const = default;
  };

  // The kept frame for `key` if it was made at `stamp`.
  std::optional<Frame> find(const Key& key, uint64_t stamp) {
    std::lock_guard lock(mu_);
    Kept* k = kept_.find(key);
    if (k && k->stamp && *k->stamp == stamp) return k->frame;
    return std::nullopt;
  }

  // Keeps a new encoding and gives it its tag: the kept frame's own when
  // the bytes are the same (a screen that did not change, where the source
  // could not tell), else a new one.
  Frame keep(const Key& key, std::optional<uint64_t> stamp, std::string jpeg) {
    std::lock_guard lock(mu_);
    Kept* k = kept_.find(key);
    if (k && *k->frame.jpeg == jpeg) {
      k->stamp = stamp;
      return k->frame;
    }
    Frame frame{std::make_shared<const std::string>(std::move(jpeg)), makeEtag(++serial_)};
    kept_.put(key, {stamp, frame});
    return frame;
  }

 private:
  struct Kept {
    std::optional<uint64_t> stamp;
    Frame frame;
  };
  std::mutex mu_;
  LruList<Key, Kept, 4> kept_;
  uint64_t serial_ = 0;
};

KeptFrames& keptFrames() {
  static auto* kept = new KeptFrames;  // never destroyed: requests may run at exit
  return *kept;
}

const Frame& standbyFrame() {
  static const Frame frame{std::make_shared<const std::string>(placeholderJPEG()), makeEtag(0)};
  return frame;
}

// The crop held inside a display of `w` x `h`; the whole display when
// nothing of it is inside.
Crop heldInside(std::optional<Crop> crop, int64_t w, int64_t h) {
  const Crop whole{0, 0, w, h};
  if (!crop) return whole;
  int64_t x0 = std::clamp<int64_t>(crop->x, 0, w), y0 = std::clamp<int64_t>(crop->y, 0, h);
  int64_t x1 = std::clamp<int64_t>(crop->x + crop->w, 0, w), y1 = std::clamp<int64_t>(crop->y + crop->h, 0, h);
  if (x1 <= x0 || y1 <= y0) return whole;
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::mutex& captureMutex() { return captureMu; }

std::optional<Crop> parseCrop(std::string_view text) {
  int64_t v[4];
  for (int i = 0; i < 4; ++i) {
    std::size_t end = i < 3 ? text.find(',') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view part = text.substr(0, end);
    if (part.empty() || part.size() > 6) return std::nullopt;
    int64_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    v[i] = n;
    text.remove_prefix(i < 3 ? end + 1 : end);
  }
  if (v[2] == 0 || v[3] == 0) return std::nullopt;
  return Crop{v[0], v[1], v[2], v[3]};
}

std::string regionComment(const Crop& c, int64_t dw, int64_t dh) {
  return std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.w) + "," + std::to_string(c.h) +
         "/" + std::to_string(dw) + "," + std::to_string(dh);
}

Frame frameFor(std::string_view selector, int64_t width, int64_t quality, std::optional<Crop> asked) {
  monitor r = resolveMonitor(selector);
  if (r.Width <= 0 || r.Height <= 0) return standbyFrame();
  const Crop crop = heldInside(asked, r.Width, r.Height);
  int64_t tw = std::min(std::max(width, std::min(minTargetWidth, crop.w)), crop.w);
  int q = static_cast<int>(std::clamp(quality, minQuality, maxQuality));

  // X root coordinates start at the root window, not at the first display.
  auto [d0x, d0y] = desktopToRoot(r.Left, r.Top);
  auto [d1x, d1y] = desktopToRoot(r.Left + r.Width, r.Top + r.Height);
  Rect display{std::min(d0x, d1x), std::min(d0y, d1y), std::max(d0x, d1x), std::max(d0y, d1y)};
  auto [x0, y0] = desktopToRoot(r.Left + crop.x, r.Top + crop.y);
  auto [x1, y1] = desktopToRoot(r.Left + crop.x + crop.w, r.Top + crop.y + crop.h);
  Rect rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
  KeptFrames::Key key{rect, display, tw, q};

  std::optional<uint64_t> stamp;
  std::expected<CapturedImage, std::string> shot;
  {
    std::lock_guard lock(captureMu);
    stamp = screenSource().changeStamp(rect);
    if (stamp)
      if (auto kept = keptFrames().find(key, *stamp)) return std::move(*kept);
    shot = screenSource().capture(rect);
  }
  if (!shot || shot->width <= 0 || shot->height <= 0 || !shot->pixels) return standbyFrame();

  int64_t th = tw * shot->height / shot->width;
  if (tw <= 0 || th <= 0 || tw >= 65536 || th >= 65536) return standbyFrame();
  const std::string comment = regionComment(crop, r.Width, r.Height);
  std::optional<std::string> jpeg;
  if (tw == shot->width && th == shot->height) {
    jpeg = encodeJPEG(shot->pixels, shot->stride, shot->width, shot->height, q, comment);
  } else {
    std::vector<uint8_t> scaled;
    if (!scaleBilinear(shot->pixels, shot->stride, shot->width, shot->height, scaled,
                       static_cast<int>(tw), static_cast<int>(th)))
      return standbyFrame();
    shot->owner.reset();  // the capture's memory is free for the next capture
    jpeg = encodeJPEG(scaled.data(), tw * 4, static_cast<int>(tw), static_cast<int>(th), q, comment);
  }
  if (!jpeg) return standbyFrame();
  return keptFrames().keep(key, stamp, std::move(*jpeg));
}

std::string captureFrame(std::string_view selector, int64_t width, int64_t quality) {
  return *frameFor(selector, width, quality).jpeg;
}

bool etagMatches(std::string_view ifNoneMatch, std::string_view etag) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  while (i < ifNoneMatch.size()) {
    while (i < ifNoneMatch.size() && (isSpace(ifNoneMatch[i]) || ifNoneMatch[i] == ',')) ++i;
    if (i == ifNoneMatch.size()) break;
    if (ifNoneMatch[i] == '*') return true;
    if (ifNoneMatch.substr(i, 2) == "W/") i += 2;
    if (i >= ifNoneMatch.size() || ifNoneMatch[i] != '"') return false;  // not a list of tags
    size_t close = ifNoneMatch.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    if (ifNoneMatch.substr(i, close + 1 - i) == etag) return true;
    i = close + 1;
  }
  return false;
}

std::optional<Response> handleFrame(Exchange& exchange) {
  if (!checkToken(exchange)) return plainError(http::status::forbidden, "forbidden");
  const std::string& query = exchange.rawQuery();
  // A missing or non-numeric value counts as 0.
  int64_t w = parseDecimal(queryValue(query, "w"), true).value_or(0);
  int64_t q = parseDecimal(queryValue(query, "q"), true).value_or(0);
  if (w == 0) w = defaultWidth;
  if (q == 0) q = defaultQuality;
  std::optional<Crop> crop;
  if (std::string text = queryValue(query, "crop"); !text.empty()) {
    crop = parseCrop(text);
    if (!crop) return plainError(http::status::bad_request, "bad crop");
  }
  Frame frame = frameFor(queryValue(query, "mon"), w, q, crop);
  auto tag = exchange.request().find(http::field::if_none_match);
  if (tag != exchange.request().end() && etagMatches(tag->value(), frame.etag)) {
    // The page keeps the picture it has: no body, so no Content-Length.
    Response res{http::status::not_modified, 11};
    res.set(http::field::etag, frame.etag);
    res.set(http::field::cache_control, "no-store");
    return res;
  }
  Response res = okReply("image/jpeg", *frame.jpeg);
  res.content_length(frame.jpeg->size());
  res.set(http::field::etag, frame.etag);
  res.set(http::field::cache_control, "no-store");
  return res;
}

}  // namespace kovi
