#pragma once
// One-shot capture, scale and JPEG encoding of a display.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace kovi {

// One encoded frame and its entity tag (quoted, as the ETag header spells
// it). Equal tags mean equal bytes within one run of the program.
struct Frame {
  std::shared_ptr<const std::string> jpeg;
  std::string etag;
};

// A part of a display, in the display's own pixels from its corner.
struct Crop {
  int64_t x = 0;
  int64_t y = 0;
  int64_t w = 0;
  int64_t h = 0;
  bool operator==(const Crop&) const = default;
};

// "x,y,w,h": four decimals of at most 6 digits, w and h above 0; nothing
// otherwise.
std::optional<Crop> parseCrop(std::string_view text);

// The frame of display `selector` (or of `crop` of it) at `width` and
// `quality`: captured, scaled and encoded, or, while the screen source
// reports nothing changed in that rectangle since a kept frame of the same
// ask, that frame's bytes without capturing. The crop is held inside the
// display (one wholly outside it is the whole display), the width to at
// most the crop's own: a picture is never larger than the pixels it shows.
// Every captured picture names what it shows in its JPEG comment,
// "x,y,w,h/W,H": the crop and the display's size (see regionComment).
Frame frameFor(std::string_view selector, int64_t width, int64_t quality,
               std::optional<Crop> crop = std::nullopt);

// The comment of a picture of `crop` of a display of `dw` x `dh` pixels.
std::string regionComment(const Crop& crop, int64_t dw, int64_t dh);

// What a request that names no width or quality gets.
inline constexpr int64_t defaultFrameWidth = 960;
inline constexpr int64_t defaultFrameQuality = 52;
std::string captureFrame(std::string_view selector, int64_t width, int64_t quality);

// True when an If-None-Match value names `etag` ("*", or a list of tags,
// weak or strong).
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag);

// "/frame"
std::optional<Response> handleFrame(Exchange& exchange);

}  // namespace kovi
