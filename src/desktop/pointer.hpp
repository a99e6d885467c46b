#pragma once
// The laptop's pointer drawn into a captured picture, for sources whose
// pictures come without it (X11, and portal streams that send the pointer
// beside the frames).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovi {

// A pointer's image: premultiplied B,G,R,A, rows of width * 4 bytes, and
// its hot spot, the pixel that points.
struct PointerImage {
  int width = 0, height = 0;
  int hotX = 0, hotY = 0;
  std::vector<uint8_t> bgra;
  bool operator==(const PointerImage&) const = default;
};

// Blends `image` into `pixels` (B,G,R,X, w by h) with its hot spot at (x, y),
// clipped to the picture.
void drawPointer(uint8_t* pixels, ptrdiff_t stride, int w, int h, const PointerImage& image, int64_t x, int64_t y);

}  // namespace kovi
