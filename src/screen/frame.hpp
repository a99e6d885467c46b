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

// The frame of display `selector` at `width` and `quality`: captured, scaled
// and encoded, or, while the screen source reports nothing changed in the
// display since a kept frame of the same display, width and quality, that
// frame's bytes without capturing.
Frame frameFor(std::string_view selector, int64_t width, int64_t quality);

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
