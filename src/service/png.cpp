/*
 * Describes the pixels to libpng's simplified API, encodes into a buffer of worst-case size and
 * cuts it to the length written.
 */
#include "service/png.hpp"

#include <png.h>

namespace kovi {

std::optional<std::string> encodePNG(uint32_t width, uint32_t height, PngPixels kind,
                                     std::span<const uint8_t> pixels) {
  const size_t channels = kind == PngPixels::rgb ? 3 : 1;
  // libpng gets only a pointer, so a short buffer would be read past its end; 2 × 2 RGB needs 12
  // bytes.
  if (pixels.size() != static_cast<size_t>(width) * height * channels) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = kind == PngPixels::rgb ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  png_alloc_size_t len = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string png(len, '\0');
  int ok = png_image_write_to_memory(&image, png.data(), &len, 0, pixels.data(), 0, nullptr);
  png_image_free(&image);
  if (!ok) return std::nullopt;
  png.resize(len);
  return png;
}

}  // namespace kovi
