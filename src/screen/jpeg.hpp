#pragma once
// The steps of a frame after the capture: scaling and JPEG encoding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovi {

// Bilinear scale of B,G,R,X pixels into `dst` (tw*4 bytes a row, resized to
// fit). False when a size is out of range.
bool scaleBilinear(const uint8_t* src, ptrdiff_t srcStride, int w, int h, std::vector<uint8_t>& dst,
                   int tw, int th);

// Baseline JPEG, 4:2:0, of B,G,R,X pixels, with `comment` (when not empty,
// at most 65533 bytes) as a COM segment after the JFIF header; nullopt when
// it cannot be encoded (an empty side, or a side of 65536 or more).
std::optional<std::string> encodeJPEG(const uint8_t* pixels, ptrdiff_t stride, int width, int height,
                                      int quality, std::string_view comment = {});

}  // namespace kovi
