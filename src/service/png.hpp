#pragma once
// PNG bytes of an 8-bit picture in memory, for the pairing QR code and the
// home-screen icons.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kovi {

enum class PngPixels { gray, rgb };

// `pixels` holds `width` × `height` pixels, rows top to bottom without
// padding. Nothing when libpng refuses.
std::optional<std::string> encodePNG(uint32_t width, uint32_t height, PngPixels kind,
                                     std::span<const uint8_t> pixels);

}  // namespace kovi
