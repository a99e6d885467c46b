#pragma once
// The steps of a frame after the capture: scaling and JPEG encoding, and the
// 7x13 text of the stand-by picture.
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

// Baseline JPEG, 4:2:0, of B,G,R,X pixels; nullopt when it cannot be encoded
// (an empty side, or a side of 65536 or more).
std::optional<std::string> encodeJPEG(const uint8_t* pixels, ptrdiff_t stride, int width, int height,
                                      int quality);

// Draws UTF-8 `text` with the 7x13 font, baseline starting at (x, y); every
// character outside printable ASCII (and every invalid byte) is the
// replacement glyph.
void drawText(uint8_t* pixels, ptrdiff_t stride, int width, int height, int x, int y,
              std::string_view text, uint8_t r, uint8_t g, uint8_t b);

}  // namespace kovi
