/*
 * Blends a pointer image into a captured picture in place, skipping the pixels that fall outside
 * it.
 */
#include "desktop/pointer.hpp"

#include <algorithm>

namespace kovi {

void drawPointer(uint8_t* pixels, ptrdiff_t stride, int w, int h, const PointerImage& image, int64_t x, int64_t y) {
  // Pixel data shorter than the stated size would be read past its end, so nothing is drawn.
  if (image.bgra.size() < static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) return;
  const int64_t left = x - image.hotX, top = y - image.hotY;
  for (int iy = 0; iy < image.height; ++iy) {
    const int64_t py = top + iy;
    if (py < 0 || py >= h) continue;
    uint8_t* row = pixels + py * stride;
    const uint8_t* src = image.bgra.data() + static_cast<size_t>(iy) * static_cast<size_t>(image.width) * 4;
    for (int ix = 0; ix < image.width; ++ix, src += 4) {
      const int64_t px = left + ix;
      const unsigned a = src[3];
      if (px < 0 || px >= w || a == 0) continue;
      uint8_t* p = row + px * 4;
      // The colour is already multiplied by alpha, so only the picture is scaled: colour 100 at
      // alpha 128 over 200 gives 100 + 100 = 200.
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(std::min(255u, src[c] + (p[c] * (255 - a) + 127) / 255));
    }
  }
}

}  // namespace kovi
