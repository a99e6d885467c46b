#pragma once
// The stand-by picture, served where no display can be captured, and the
// 7x13 text it is drawn with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovi {

// The stand-by picture's JPEG bytes, made once.
const std::string& placeholderJPEG();

// Draws UTF-8 `text` with the 7x13 font, baseline starting at (x, y); every
// character outside printable ASCII (and every invalid byte) is the
// replacement glyph.
void drawText(uint8_t* pixels, ptrdiff_t stride, int width, int height, int x, int y,
              std::string_view text, uint8_t r, uint8_t g, uint8_t b);

}  // namespace kovi
